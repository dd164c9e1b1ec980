// The portable XXH3 kernels, built for the vector unit every processor of the
// target has, and the choice of the family's kernels.
#include "core/encoding/checksum_kernel_body.h"

namespace korvo {

namespace {
KernelTables<ChecksumKernels> checksum_tables() {
  return {&kChecksumKernels, KORVO_WIDE_TABLE(checksum_kernels_avx2)};
}
}  // namespace

const ChecksumKernels* checksum_kernels_at(KernelLevel level) {
  return kernels_at(checksum_tables(), level);
}

const ChecksumKernels& checksum_kernels() {
  return dispatched_kernels<ChecksumKernels, checksum_tables>();
}

}  // namespace korvo
