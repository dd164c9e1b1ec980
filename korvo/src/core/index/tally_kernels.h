// The statistics pass over rows that are their own stored values (the
// identity selection), compiled into this library once for the portable
// (baseline) vector unit and, in a build with the wide kernels, once for
// AVX2; the family is chosen as core/kernel_dispatch.h says. A row's
// validity is turned into a lane mask, so a null row costs no branch, and
// eight rows are taken at a time; every kernel yields the values a tally of
// one row at a time would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/format/type_table.h"
#include "core/kernel_dispatch.h"

namespace korvo {

// The minimum and maximum ordinal and the exact sum of some rows' values; no
// valid row leaves {INT64_MAX, INT64_MIN} and a sum of 0.
struct DenseTally {
  int64_t min = INT64_MAX;
  int64_t max = INT64_MIN;
  __int128 sum = 0;
};

// Rows of at most this many are tallied in one call: every lane's partial
// sums stay inside its 32 or 64 bits.
constexpr uint32_t kLargestDenseTally = uint32_t{1} << 16;

struct TallyKernels {
  // Rows [0, count) of the items of `kind` (an integer or floating type of up
  // to 64 bits) at `values`, row r valid when bit r % 8 of validity[r / 8] is
  // set, or every row when `validity` is null. The range is taken when
  // `range` is set, the sum when `sum` is set and the items are integers;
  // the other fields keep their empty values. count <= kLargestDenseTally.
  DenseTally (*tally)(ItemKind kind, bool range, bool sum, const void* values,
                      const uint8_t* validity, uint32_t count);
};

// The entry point of the AVX2 object (tally_kernels_avx2.cpp).
const TallyKernels* tally_kernels_avx2();
// The kernels of `level`, or null when this build or this processor has
// none; the portable ones (SSE2 on x86-64, whatever the compiler targets
// elsewhere) are always there.
const TallyKernels* tally_kernels_at(KernelLevel level);
// The kernels the statistics pass runs.
const TallyKernels& tally_kernels();

// True for the item kinds the kernels take.
bool tally_kernel_takes(ItemKind kind);

}  // namespace korvo
