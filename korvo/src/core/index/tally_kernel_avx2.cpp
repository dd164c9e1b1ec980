// The AVX2 statistics tally kernel. The build compiles this one file with
// -mavx2 (see CMakeLists.txt), so its code runs only after the processor was
// seen to support AVX2. Everything the body defines has internal linkage: no
// AVX2 copy of a shared inline function can stand in for the baseline one.
#include "core/index/tally_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__AVX2__)
#include "core/index/tally_kernel_body.h"

namespace korvo {
const TallyKernel* tally_kernel_avx2() {
  return __builtin_cpu_supports("avx2") ? &kTallyKernel : nullptr;
}
}  // namespace korvo

#else

namespace korvo {
const TallyKernel* tally_kernel_avx2() { return nullptr; }
}  // namespace korvo

#endif
