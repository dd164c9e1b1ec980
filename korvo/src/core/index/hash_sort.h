// Radix sorting by 64-bit keys: hashes for the bloom filter's distinct count
// and the distinct-value estimate, and the leading bytes of distinct strings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvo {

// Below this many items a comparison sort costs less than four passes with
// their tables of 65,536 counts.
constexpr size_t kRadixSortItems = size_t{1} << 15;

// Sorts *items stably by key_of(item), a u64, ascending: four passes of 16
// bits, each moving every item once. For up to 2^32 items.
template <typename T, typename KeyOf>
void radix_sort_by_u64(std::vector<T>* items, KeyOf key_of) {
  constexpr uint32_t kDigitBits = 16;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  std::vector<T> other(items->size());
  std::vector<uint32_t> counts(kDigits);
  for (uint32_t shift = 0; shift < 64; shift += kDigitBits) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (const T& item : *items) ++counts[(key_of(item) >> shift) & (kDigits - 1)];
    uint32_t start = 0;
    for (uint32_t& count : counts) start += std::exchange(count, start);
    for (const T& item : *items) other[counts[(key_of(item) >> shift) & (kDigits - 1)]++] = item;
    items->swap(other);
  }
}

// Sorts *hashes ascending and drops repeats.
void sort_unique_hashes(std::vector<uint64_t>* hashes);

}  // namespace korvo
