// The AVX-512 kernel of short_string_hashes.h: eight slots at a time, each
// hash's steps computed in every lane and kept by the lane's length. The
// build compiles this one file for AVX-512 (see CMakeLists.txt); it includes
// nothing whose inline functions another file could share, so no AVX-512
// code runs before the processor was seen to support it.
#include "core/index/short_string_hash_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__AVX512F__) && defined(__AVX512DQ__) && \
    defined(__AVX512BW__) && defined(__AVX512VL__)
// GCC 12 reports the placeholder operand inside some of its own AVX-512
// intrinsics as uninitialised; the intrinsics never read it.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace korvo {

namespace {

// Slots whose length is above this hold their string in the arena rather than inline. hash_slots
// still computes and stores lanes for them from the slot's own bytes, and lists their value
// indices in long_slots.
constexpr uint32_t kLongString = 12;  // longer strings live in the arena

__m512i set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
// AVX-512DQ multiplies whole 64-bit lanes and keeps the low 64 bits of each product, so no 32-bit
// partial products are needed here.
__m512i mul(__m512i a, uint64_t b) { return _mm512_mullo_epi64(a, set1(b)); }

// The strings' first eight bytes, their next four (zero-extended) and their
// lengths, from eight consecutive 16-byte slots (u32 length, 12 bytes).
struct Lanes {
  __m512i length;
  __m512i head;  // bytes 0-7
  __m512i tail;  // bytes 8-11
};

// Reads 128 bytes, eight slots in a row, so the caller must have that many readable. In the
// permute's index space, `a` gives words 0-7 (slots 0-3) and `b` words 8-15 (slots 4-7). Even
// indices pick each slot's first word: the length in its low half, bytes 0-3 in its high half. Odd
// indices pick its second word, bytes 4-11. Head joins bytes 0-3 with 4-7, and tail is bytes 8-11
// zero-extended.
Lanes load_lanes(const uint8_t* slots) {
  const __m512i a = _mm512_loadu_si512(slots);
  const __m512i b = _mm512_loadu_si512(slots + 64);
  const __m512i low = _mm512_permutex2var_epi64(a, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), b);
  const __m512i high =
      _mm512_permutex2var_epi64(a, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), b);
  Lanes lanes;
  lanes.length = _mm512_and_si512(low, set1(0xFFFFFFFFull));
  lanes.head = _mm512_or_si512(_mm512_srli_epi64(low, 32), _mm512_slli_epi64(high, 32));
  lanes.tail = _mm512_srli_epi64(high, 32);
  return lanes;
}

__m512i xxh64_avalanche(__m512i h) {
  h = _mm512_xor_si512(h, _mm512_srli_epi64(h, 33));
  h = mul(h, XXH_PRIME64_2);
  h = _mm512_xor_si512(h, _mm512_srli_epi64(h, 29));
  h = mul(h, XXH_PRIME64_3);
  return _mm512_xor_si512(h, _mm512_srli_epi64(h, 32));
}

