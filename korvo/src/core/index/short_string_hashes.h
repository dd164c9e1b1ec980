// The two hashes of string values taken run by run: XXH64 (seed 0), which
// the bloom filter keeps, and XXH3-64, which the ordering estimate counts.
// Short strings (held in their slot) are hashed several at a time, with no
// branch on their length, by a kernel chosen for the processor; long ones
// afterwards from a list, so that the unpredictable mix of short and long
// values costs no mispredicted branch per value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/index/short_string_hash_kernels.h"
#include "korvo/brisel.h"

namespace korvo {

// XXH64 (seed 0) and XXH3-64 of a short string (length at most 12), equal
// to XXH64 and XXH3_64bits of its bytes.
uint64_t short_string_xxh64(const StringSlot& slot);
uint64_t short_string_xxh3(const StringSlot& slot);

// Hashes slots [0, count) (16 bytes each) that are short with `kernels`,
// writing each one's hashes where its array is not null (a long slot's are
// left as they were), appends first_index + i for each long slot i to
// long_slots and returns how many it appended.
size_t hash_short_slots(const ShortStringHashKernels& kernels, const uint8_t* slots, size_t count,
                        uint64_t* xxh64, uint64_t* xxh3, uint32_t first_index,
                        uint32_t* long_slots);

// Hashes values [first, end) of the body: XXH64 into xxh64[i - first] and
// XXH3-64 into xxh3[i - first], each when its array is not null. False, with
// the arrays partly written, when a long string's bytes are unreachable (a
// body without an arena); long strings must otherwise lie inside the arena.
bool hash_string_values(const StringBody& body, uint32_t first, uint32_t end, uint64_t* xxh64,
                        uint64_t* xxh3);

}  // namespace korvo
