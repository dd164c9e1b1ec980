// Split-block bloom filters over the stored values of string columns: XXH64
// (seed 0) of a value's bytes picks one 256-bit block by a multiply-shift of
// the hash's high half and sets one bit in each of its eight 32-bit words,
// chosen by the low half times a fixed salt per word.
//
// Blob layout (little-endian): u64 block_count, then block_count blocks of
// eight u32 words; 8 + 32 * block_count bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/status.h"

namespace korvo {

struct ColumnMetadata;

constexpr uint64_t kBloomHeaderBytes = 8;
constexpr uint64_t kBloomBlockBytes = 32;
constexpr double kDefaultBloomFalsePositiveRate = 0.05;

// Bytes of a filter blob of `blocks` blocks: the header, then the blocks.
constexpr uint64_t bloom_blob_bytes(uint64_t blocks) {
  return kBloomHeaderBytes + kBloomBlockBytes * blocks;
}

// XXH64 (seed 0) of the bytes. False, leaving *out untouched, only for a null
// pointer with a non-zero length; a null pointer with length 0 hashes the
// empty input.
bool bloom_hash_value(const void* bytes, uint32_t length, uint64_t* out);

// Bits per distinct value for a target false-positive rate: the sizing table,
// interpolated in the logarithm of the rate. Rates outside (0, 1) and NaN
// count as 0.05; rates are clamped to [0.001, 0.25].
double bloom_bits_per_value(double false_positive_rate);

// Blocks for `distinct` values at the rate: max(1, ceil(bits * distinct / 256)).
uint64_t bloom_block_count(uint64_t distinct, double false_positive_rate);

// Replaces *blob with a filter over every stored value of a string vector and
// returns true; false (blob untouched) when the vector gets no filter: no
// stored values, not a string type, a null or payload-elided string body. The
// string body must be sound (at least data_length slots, long strings inside
// the arena): the column encoder checks it first.
bool bloom_build(const BriselVector& vector, double false_positive_rate,
                 std::vector<uint8_t>* blob);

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
