// Sorting data indices by the values behind them.
#include <algorithm>

#include "core/index/value_compare.h"

namespace korvo {

// The standard library's sort is the introsort this needs: median-of-three
// pivots (second, middle and last element), unguarded partitioning, a heap
// sort once the depth budget of 2 * floor(log2 n) is spent, ranges of 16 or
// fewer left to one final insertion sort that is guarded over its first 16
// elements only. value_less is a strict total order, so the result is unique.
void sort_value_indices(uint32_t* first, uint32_t* last, const ValueView& view,
                        ValueComparator comparator) {
  std::sort(first, last, [&view, comparator](uint32_t a, uint32_t b) {
    return value_less(view, comparator, a, b);
  });
}

}  // namespace korvo
