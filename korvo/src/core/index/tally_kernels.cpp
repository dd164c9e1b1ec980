// The portable statistics tally kernel, built for the vector unit every
// processor of the target has, and the choice of the family's kernels.
#include "core/index/tally_kernel_body.h"

namespace korvo {

namespace {
KernelTables<TallyKernels> tally_tables() {
  return {&kTallyKernels, KORVO_WIDE_TABLE(tally_kernels_avx2)};
}
}  // namespace

const TallyKernels* tally_kernels_at(KernelLevel level) {
  return kernels_at(tally_tables(), level);
}

const TallyKernels& tally_kernels() { return dispatched_kernels<TallyKernels, tally_tables>(); }

bool tally_kernel_takes(ItemKind kind) {
  switch (kind) {
    case ItemKind::INT8:
    case ItemKind::INT16:
    case ItemKind::INT32:
    case ItemKind::INT64:
    case ItemKind::UINT8:
    case ItemKind::UINT16:
    case ItemKind::UINT32:
    case ItemKind::UINT64:
    case ItemKind::FLOAT32:
    case ItemKind::FLOAT64:
      return true;
    default:
      return false;
  }
}

}  // namespace korvo
