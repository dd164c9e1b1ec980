// The AVX2 bloom-bit kernel: a hash's eight salted bit positions in one
// vector multiply, its block's eight words updated by one load, or and
// store. The build compiles this one file for AVX2 (see CMakeLists.txt) and
// leaves it out without the wide kernels; its code runs only once
// core/kernel_dispatch.h has seen that the processor runs AVX2.
#if !defined(__AVX2__)
#error "bloom_bits_kernels_avx2.cpp is built for AVX2"
#endif
#include "core/index/bloom_bits_kernels.h"

#include <immintrin.h>

#include "core/index/bloom_blocks.h"

namespace korvo {

namespace {

void set_bits_avx2(uint8_t* first_block, uint64_t blocks, const uint64_t* hashes, size_t count) {
  // Only the salts are taken from bloom_blocks.h: its functions, inline,
  // would be emitted here for AVX2 and could stand in for the portable copies.
  const __m256i salts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kBloomSalts));
  const __m256i one = _mm256_set1_epi32(1);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t hash = hashes[i];
    const uint64_t block = ((hash >> 32) * blocks) >> 32;
    const __m256i low = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(hash)));
    const __m256i bit = _mm256_srli_epi32(_mm256_mullo_epi32(low, salts), 27);
    __m256i* at = reinterpret_cast<__m256i*>(first_block + 32 * block);
    _mm256_storeu_si256(at, _mm256_or_si256(_mm256_loadu_si256(at), _mm256_sllv_epi32(one, bit)));
  }
}

constexpr BloomBitsKernels kAvx2BloomBits = {set_bits_avx2};

}  // namespace

const BloomBitsKernels* bloom_bits_kernels_avx2() { return &kAvx2BloomBits; }

}  // namespace korvo
