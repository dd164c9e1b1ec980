// The kernels behind hash_string_values (short_string_hashes.h). Kept apart
// with no includes beyond the fixed-width integers, so that the file compiled
// for AVX-512 shares no inline code with the rest of the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// A kernel hashes slots [0, count) (16 bytes each) as though every one were
// short, writes each hash where its array is not null (a long slot's hashes
// are left unspecified), appends first_index + i for each long slot i to
// long_slots and returns how many it appended.
using ShortStringHashKernel = size_t (*)(const uint8_t* slots, size_t count, uint64_t* xxh64,
                                         uint64_t* xxh3, uint32_t first_index,
                                         uint32_t* long_slots);

// A long-string kernel hashes listed[0, count), indices of long slots whose
// strings lie inside the arena, writing XXH64 (seed 0) to xxh64[d -
// first_index] and XXH3-64 to xxh3[d - first_index] for each index d (each
// array may be null). Strings longer than it takes are copied to left_over
// instead, for the caller; it returns how many. left_over may be `listed`
// itself: an index is read before anything is written over it.
using LongStringHashKernel = size_t (*)(const uint8_t* slots, const uint8_t* arena,
                                        const uint32_t* listed, size_t count, uint32_t first_index,
                                        uint64_t* xxh64, uint64_t* xxh3, uint32_t* left_over);

// A listed kernel writes XXH64 (seed 0) of each listed slot i, all short, to
// xxh64[i] and its XXH3-64 to xxh3[i], each when its array is not null, for
// listed[0, count); the slots lie at `slots`, 16 bytes each.
using ListedShortHashKernel = void (*)(const uint8_t* slots, const uint16_t* listed, size_t count,
                                       uint64_t* xxh64, uint64_t* xxh3);

ShortStringHashKernel short_string_hash_kernel_baseline();
// The AVX-512 kernel, or null when this build or this processor has none.
ShortStringHashKernel short_string_hash_kernel_avx512();
LongStringHashKernel long_string_hash_kernel_avx512();
// The AVX2 listed kernel that the baseline kernel hands its short strings
// to, or null when this build or this processor has none.
ListedShortHashKernel listed_short_hash_kernel_avx2();

}  // namespace korvo