// XXH64's steps over at most 12 bytes: an 8-byte one, a 4-byte one, then
// single bytes, each kept in the lanes whose length reaches it.
__m512i xxh64_lanes(const Lanes& in) {
  // h starts from XXH64's seed-0 short-input value, PRIME64_5 plus the length; each later step
  // replaces h only in the lanes its mask selects.
  __m512i h = _mm512_add_epi64(set1(XXH_PRIME64_5), in.length);
  const __mmask8 has8 = _mm512_cmpge_epu64_mask(in.length, set1(8));
  __m512i k1 = _mm512_rol_epi64(mul(in.head, XXH_PRIME64_2), 31);
  k1 = mul(k1, XXH_PRIME64_1);
  const __m512i h8 = _mm512_add_epi64(
      mul(_mm512_rol_epi64(_mm512_xor_si512(h, k1), 27), XXH_PRIME64_1), set1(XXH_PRIME64_4));
  // mask_blend takes its second operand where the mask bit is clear and its third where it is set,
  // so h8 survives only in lanes of 8 or more bytes.
  h = _mm512_mask_blend_epi64(has8, h, h8);

  // What follows the 8-byte step: bytes 8-11 where it was taken, else 0-11.
  const __m512i rest_low = _mm512_mask_blend_epi64(has8, in.head, in.tail);
  const __m512i rest_high = _mm512_maskz_mov_epi64(static_cast<__mmask8>(~has8), in.tail);
  const __m512i after8 = _mm512_sub_epi64(in.length, _mm512_maskz_mov_epi64(has8, set1(8)));
  // after8 counts the bytes still to hash: length 11 gives 3, so no 4-byte step; length 7 gives 7,
  // so the step is taken on bytes 0-3.
  const __mmask8 has4 = _mm512_cmpge_epu64_mask(after8, set1(4));
  const __m512i word = _mm512_and_si512(rest_low, set1(0xFFFFFFFFull));
  const __m512i h4 = _mm512_add_epi64(
      mul(_mm512_rol_epi64(_mm512_xor_si512(h, mul(word, XXH_PRIME64_1)), 23), XXH_PRIME64_2),
      set1(XXH_PRIME64_3));
  h = _mm512_mask_blend_epi64(has4, h, h4);

  // Where the 4-byte step was taken, the 128 bits of rest are shifted down four bytes. For length
  // 7 that leaves bytes 4-11, whose first three, bytes 4-6, are the singles.
  const __m512i bytes = _mm512_mask_blend_epi64(
      has4, rest_low,
      _mm512_or_si512(_mm512_srli_epi64(rest_low, 32), _mm512_slli_epi64(rest_high, 32)));
  // 0 to 3 single bytes for any length up to 12: lengths 11 and 7 give 3, lengths 8 and 4 give 0.
  const __m512i left = _mm512_sub_epi64(after8, _mm512_maskz_mov_epi64(has4, set1(4)));
  // Each single-byte step is blended into h as soon as it is computed. A lane with `left` of i or
  // less stops changing at step i, so after three steps every lane holds its own chain.
  for (int i = 0; i < 3; ++i) {
    const __m512i byte = _mm512_and_si512(_mm512_srli_epi64(bytes, 8 * i), set1(0xFF));
    const __m512i stepped =
        mul(_mm512_rol_epi64(_mm512_xor_si512(h, mul(byte, XXH_PRIME64_5)), 11), XXH_PRIME64_1);
    h = _mm512_mask_blend_epi64(_mm512_cmpgt_epu64_mask(left, set1(i)), h, stepped);
  }
  return xxh64_avalanche(h);
}

// The string's byte at `index` (any index past 7 reads as 0), per lane.
__m512i byte_at(__m512i head, __m512i index) {
  // srlv gives 0 for shift counts of 64 or more, so an index of 8 or more, including a wrapped
  // negative one, reads as 0.
  return _mm512_and_si512(_mm512_srlv_epi64(head, _mm512_slli_epi64(index, 3)), set1(0xFF));
}

// The low 64 bits of a * b, xored with the high 64 bits.
__m512i mul128_fold64(__m512i a, __m512i b) {
  const __m512i a_high = _mm512_srli_epi64(a, 32);
  const __m512i b_high = _mm512_srli_epi64(b, 32);
  const __m512i low_low = _mm512_mul_epu32(a, b);
  const __m512i high_low = _mm512_mul_epu32(a_high, b);
  const __m512i low_high = _mm512_mul_epu32(a, b_high);
  const __m512i high_high = _mm512_mul_epu32(a_high, b_high);
  const __m512i mask32 = set1(0xFFFFFFFFull);
  // cross is the high half of low_low, plus the low half of high_low, plus all of low_high. Its
  // largest value is (2^32-1)^2 + 2(2^32-1) = 2^64-1, so it never carries out of 64 bits and its
  // top half can go straight into upper.
  const __m512i cross = _mm512_add_epi64(
      _mm512_add_epi64(_mm512_srli_epi64(low_low, 32), _mm512_and_si512(high_low, mask32)),
      low_high);
  const __m512i upper = _mm512_add_epi64(
      _mm512_add_epi64(_mm512_srli_epi64(high_low, 32), _mm512_srli_epi64(cross, 32)), high_high);
  const __m512i lower =
      _mm512_or_si512(_mm512_slli_epi64(cross, 32), _mm512_and_si512(low_low, mask32));
  return _mm512_xor_si512(lower, upper);
}

__m512i byte_swap64(__m512i x) {
  // shuffle_epi8 permutes within each 128-bit lane. The same 16-byte pattern, broadcast to all
  // four lanes, reverses the bytes of every 64-bit word.
  const __m512i order =
      _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  return _mm512_shuffle_epi8(x, order);
}

