// The XXH3 kernel for the vector unit every processor of the target has.
#include "core/encoding/checksum_kernel_body.h"

namespace korvo {

const ChecksumKernel& checksum_kernel_baseline() { return kKernel; }

const ChecksumKernel& checksum_kernel() {
  static const ChecksumKernel* const chosen = [] {
    const ChecksumKernel* avx2 = checksum_kernel_avx2();
    return avx2 != nullptr ? avx2 : &checksum_kernel_baseline();
  }();
  return *chosen;
}

}  // namespace korvo
