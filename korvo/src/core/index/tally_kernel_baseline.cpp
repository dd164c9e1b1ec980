// The statistics tally kernel for the vector unit every processor of the
// target has.
#include "core/index/tally_kernel_body.h"
#include "core/made_once.h"

namespace korvo {

const TallyKernel& tally_kernel_baseline() { return kTallyKernel; }

namespace {
const TallyKernel* choose_kernel() {
  const TallyKernel* avx2 = tally_kernel_avx2();
  return avx2 != nullptr ? avx2 : &tally_kernel_baseline();
}
}  // namespace

// Chosen once per process.
const TallyKernel& tally_kernel() { return *made_once<const TallyKernel*, choose_kernel>(); }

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