// XXH3-64's four formulas for up to 16 bytes, each computed in every lane
// and the one of the lane's length kept.
__m512i xxh3_lanes(const Lanes& in) {
  const uint8_t* secret = XXH3_kSecret;
  const __m512i length = in.length;
  const __m512i mask32 = set1(0xFFFFFFFFull);

  // 1 to 3 bytes.
  const __m512i c1 = _mm512_and_si512(in.head, set1(0xFF));
  // The length is not clamped here. A lane of length 0 asks for byte 2^64-1, which byte_at reads
  // as 0. Lanes of 4 or more bytes read bytes whose h1 the final blends drop.
  const __m512i c2 = byte_at(in.head, _mm512_srli_epi64(length, 1));
  const __m512i c3 = byte_at(in.head, _mm512_sub_epi64(length, set1(1)));
  const __m512i combined =
      _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi64(c1, 16), _mm512_slli_epi64(c2, 24)),
                      _mm512_or_si512(c3, _mm512_slli_epi64(length, 8)));
  const uint64_t flip1 = static_cast<uint64_t>(XXH_readLE32(secret) ^ XXH_readLE32(secret + 4));
  const __m512i h1 = xxh64_avalanche(_mm512_xor_si512(combined, set1(flip1)));

  // 4 to 8 bytes.
  const __m512i first4 = _mm512_and_si512(in.head, mask32);
  // The last four of 4 to 8 bytes start at byte length-4: length 6 shifts head by 16 bits, taking
  // bytes 2-5. Below 4 bytes the subtraction wraps to a huge shift, giving 0 in a lane that keeps
  // h4 out.
  const __m512i last4 = _mm512_and_si512(
      _mm512_srlv_epi64(in.head, _mm512_slli_epi64(_mm512_sub_epi64(length, set1(4)), 3)), mask32);
  const uint64_t flip4 = XXH_readLE64(secret + 8) ^ XXH_readLE64(secret + 16);
  __m512i h4 =
      _mm512_xor_si512(_mm512_add_epi64(last4, _mm512_slli_epi64(first4, 32)), set1(flip4));
  h4 = _mm512_xor_si512(h4, _mm512_xor_si512(_mm512_rol_epi64(h4, 49), _mm512_rol_epi64(h4, 24)));
  h4 = mul(h4, 0x9FB21C651E98DF25ull);
  // XXH3's 4-to-8-byte mixer folds the length in at this step. The length needs no clamp, since
  // only lanes of 4 to 8 bytes keep h4 at the end.
  h4 = _mm512_xor_si512(h4, _mm512_add_epi64(_mm512_srli_epi64(h4, 35), length));
  h4 = mul(h4, 0x9FB21C651E98DF25ull);
  h4 = _mm512_xor_si512(h4, _mm512_srli_epi64(h4, 28));

  // 9 to 16 bytes: the last eight start at length - 8, which is 1 to 4.
  const __m512i shift = _mm512_slli_epi64(_mm512_sub_epi64(length, set1(8)), 3);
  // The last eight bytes. Length 12 gives shift 32, so head>>32 | tail<<32 is bytes 4-11; length 9
  // gives shift 8, bytes 1-8. For 8 or fewer bytes the shift wraps, and those lanes' h9 is
  // dropped.
  const __m512i last8 =
      _mm512_or_si512(_mm512_srlv_epi64(in.head, shift),
                      _mm512_sllv_epi64(in.tail, _mm512_sub_epi64(set1(64), shift)));
  const uint64_t flip9_low = XXH_readLE64(secret + 24) ^ XXH_readLE64(secret + 32);
  const uint64_t flip9_high = XXH_readLE64(secret + 40) ^ XXH_readLE64(secret + 48);
  const __m512i input_low = _mm512_xor_si512(in.head, set1(flip9_low));
  const __m512i input_high = _mm512_xor_si512(last8, set1(flip9_high));
  __m512i h9 = _mm512_add_epi64(_mm512_add_epi64(length, byte_swap64(input_low)),
                                _mm512_add_epi64(input_high, mul128_fold64(input_low, input_high)));
  h9 = _mm512_xor_si512(h9, _mm512_srli_epi64(h9, 37));
  h9 = mul(h9, 0x165667919E3779F9ull);
  h9 = _mm512_xor_si512(h9, _mm512_srli_epi64(h9, 32));

  // The empty string hashes to one constant, computed once as a scalar from the secret and then
  // broadcast.
  const uint64_t empty = XXH64_avalanche(XXH_readLE64(secret + 56) ^ XXH_readLE64(secret + 64));
  // Each blend overrides the one before it for longer lanes. Length 5 takes h1 here, h4 at 4 or
  // more, and keeps it, being below 9; length 0 keeps `empty` throughout.
  __m512i hash = _mm512_mask_blend_epi64(_mm512_cmpge_epu64_mask(length, set1(1)), set1(empty), h1);
  hash = _mm512_mask_blend_epi64(_mm512_cmpge_epu64_mask(length, set1(4)), hash, h4);
  return _mm512_mask_blend_epi64(_mm512_cmpge_epu64_mask(length, set1(9)), hash, h9);
}

