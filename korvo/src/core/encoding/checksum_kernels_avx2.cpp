// The AVX2 XXH3 kernels. The build compiles this one file with -mavx2 (see
// CMakeLists.txt) and leaves it out without the wide kernels; its code runs
// only once core/kernel_dispatch.h has seen that the processor runs AVX2.
#if !defined(__AVX2__)
#error "checksum_kernels_avx2.cpp is built for AVX2"
#endif
#include <immintrin.h>
#define XXH_VECTOR XXH_AVX2
#include "core/encoding/checksum_kernel_body.h"

namespace korvo {
const ChecksumKernels* checksum_kernels_avx2() { return &kChecksumKernels; }
}  // namespace korvo
