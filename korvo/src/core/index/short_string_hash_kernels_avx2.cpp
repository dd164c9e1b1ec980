// The AVX2 kernel of short_string_hash_kernels.h: XXH64 (seed 0) and
// XXH3-64 of listed short strings, four at a time, each step computed in
// every lane and kept by the lane's length. AVX2 has no 64-bit multiply, so
// each one is put together from three 32-bit ones; four lanes of that still
// cost fewer cycles than four chains of scalar multiplications. The build
// compiles this one file for AVX2 (see CMakeLists.txt) and leaves it out
// without the wide kernels; it includes nothing whose inline functions
// another file could share, and its code runs only once
// core/kernel_dispatch.h has seen that the processor runs AVX2.
#if !defined(__AVX2__)
#error "short_string_hash_kernels_avx2.cpp is built for AVX2"
#endif
#include "core/index/short_string_hash_kernels.h"

#include <immintrin.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace korvo {

namespace {

constexpr size_t kLanes = 4;

__m256i set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }

// a * c mod 2^64 in every lane, from the 32-bit halves of both.
__m256i mul(__m256i a, uint64_t c) {
  const __m256i c_low = set1(c & 0xFFFFFFFFull);
  const __m256i c_high = set1(c >> 32);
  const __m256i low = _mm256_mul_epu32(a, c_low);
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), c_low),
                                         _mm256_mul_epu32(a, c_high));
  return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

// The same for lanes that hold less than 2^32: their high half adds nothing.
__m256i mul_narrow(__m256i a, uint64_t c) {
  const __m256i low = _mm256_mul_epu32(a, set1(c & 0xFFFFFFFFull));
  return _mm256_add_epi64(low, _mm256_slli_epi64(_mm256_mul_epu32(a, set1(c >> 32)), 32));
}

template <int kBits>
__m256i rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi64(x, kBits), _mm256_srli_epi64(x, 64 - kBits));
}

__m256i pick(__m256i keep, __m256i taken, __m256i otherwise) {
  return _mm256_blendv_epi8(otherwise, taken, keep);
}

// Four slots' lengths, their strings' first eight bytes and next four
// (zero-extended), lane k from listed[k].
struct Lanes {
  __m256i length;
  __m256i head;  // bytes 0-7
  __m256i tail;  // bytes 8-11
};

Lanes load_lanes(const uint8_t* slots, const uint16_t* listed) {
  const auto slot = [&](size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + 16 * size_t{listed[k]}));
  };
  // [slot 0, slot 2] and [slot 1, slot 3]: unpacking their words puts the
  // four slots' first words, and their second words, in lane order.
  const __m256i even = _mm256_inserti128_si256(_mm256_castsi128_si256(slot(0)), slot(2), 1);
  const __m256i odd = _mm256_inserti128_si256(_mm256_castsi128_si256(slot(1)), slot(3), 1);
  const __m256i first = _mm256_unpacklo_epi64(even, odd);
  const __m256i second = _mm256_unpackhi_epi64(even, odd);
  Lanes lanes;
  lanes.length = _mm256_and_si256(first, set1(0xFFFFFFFFull));
  lanes.head = _mm256_or_si256(_mm256_srli_epi64(first, 32), _mm256_slli_epi64(second, 32));
  lanes.tail = _mm256_srli_epi64(second, 32);
  return lanes;
}

__m256i byte_step(__m256i h, __m256i bytes, int index) {
  const __m256i byte = _mm256_and_si256(_mm256_srli_epi64(bytes, 8 * index), set1(0xFF));
  return mul(rotl<11>(_mm256_xor_si256(h, mul_narrow(byte, XXH_PRIME64_5))), XXH_PRIME64_1);
}

