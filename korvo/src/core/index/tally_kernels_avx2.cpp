// The AVX2 statistics tally kernel. The build compiles this one file with
// -mavx2 (see CMakeLists.txt) and leaves it out without the wide kernels;
// its code runs only once core/kernel_dispatch.h has seen that the processor
// runs AVX2. Everything the body defines has internal linkage: no AVX2 copy
// of a shared inline function can stand in for the portable one.
#if !defined(__AVX2__)
#error "tally_kernels_avx2.cpp is built for AVX2"
#endif
#include "core/index/tally_kernel_body.h"

namespace korvo {
const TallyKernels* tally_kernels_avx2() { return &kTallyKernels; }
}  // namespace korvo
