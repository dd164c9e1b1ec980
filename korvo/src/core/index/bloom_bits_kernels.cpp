// The portable bloom-bit kernel, one word of the block at a time, and the
// choice of the family's kernels.
#include "core/index/bloom_bits_kernels.h"

#include "core/format/little_endian.h"
#include "core/index/bloom_blocks.h"

namespace korvo {

namespace {

void set_bits_portable(uint8_t* first_block, uint64_t blocks, const uint64_t* hashes,
                       size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint64_t hash = hashes[i];
    const uint64_t block = bloom_block_of(hash, blocks);
    for (uint32_t word = 0; word < kBloomWordsPerBlock; ++word) {
      uint8_t* at = first_block + bloom_word_offset(block, word);
      store_u32(at, load_u32(at) | (1u << bloom_bit_of(hash, word)));
    }
  }
}

constexpr BloomBitsKernels kPortableBloomBits = {set_bits_portable};

KernelTables<BloomBitsKernels> bloom_bits_tables() {
  return {&kPortableBloomBits, KORVO_WIDE_TABLE(bloom_bits_kernels_avx2)};
}

}  // namespace

const BloomBitsKernels* bloom_bits_kernels_at(KernelLevel level) {
  return kernels_at(bloom_bits_tables(), level);
}

const BloomBitsKernels& bloom_bits_kernels() {
  return dispatched_kernels<BloomBitsKernels, bloom_bits_tables>();
}

}  // namespace korvo