template <bool kXxh64, bool kXxh3>
size_t hash_slots(const uint8_t* slots, size_t count, uint64_t* xxh64, uint64_t* xxh3,
                  uint32_t first_index, uint32_t* long_slots) {
  size_t longs = 0;
  size_t i = 0;
  // Lane k of a group stands for value first_index + i + k; 32-bit lanes match long_slots' element
  // type, so compressstore can write them directly.
  const __m256i lane_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (; i + 8 <= count; i += 8) {
    const Lanes lanes = load_lanes(slots + 16 * i);
    if (kXxh64) _mm512_storeu_si512(xxh64 + i, xxh64_lanes(lanes));
    if (kXxh3) _mm512_storeu_si512(xxh3 + i, xxh3_lanes(lanes));
    // Every lane's hashes were stored above, long slots' included; this mask only chooses which
    // lanes' indices are appended.
    const __mmask8 is_long = _mm512_cmpgt_epu64_mask(lanes.length, set1(kLongString));
    const __m256i index =
        _mm256_add_epi32(lane_index, _mm256_set1_epi32(static_cast<int>(first_index + i)));
    // compressstore packs the selected lanes' indices in lane order at long_slots + longs, and
    // popcount moves longs past them. With first_index + i = 40 and is_long = 0b00100100, it
    // appends 42 and 45.
    _mm256_mask_compressstoreu_epi32(long_slots + longs, is_long, index);
    longs += static_cast<size_t>(__builtin_popcount(is_long));
  }
  if (i == count) return longs;
  // The last slots, copied into eight zeroed ones so that no load reads past
  // the caller's.
  alignas(64) uint8_t last[128] = {0};
  __builtin_memcpy(last, slots + 16 * i, 16 * (count - i));
  alignas(64) uint64_t hashes64[8];
  alignas(64) uint64_t hashes3[8];
  const Lanes lanes = load_lanes(last);
  if (kXxh64) _mm512_store_si512(hashes64, xxh64_lanes(lanes));
  if (kXxh3) _mm512_store_si512(hashes3, xxh3_lanes(lanes));
  const __mmask8 is_long = _mm512_cmpgt_epu64_mask(lanes.length, set1(kLongString));
  for (size_t k = 0; i + k < count; ++k) {
    if (kXxh64) xxh64[i + k] = hashes64[k];
    if (kXxh3) xxh3[i + k] = hashes3[k];
    if ((is_long >> k) & 1) long_slots[longs++] = first_index + static_cast<uint32_t>(i + k);
  }
  return longs;
}

size_t hash_slots_avx512(const uint8_t* slots, size_t count, uint64_t* xxh64, uint64_t* xxh3,
                         uint32_t first_index, uint32_t* long_slots) {
  // Choosing the template once per call means an unrequested hash is never computed. With both
  // arrays null, the slots are still scanned and long ones still listed.
  if (xxh64 != nullptr && xxh3 != nullptr) {
    return hash_slots<true, true>(slots, count, xxh64, xxh3, first_index, long_slots);
  }
  if (xxh64 != nullptr) {
    return hash_slots<true, false>(slots, count, xxh64, xxh3, first_index, long_slots);
  }
  if (xxh3 != nullptr) {
    return hash_slots<false, true>(slots, count, xxh64, xxh3, first_index, long_slots);
  }
  return hash_slots<false, false>(slots, count, xxh64, xxh3, first_index, long_slots);
}