// XXH64's steps over at most 12 bytes: an 8-byte one, a 4-byte one, then up
// to three single bytes, chained in every lane; each lane keeps the steps
// its length reaches.
__m256i xxh64_lanes(const Lanes& in) {
  const __m256i start = _mm256_add_epi64(set1(XXH_PRIME64_5), in.length);
  const __m256i has8 = _mm256_cmpgt_epi64(in.length, set1(7));
  const __m256i k1 = mul(rotl<31>(mul(in.head, XXH_PRIME64_2)), XXH_PRIME64_1);
  const __m256i stepped8 = _mm256_add_epi64(
      mul(rotl<27>(_mm256_xor_si256(start, k1)), XXH_PRIME64_1), set1(XXH_PRIME64_4));
  __m256i h = pick(has8, stepped8, start);

  const __m256i at8 = _mm256_and_si256(has8, set1(8));
  const __m256i after8 = _mm256_sub_epi64(in.length, at8);
  const __m256i has4 = _mm256_cmpgt_epi64(after8, set1(3));
  const __m256i word = pick(has8, in.tail, _mm256_and_si256(in.head, set1(0xFFFFFFFFull)));
  const __m256i stepped4 = _mm256_add_epi64(
      mul(rotl<23>(_mm256_xor_si256(h, mul_narrow(word, XXH_PRIME64_1))), XXH_PRIME64_2),
      set1(XXH_PRIME64_3));
  h = pick(has4, stepped4, h);

  // The bytes from byte `at` on; a variable shift by 64 or more gives 0,
  // which leaves out the word that holds none of them.
  const __m256i at = _mm256_add_epi64(at8, _mm256_and_si256(has4, set1(4)));
  const __m256i shift = _mm256_slli_epi64(at, 3);
  const __m256i rest = _mm256_or_si256(
      _mm256_srlv_epi64(in.head, shift),
      _mm256_or_si256(_mm256_sllv_epi64(in.tail, _mm256_sub_epi64(set1(64), shift)),
                      _mm256_srlv_epi64(in.tail, _mm256_sub_epi64(shift, set1(64)))));
  const __m256i one = byte_step(h, rest, 0);
  const __m256i two = byte_step(one, rest, 1);
  const __m256i three = byte_step(two, rest, 2);
  const __m256i left = _mm256_sub_epi64(in.length, at);  // 0 to 3 bytes
  h = pick(_mm256_cmpeq_epi64(left, set1(1)), one, h);
  h = pick(_mm256_cmpeq_epi64(left, set1(2)), two, h);
  h = pick(_mm256_cmpeq_epi64(left, set1(3)), three, h);

  h = _mm256_xor_si256(h, _mm256_srli_epi64(h, 33));
  h = mul(h, XXH_PRIME64_2);
  h = _mm256_xor_si256(h, _mm256_srli_epi64(h, 29));
  h = mul(h, XXH_PRIME64_3);
  return _mm256_xor_si256(h, _mm256_srli_epi64(h, 32));
}

__m256i xorshift(__m256i h, int bits) { return _mm256_xor_si256(h, _mm256_srli_epi64(h, bits)); }

__m256i byte_at(__m256i bytes, __m256i index) {
  return _mm256_and_si256(_mm256_srlv_epi64(bytes, _mm256_slli_epi64(index, 3)), set1(0xFF));
}

__m256i clamp(__m256i x, uint64_t low, uint64_t high) {
  const __m256i lowest = set1(low);
  const __m256i highest = set1(high);
  x = pick(_mm256_cmpgt_epi64(lowest, x), lowest, x);
  return pick(_mm256_cmpgt_epi64(x, highest), highest, x);
}

// The 128-bit product of a and b, its two halves xored, in every lane.
__m256i mul128_fold(__m256i a, __m256i b) {
  const __m256i low32 = set1(0xFFFFFFFFull);
  const __m256i a_high = _mm256_srli_epi64(a, 32);
  const __m256i b_high = _mm256_srli_epi64(b, 32);
  const __m256i low_low = _mm256_mul_epu32(a, b);
  const __m256i low_high = _mm256_mul_epu32(a, b_high);
  const __m256i high_low = _mm256_mul_epu32(a_high, b);
  const __m256i high_high = _mm256_mul_epu32(a_high, b_high);
  // The middle 32-bit column with its carries: below 3 * 2^32.
  const __m256i middle = _mm256_add_epi64(
      _mm256_srli_epi64(low_low, 32),
      _mm256_add_epi64(_mm256_and_si256(low_high, low32), _mm256_and_si256(high_low, low32)));
  const __m256i low =
      _mm256_or_si256(_mm256_and_si256(low_low, low32), _mm256_slli_epi64(middle, 32));
  const __m256i high = _mm256_add_epi64(
      _mm256_add_epi64(high_high, _mm256_srli_epi64(middle, 32)),
      _mm256_add_epi64(_mm256_srli_epi64(low_high, 32), _mm256_srli_epi64(high_low, 32)));
  return _mm256_xor_si256(low, high);
}

__m256i byte_swap(__m256i x) {
  const __m256i reversed = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                            6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(x, reversed);
}

