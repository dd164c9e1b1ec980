// Building split-block bloom filters: the hash of a value, the sizing rule and
// the builder the writer runs over a string column. The probes a caller uses
// are korvo/bloom.h's, which also gives the blob's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/bloom.h"
#include "korvo/brisel.h"

namespace korvo {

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

}  // namespace korvo