// ---- Long strings of 13 to 64 bytes ----------------------------------------

constexpr uint32_t kLongestInLanes = 64;

// Eight long strings: their lengths, their arena offsets and which lanes hold
// one.
struct LongLanes {
  __m512i length;
  __m512i offset;
  // Bit k is set for lanes 0 to lanes-1. The other lanes have length and offset zeroed and are
  // never gathered from.
  __mmask8 live;
};

// Eight bytes of each live lane's string from byte `at` on, where `wanted`
// holds; 0 elsewhere. Lanes left out are not read.
__m512i gather8(const uint8_t* arena, const LongLanes& in, __mmask8 wanted, __m512i at) {
  // Scale 1 makes each selected lane read eight bytes at arena + offset + at. Lanes left out of
  // the mask keep the zero source and touch no memory.
  return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), wanted & in.live,
                                     _mm512_add_epi64(in.offset, at), arena, 1);
}

__m512i xxh64_round(__m512i acc, __m512i input) {
  acc = _mm512_add_epi64(acc, mul(input, XXH_PRIME64_2));
  return mul(_mm512_rol_epi64(acc, 31), XXH_PRIME64_1);
}

// XXH64's merge of one accumulator: a zero-based round of the accumulator, xored in, then
// multiplied by PRIME64_1 and PRIME64_4 added.
__m512i xxh64_merge_round(__m512i acc, __m512i value) {
  acc = _mm512_xor_si512(acc, xxh64_round(_mm512_setzero_si512(), value));
  return _mm512_add_epi64(mul(acc, XXH_PRIME64_1), set1(XXH_PRIME64_4));
}

// The bytes that every formula reads, gathered once for both hashes.
struct LongReads {
  __m512i at0, at8, at16, at24;       // from the start
  __m512i at32, at40, at48, at56;     // the second 32-byte stripe
  __m512i end8, end16, end24, end32;  // from length - 8, - 16, - 24, - 32
};

LongReads gather_reads(const uint8_t* arena, const LongLanes& in) {
  // Each read is gathered only in lanes whose length covers all eight of its bytes: at8 and end16
  // need 16, at16, at24, end24 and end32 need 32, and the second stripe needs 64. at0 and end8 fit
  // any length of 13 or more. No gather passes a string's end, and a lane reads 0 only where its
  // length discards the result built on that read.
  const __mmask8 ge16 = _mm512_cmpge_epu64_mask(in.length, set1(16));
  const __mmask8 ge32 = _mm512_cmpge_epu64_mask(in.length, set1(32));
  const __mmask8 ge64 = _mm512_cmpge_epu64_mask(in.length, set1(64));
  const __mmask8 all = 0xFF;
  LongReads r;
  r.at0 = gather8(arena, in, all, set1(0));
  r.at8 = gather8(arena, in, ge16, set1(8));
  r.at16 = gather8(arena, in, ge32, set1(16));
  r.at24 = gather8(arena, in, ge32, set1(24));
  r.at32 = gather8(arena, in, ge64, set1(32));
  r.at40 = gather8(arena, in, ge64, set1(40));
  r.at48 = gather8(arena, in, ge64, set1(48));
  r.at56 = gather8(arena, in, ge64, set1(56));
  r.end8 = gather8(arena, in, all, _mm512_sub_epi64(in.length, set1(8)));
  r.end16 = gather8(arena, in, ge16, _mm512_sub_epi64(in.length, set1(16)));
  r.end24 = gather8(arena, in, ge32, _mm512_sub_epi64(in.length, set1(24)));
  r.end32 = gather8(arena, in, ge32, _mm512_sub_epi64(in.length, set1(32)));
  return r;
}

