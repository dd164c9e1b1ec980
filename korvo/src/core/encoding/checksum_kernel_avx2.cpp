// The AVX2 XXH3 kernel. The build compiles this one file with -mavx2 (see
// CMakeLists.txt), so its code runs only after the processor was seen to
// support AVX2.
#include "core/encoding/checksum_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define XXH_VECTOR XXH_AVX2
#include "core/encoding/checksum_kernel_body.h"

namespace korvo {
const ChecksumKernel* checksum_kernel_avx2() {
  return __builtin_cpu_supports("avx2") ? &kKernel : nullptr;
}
}  // namespace korvo

#else

namespace korvo {
const ChecksumKernel* checksum_kernel_avx2() { return nullptr; }
}  // namespace korvo

#endif
