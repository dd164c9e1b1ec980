// The AVX2 kernel of bloom_bits_kernels.h: a hash's eight salted bit
// positions in one vector multiply, its block's eight words updated by one
// load, or and store. The build compiles this one file for AVX2 (see
// CMakeLists.txt).
#include "core/index/bloom_bits_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__AVX2__)
#include <immintrin.h>

namespace korvo {

namespace {

void set_bits_avx2(uint8_t* first_block, uint64_t blocks, const uint64_t* hashes, size_t count) {
  // The salts of bloom_filter.cpp, word 0 first.
  const __m256i salts = _mm256_setr_epi32(0x47B6137B, 0x44974D91, static_cast<int>(0x8824AD5Bu),
                                          static_cast<int>(0xA2B7289Du), 0x705495C7, 0x2DF1424B,
                                          static_cast<int>(0x9EFC4947u), 0x5C6BFB31);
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

}  // namespace

BloomBitsKernel bloom_bits_kernel_avx2() {
  return __builtin_cpu_supports("avx2") ? set_bits_avx2 : nullptr;
}

}  // namespace korvo

#else

namespace korvo {
BloomBitsKernel bloom_bits_kernel_avx2() { return nullptr; }
}  // namespace korvo

#endif