// XXH64 of 13 to 64 bytes: at most two 32-byte stripes, then at most three
// 8-byte steps, one 4-byte step and three single bytes, each kept in the
// lanes whose length reaches it. The 4-byte and single-byte steps read the
// string's last eight bytes.
__m512i xxh64_long_lanes(const uint8_t* arena, const LongLanes& in, const LongReads& r) {
  const __mmask8 ge32 = _mm512_cmpge_epu64_mask(in.length, set1(32));
  const __mmask8 ge64 = _mm512_cmpge_epu64_mask(in.length, set1(64));
  // XXH64's four stripe accumulators for seed 0. The first stripe is computed in every lane, but
  // only lanes of 32 or more bytes keep it.
  __m512i v1 = set1(XXH_PRIME64_1 + XXH_PRIME64_2);
  __m512i v2 = set1(XXH_PRIME64_2);
  __m512i v3 = _mm512_setzero_si512();
  __m512i v4 = set1(0 - XXH_PRIME64_1);
  v1 = xxh64_round(v1, r.at0);
  v2 = xxh64_round(v2, r.at8);
  v3 = xxh64_round(v3, r.at16);
  v4 = xxh64_round(v4, r.at24);
  // A second stripe exists only at exactly 64 bytes, the longest these lanes take.
  v1 = _mm512_mask_blend_epi64(ge64, v1, xxh64_round(v1, r.at32));
  v2 = _mm512_mask_blend_epi64(ge64, v2, xxh64_round(v2, r.at40));
  v3 = _mm512_mask_blend_epi64(ge64, v3, xxh64_round(v3, r.at48));
  v4 = _mm512_mask_blend_epi64(ge64, v4, xxh64_round(v4, r.at56));
  __m512i striped =
      _mm512_add_epi64(_mm512_add_epi64(_mm512_rol_epi64(v1, 1), _mm512_rol_epi64(v2, 7)),
                       _mm512_add_epi64(_mm512_rol_epi64(v3, 12), _mm512_rol_epi64(v4, 18)));
  striped = xxh64_merge_round(striped, v1);
  striped = xxh64_merge_round(striped, v2);
  striped = xxh64_merge_round(striped, v3);
  striped = xxh64_merge_round(striped, v4);
  // Below 32 bytes, XXH64 starts from PRIME64_5 instead of the merged accumulators; both paths
  // then add the length.
  __m512i h = _mm512_mask_blend_epi64(ge32, set1(XXH_PRIME64_5), striped);
  h = _mm512_add_epi64(h, in.length);

  // rest counts the bytes after the whole stripes, and steps_from is where they begin. For length
  // 45, rest is 13 and steps_from 32, so only j = 0 is taken, on bytes 32-39.
  const __m512i rest = _mm512_and_si512(in.length, set1(31));
  const __m512i steps_from = _mm512_sub_epi64(in.length, rest);
  for (int j = 0; j < 3; ++j) {
    const __mmask8 taken = _mm512_cmpge_epu64_mask(rest, set1(8 * (j + 1)));
    // Each gather ends by steps_from + 8(j+1), which is at most steps_from + rest, the length, so
    // it stays inside the string.
    const __m512i word = gather8(arena, in, taken, _mm512_add_epi64(steps_from, set1(8 * j)));
    const __m512i k1 = xxh64_round(_mm512_setzero_si512(), word);
    const __m512i stepped = _mm512_add_epi64(
        mul(_mm512_rol_epi64(_mm512_xor_si512(h, k1), 27), XXH_PRIME64_1), set1(XXH_PRIME64_4));
    h = _mm512_mask_blend_epi64(taken, h, stepped);
  }
  // Bytes left after the 8-byte steps: 0 to 7, the last of the string, at
  // 8 - left within its last eight bytes.
  const __m512i left = _mm512_and_si512(in.length, set1(7));
  const __mmask8 has4 = _mm512_cmpge_epu64_mask(left, set1(4));
  // For length 45, left is 5 and end8 holds bytes 37-44. Shifting it down 8 - 5 = 3 bytes makes
  // its low word bytes 40-43, the 4-byte step.
  const __m512i word4 = _mm512_and_si512(
      _mm512_srlv_epi64(r.end8, _mm512_slli_epi64(_mm512_sub_epi64(set1(8), left), 3)),
      set1(0xFFFFFFFFull));
  const __m512i h4 = _mm512_add_epi64(
      mul(_mm512_rol_epi64(_mm512_xor_si512(h, mul(word4, XXH_PRIME64_1)), 23), XXH_PRIME64_2),
      set1(XXH_PRIME64_3));
  h = _mm512_mask_blend_epi64(has4, h, h4);
  const __m512i singles = _mm512_and_si512(left, set1(3));
  // For length 45, singles is 1 and first_single is 7, so the only single is byte 7 of end8: byte
  // 44, the string's last.
  const __m512i first_single = _mm512_sub_epi64(set1(8), singles);
  for (int i = 0; i < 3; ++i) {
    const __m512i byte = byte_at(r.end8, _mm512_add_epi64(first_single, set1(i)));
    const __m512i stepped =
        mul(_mm512_rol_epi64(_mm512_xor_si512(h, mul(byte, XXH_PRIME64_5)), 11), XXH_PRIME64_1);
    h = _mm512_mask_blend_epi64(_mm512_cmpgt_epu64_mask(singles, set1(i)), h, stepped);
  }
  return xxh64_avalanche(h);
}

