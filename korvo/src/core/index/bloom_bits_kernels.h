// Setting the bits of hashes in a split-block bloom filter's blocks: the
// baseline loop and an AVX2 one chosen at run time, both setting the bits
// that bloom_filter.cpp's block and salt rules select. Kept apart with no
// includes beyond the fixed-width integers, so that the file compiled for
// AVX2 shares no inline code with the rest of the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// Sets, for each of hashes[0, count), its eight bits in its block of the
// `blocks` 32-byte blocks at `first_block` (words little-endian).
using BloomBitsKernel = void (*)(uint8_t* first_block, uint64_t blocks, const uint64_t* hashes,
                                 size_t count);

// The AVX2 kernel, or null when this build or this processor has none (then
// bloom_filter.cpp's own loop runs).
BloomBitsKernel bloom_bits_kernel_avx2();

}  // namespace korvo
