// Where a hash's bits lie in a split-block bloom filter: its block, chosen by
// the high half of the hash, and one bit in each of the block's eight 32-bit
// words, chosen by the low half and the word's salt. The builder's kernels
// set these bits and the probe tests them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

constexpr uint32_t kBloomWordsPerBlock = 8;
constexpr uint32_t kBloomSalts[kBloomWordsPerBlock] = {
    0x47B6137Bu, 0x44974D91u, 0x8824AD5Bu, 0xA2B7289Du,
    0x705495C7u, 0x2DF1424Bu, 0x9EFC4947u, 0x5C6BFB31u,
};

// The block of a hash: the high half scaled into [0, blocks).
inline uint64_t bloom_block_of(uint64_t hash, uint64_t blocks) {
  return ((hash >> 32) * blocks) >> 32;
}

// Bit of word `word` that a hash selects: the top five bits of low half * salt.
inline uint32_t bloom_bit_of(uint64_t hash, uint32_t word) {
  const uint32_t x = static_cast<uint32_t>(hash);
  return (x * kBloomSalts[word]) >> 27;
}

// Offset of word `word` of block `block` from the first block's first byte.
inline size_t bloom_word_offset(uint64_t block, uint32_t word) {
  return static_cast<size_t>(4 * (kBloomWordsPerBlock * block + word));
}

}  // namespace korvo