__m512i xxh3_mix16(__m512i low, __m512i high, const uint8_t* secret) {
  // Seed 0, so the secret's words are xored in without adjustment.
  return mul128_fold64(_mm512_xor_si512(low, set1(XXH_readLE64(secret))),
                       _mm512_xor_si512(high, set1(XXH_readLE64(secret + 8))));
}

__m512i xxh3_avalanche_lanes(__m512i h) {
  h = _mm512_xor_si512(h, _mm512_srli_epi64(h, 37));
  h = mul(h, 0x165667919E3779F9ull);
  return _mm512_xor_si512(h, _mm512_srli_epi64(h, 32));
}

// XXH3-64 of 13 to 64 bytes: the 9-to-16 formula and the 17-to-128 one
// (whose middle pair of 16-byte mixes counts only past 32 bytes), the
// lane's own kept.
__m512i xxh3_long_lanes(const LongLanes& in, const LongReads& r) {
  const uint8_t* secret = XXH3_kSecret;
  const __m512i length = in.length;
  const uint64_t flip_low = XXH_readLE64(secret + 24) ^ XXH_readLE64(secret + 32);
  const uint64_t flip_high = XXH_readLE64(secret + 40) ^ XXH_readLE64(secret + 48);
  const __m512i input_low = _mm512_xor_si512(r.at0, set1(flip_low));
  const __m512i input_high = _mm512_xor_si512(r.end8, set1(flip_high));
  // The 9-to-16-byte formula on the first and last eight bytes, which overlap for 13 to 15 bytes.
  // Lanes of exactly 16 also keep this result.
  const __m512i upto16 = xxh3_avalanche_lanes(
      _mm512_add_epi64(_mm512_add_epi64(length, byte_swap64(input_low)),
                       _mm512_add_epi64(input_high, mul128_fold64(input_low, input_high))));

  // XXH3's 17-to-128 formula, trimmed to 64 bytes: always bytes 0-15 and the last 16. Past 32
  // bytes it adds bytes 16-31 and the 16 from length-32; for length 40 that is bytes 8-23.
  __m512i acc = mul(length, XXH_PRIME64_1);
  acc = _mm512_add_epi64(acc, xxh3_mix16(r.at0, r.at8, secret));
  acc = _mm512_add_epi64(acc, xxh3_mix16(r.end16, r.end8, secret + 16));
  const __m512i middle = _mm512_add_epi64(xxh3_mix16(r.at16, r.at24, secret + 32),
                                          xxh3_mix16(r.end32, r.end24, secret + 48));
  // mask_add adds `middle` only past 32 bytes; a lane of exactly 32 keeps acc as it was.
  acc = _mm512_mask_add_epi64(acc, _mm512_cmpgt_epu64_mask(length, set1(32)), acc, middle);
  const __m512i past16 = xxh3_avalanche_lanes(acc);
  return _mm512_mask_blend_epi64(_mm512_cmpgt_epu64_mask(length, set1(16)), upto16, past16);
}

