// The AVX2 XXH3 kernel. Everything in this file is compiled for AVX2, so it
// runs only after the processor was seen to support it.
#include "core/checksum_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")
#include <immintrin.h>
#define XXH_VECTOR XXH_AVX2
#include "core/checksum_kernel_body.h"

namespace korvo {
const ChecksumKernel* checksum_kernel_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported ? &kKernel : nullptr;
}
}  // namespace korvo

#else

namespace korvo {
const ChecksumKernel* checksum_kernel_avx2() { return nullptr; }
}  // namespace korvo

#endif
