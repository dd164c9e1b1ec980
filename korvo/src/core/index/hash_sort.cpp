// Sorting and deduplicating hashes.
#include "core/index/hash_sort.h"

#include <algorithm>

namespace korvo {

void sort_unique_hashes(std::vector<uint64_t>* hashes) {
  // Below kRadixSortItems a comparison sort is cheaper; past UINT32_MAX the radix sort's 32-bit
  // counts cannot index every item.
  if (hashes->size() < kRadixSortItems || hashes->size() > UINT32_MAX) {
    std::sort(hashes->begin(), hashes->end());
  } else {
    radix_sort_by_u64(hashes, [](uint64_t hash) { return hash; });
  }
  hashes->erase(std::unique(hashes->begin(), hashes->end()), hashes->end());
}

}  // namespace korvo