template <bool kXxh64, bool kXxh3>
void hash_long_lanes(const uint8_t* arena, const uint32_t* lengths, const uint32_t* offsets,
                     const uint32_t* indices, size_t lanes, uint32_t first_index, uint64_t* xxh64,
                     uint64_t* xxh3) {
  LongLanes in;
  // Eight lanes give 0xFF and three give 0b111. The caller's arrays hold eight entries, so the
  // 32-byte loads stay in them; entries past `lanes` may hold an earlier group's values, which
  // this mask zeroes.
  in.live = static_cast<__mmask8>((1u << lanes) - 1);
  in.length = _mm512_maskz_cvtepu32_epi64(
      in.live, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengths)));
  in.offset = _mm512_maskz_cvtepu32_epi64(
      in.live, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets)));
  const LongReads reads = gather_reads(arena, in);
  alignas(64) uint64_t hashes64[8];
  alignas(64) uint64_t hashes3[8];
  if (kXxh64) _mm512_store_si512(hashes64, xxh64_long_lanes(arena, in, reads));
  if (kXxh3) _mm512_store_si512(hashes3, xxh3_long_lanes(in, reads));
  // As in hash_slots, a value's hashes go to its index minus first_index.
  for (size_t k = 0; k < lanes; ++k) {
    if (kXxh64) xxh64[indices[k] - first_index] = hashes64[k];
    if (kXxh3) xxh3[indices[k] - first_index] = hashes3[k];
  }
}

// Each listed d finds its slot at slots + 16 * d and its output at d - first_index, so `slots`
// must be addressed by the same indices as `listed`.
template <bool kXxh64, bool kXxh3>
size_t hash_long(const uint8_t* slots, const uint8_t* arena, const uint32_t* listed, size_t count,
                 uint32_t first_index, uint64_t* xxh64, uint64_t* xxh3, uint32_t* left_over) {
  uint32_t lengths[8] = {0};
  uint32_t offsets[8] = {0};
  uint32_t indices[8] = {0};
  size_t lanes = 0;
  size_t left = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t d = listed[k];
    uint32_t length;
    uint32_t offset;
    // A slot's length is in bytes 0-3 and its arena offset in bytes 12-15; memcpy reads them with
    // no alignment demand.
    __builtin_memcpy(&length, slots + size_t{16} * d, sizeof length);
    __builtin_memcpy(&offset, slots + size_t{16} * d + 12, sizeof offset);
    // Strings over 64 bytes are collected in left_over, and their count is returned for the
    // caller.
    if (length > kLongestInLanes) {
      left_over[left++] = d;
      continue;
    }
    lengths[lanes] = length;
    offsets[lanes] = offset;
    indices[lanes] = d;
    // A full group is hashed at once and the arrays refill from lane 0, so values are hashed in
    // the order they are listed.
    if (++lanes == 8) {
      hash_long_lanes<kXxh64, kXxh3>(arena, lengths, offsets, indices, 8, first_index, xxh64, xxh3);
      lanes = 0;
    }
  }
  if (lanes != 0) {
    hash_long_lanes<kXxh64, kXxh3>(arena, lengths, offsets, indices, lanes, first_index, xxh64,
                                   xxh3);
  }
  return left;
}

size_t hash_long_avx512(const uint8_t* slots, const uint8_t* arena, const uint32_t* listed,
                        size_t count, uint32_t first_index, uint64_t* xxh64, uint64_t* xxh3,
                        uint32_t* left_over) {
  if (xxh64 != nullptr && xxh3 != nullptr) {
    return hash_long<true, true>(slots, arena, listed, count, first_index, xxh64, xxh3, left_over);
  }
  if (xxh64 != nullptr) {
    return hash_long<true, false>(slots, arena, listed, count, first_index, xxh64, xxh3, left_over);
  }
  if (xxh3 != nullptr) {
    return hash_long<false, true>(slots, arena, listed, count, first_index, xxh64, xxh3, left_over);
  }
  // With neither array, nothing is hashed and left_over is not written, even for listed strings
  // over 64 bytes.
  return 0;
}

}  // namespace

ShortStringHashKernel short_string_hash_kernel_avx512() {
  // The file is compiled for AVX-512, but that does not mean the processor runs it. The four
  // features are checked at run time, and null is returned when any is missing.
  const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return supported ? hash_slots_avx512 : nullptr;
}

LongStringHashKernel long_string_hash_kernel_avx512() {
  // The long-string kernel is offered exactly when the short-string one is, since it uses the same
  // instructions.
  return short_string_hash_kernel_avx512() != nullptr ? hash_long_avx512 : nullptr;
}

}  // namespace korvo

#else

namespace korvo {
// A build without these AVX-512 targets, or not x86-64 under a GCC-compatible compiler, gets null
// from both.
ShortStringHashKernel short_string_hash_kernel_avx512() { return nullptr; }
LongStringHashKernel long_string_hash_kernel_avx512() { return nullptr; }
}  // namespace korvo

#endif
