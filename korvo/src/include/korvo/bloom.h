// Probing the split-block bloom filters that the writer stores for string
// columns: XXH64 (seed 0) of a value's bytes picks one 256-bit block by a
// multiply-shift of the hash's high half and sets one bit in each of its
// eight 32-bit words, chosen by the low half times a fixed salt per word.
//
// Blob layout (little-endian): u64 block_count, then block_count blocks of
// eight u32 words; 8 + 32 * block_count bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/status.h"

namespace korvo {

struct ColumnMetadata;

// Whether the value may be among the filter's values (*result false: it
// certainly is not). Code 7 for a blob too short, declaring zero blocks, or
// whose length disagrees with its block count, and for null value bytes of a
// non-zero length; *result is then untouched. `result` must not be null.
Status bloom_probe(const uint8_t* blob, size_t blob_length, const void* value,
                   uint32_t value_length, bool* result);

// bloom_may_contain over the raw bloom bytes of one column: an empty filter
// (none written) answers true.
Status bloom_bytes_may_contain(const std::vector<uint8_t>& bloom, const void* value,
                               uint32_t value_length, bool* result);

// The same answer for one column of one row group, true when it has no filter.
Status bloom_may_contain(const ColumnMetadata& column, const void* value, uint32_t value_length,
                         bool* result);

}  // namespace korvo
