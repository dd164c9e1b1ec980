// The XXH3 kernel for the vector unit every processor of the target has.
#include "core/encoding/checksum_kernel_body.h"
#include "core/made_once.h"

namespace korvo {

const ChecksumKernel& checksum_kernel_baseline() { return kKernel; }

namespace {
const ChecksumKernel* choose_kernel() {
  const ChecksumKernel* avx2 = checksum_kernel_avx2();
  return avx2 != nullptr ? avx2 : &checksum_kernel_baseline();
}
}  // namespace

// Chosen once per process.
const ChecksumKernel& checksum_kernel() {
  return *made_once<const ChecksumKernel*, choose_kernel>();
}

}  // namespace korvo