// XXH3-64 (seed 0) of strings of at most 12 bytes: its formulas for 1 to 3,
// 4 to 8 and 9 to 16 bytes each on the length clamped into its range, and
// the one for the empty string, each lane keeping its length's own.
__m256i xxh3_lanes(const Lanes& in) {
  const uint8_t* secret = XXH3_kSecret;
  const __m256i low32 = set1(0xFFFFFFFFull);

  const __m256i len1 = clamp(in.length, 1, 3);
  const __m256i combined = _mm256_or_si256(
      _mm256_or_si256(_mm256_slli_epi64(byte_at(in.head, set1(0)), 16),
                      _mm256_slli_epi64(byte_at(in.head, _mm256_srli_epi64(len1, 1)), 24)),
      _mm256_or_si256(byte_at(in.head, _mm256_sub_epi64(len1, set1(1))),
                      _mm256_slli_epi64(len1, 8)));
  __m256i h1 = _mm256_xor_si256(combined, set1(XXH_readLE32(secret) ^ XXH_readLE32(secret + 4)));
  h1 = mul(xorshift(h1, 33), XXH_PRIME64_2);
  h1 = xorshift(mul(xorshift(h1, 29), XXH_PRIME64_3), 32);

  const __m256i len4 = clamp(in.length, 4, 8);
  const __m256i last4 = _mm256_and_si256(
      _mm256_srlv_epi64(in.head, _mm256_slli_epi64(_mm256_sub_epi64(len4, set1(4)), 3)), low32);
  const __m256i input64 = _mm256_add_epi64(last4, _mm256_slli_epi64(in.head, 32));
  __m256i h4 =
      _mm256_xor_si256(input64, set1(XXH_readLE64(secret + 8) ^ XXH_readLE64(secret + 16)));
  h4 = _mm256_xor_si256(h4, _mm256_xor_si256(rotl<49>(h4), rotl<24>(h4)));
  h4 = mul(h4, 0x9FB21C651E98DF25ull);
  h4 = _mm256_xor_si256(h4, _mm256_add_epi64(_mm256_srli_epi64(h4, 35), len4));
  h4 = xorshift(mul(h4, 0x9FB21C651E98DF25ull), 28);

  // The last eight of 9 to 12 bytes start at byte len - 8, 1 to 4.
  const __m256i len9 = pick(_mm256_cmpgt_epi64(in.length, set1(8)), in.length, set1(9));
  const __m256i shift = _mm256_slli_epi64(_mm256_sub_epi64(len9, set1(8)), 3);
  const __m256i last8 =
      _mm256_or_si256(_mm256_srlv_epi64(in.head, shift),
                      _mm256_sllv_epi64(in.tail, _mm256_sub_epi64(set1(64), shift)));
  const __m256i lo =
      _mm256_xor_si256(in.head, set1(XXH_readLE64(secret + 24) ^ XXH_readLE64(secret + 32)));
  const __m256i hi =
      _mm256_xor_si256(last8, set1(XXH_readLE64(secret + 40) ^ XXH_readLE64(secret + 48)));
  __m256i h9 = _mm256_add_epi64(_mm256_add_epi64(len9, byte_swap(lo)),
                                _mm256_add_epi64(hi, mul128_fold(lo, hi)));
  h9 = xorshift(mul(xorshift(h9, 37), 0x165667919E3779F9ull), 32);

  const __m256i h0 = set1(XXH64_avalanche(XXH_readLE64(secret + 56) ^ XXH_readLE64(secret + 64)));
  __m256i hash = pick(_mm256_cmpeq_epi64(in.length, _mm256_setzero_si256()), h0, h1);
  hash = pick(_mm256_cmpgt_epi64(in.length, set1(3)), h4, hash);
  return pick(_mm256_cmpgt_epi64(in.length, set1(8)), h9, hash);
}

void store_lanes(__m256i hashes, const uint16_t* listed, size_t count, uint64_t* xxh64) {
  alignas(32) uint64_t lanes[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), hashes);
  for (size_t k = 0; k < count; ++k) xxh64[listed[k]] = lanes[k];
}

void hash_lanes(const uint8_t* slots, const uint16_t* listed, size_t count, uint64_t* xxh64,
                uint64_t* xxh3) {
  const Lanes lanes = load_lanes(slots, listed);
  if (xxh64 != nullptr) store_lanes(xxh64_lanes(lanes), listed, count, xxh64);
  if (xxh3 != nullptr) store_lanes(xxh3_lanes(lanes), listed, count, xxh3);
}

void listed_hashes_avx2(const uint8_t* slots, const uint16_t* listed, size_t count, uint64_t* xxh64,
                        uint64_t* xxh3) {
  size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) hash_lanes(slots, listed + k, kLanes, xxh64, xxh3);
  if (k == count) return;
  // The last few: the spare lanes hash the last listed slot again and are
  // not stored.
  uint16_t last[kLanes];
  for (size_t lane = 0; lane < kLanes; ++lane) {
    last[lane] = listed[k + lane < count ? k + lane : count - 1];
  }
  hash_lanes(slots, last, count - k, xxh64, xxh3);
}

constexpr ShortStringHashKernels kAvx2ShortStringHashes = {listed_hashes_avx2};

}  // namespace

const ShortStringHashKernels* short_string_hash_kernels_avx2() { return &kAvx2ShortStringHashes; }

}  // namespace korvo
