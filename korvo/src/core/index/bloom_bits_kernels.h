// Setting the bits of hashes in a split-block bloom filter's blocks, the bits
// that bloom_blocks.h selects: a portable loop and, in a build with the wide
// kernels, an AVX2 one; the family is chosen as core/kernel_dispatch.h says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernel_dispatch.h"

namespace korvo {

struct BloomBitsKernels {
  // Sets, for each of hashes[0, count), its eight bits in its block of the
  // `blocks` 32-byte blocks at `first_block` (words little-endian).
  void (*set_bits)(uint8_t* first_block, uint64_t blocks, const uint64_t* hashes, size_t count);
};

// The entry point of the AVX2 object (bloom_bits_kernels_avx2.cpp).
const BloomBitsKernels* bloom_bits_kernels_avx2();
// The kernels of `level`, or null when this build or this processor has
// none; the portable ones are always there.
const BloomBitsKernels* bloom_bits_kernels_at(KernelLevel level);
// The kernels the bloom builder runs.
const BloomBitsKernels& bloom_bits_kernels();

}  // namespace korvo
