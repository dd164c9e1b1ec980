// Hashing string values run by run for the bloom filter and the ordering
// estimate, the portable short-string hash kernel and the choice of the
// family's kernels.
#include "core/index/short_string_hashes.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <array>
#include <cstring>
#include <utility>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/index/branch_free.h"

namespace korvo {

namespace {

uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Values hashed per call of the kernel: their long-slot list stays small.
constexpr uint32_t kKernelRun = 1024;

// The hash steps are inlined into the loops below, where a call would keep
// two strings' chains of multiplications from overlapping.
#if defined(__GNUC__)
#define KORVO_HASH_INLINE inline __attribute__((always_inline))
#else
#define KORVO_HASH_INLINE inline
#endif

// The inline bytes of a slot as one little-endian number: bytes 0-7 in
// `low`, 8-11 in `high`. Every step below shifts its bytes out of these
// registers instead of reading a copy of the slot at a length-dependent
// offset, whose loads would wait on the copy's stores.
struct InlineBytes {
  uint32_t length;
  uint64_t low;
  uint64_t high;
};

InlineBytes inline_bytes_at(const uint8_t* slot) {
  return {load_u32(slot), load_u64(slot + 4), load_u32(slot + 12)};
}

// The eight bytes from byte `at` (at most 12) on, zeros past the twelfth.
KORVO_HASH_INLINE uint64_t bytes_from(const InlineBytes& in, uint32_t at) {
  const uint32_t shift = 8 * (at & 7);
  // The high word's share; shifting by 64 is undefined, so at a whole word
  // it is masked off instead.
  const uint64_t from_high = (in.high << ((64 - shift) & 63)) & (0 - uint64_t{shift != 0});
  const uint64_t spanning = (in.low >> shift) | from_high;
  return at >= 8 ? in.high >> shift : spanning;
}

// A string of 12 bytes or fewer takes at most one 8-byte step, one 4-byte
// step and three 1-byte steps of XXH64. Each step is computed always and kept
// or not by its condition, so the unpredictable lengths of a column's strings
// cost no mispredicted branches; the 1-byte steps are chained unconditionally
// and the one after the string's last byte is picked at the end, which keeps
// the selections off the chain of multiplications.
KORVO_HASH_INLINE uint64_t inline_xxh64(const InlineBytes& in) {
  const uint32_t length = in.length;
  const uint64_t start = XXH_PRIME64_5 + length;

  const bool has8 = length >= 8;
  const uint64_t k1 = rotl64(in.low * XXH_PRIME64_2, 31) * XXH_PRIME64_1;
  const uint64_t stepped8 = rotl64(start ^ k1, 27) * XXH_PRIME64_1 + XXH_PRIME64_4;
  uint64_t h = has8 ? stepped8 : start;
  const uint32_t at8 = has8 ? 8 : 0;

  const bool has4 = length - at8 >= 4;
  const uint64_t word = static_cast<uint64_t>(static_cast<uint32_t>(bytes_from(in, at8)));
  const uint64_t stepped4 = rotl64(h ^ (word * XXH_PRIME64_1), 23) * XXH_PRIME64_2 + XXH_PRIME64_3;
  h = has4 ? stepped4 : h;
  const uint32_t at = at8 + (has4 ? 4 : 0);

  const uint64_t tail = bytes_from(in, at);
  const uint64_t one = rotl64(h ^ ((tail & 0xFF) * XXH_PRIME64_5), 11) * XXH_PRIME64_1;
  const uint64_t two = rotl64(one ^ (((tail >> 8) & 0xFF) * XXH_PRIME64_5), 11) * XXH_PRIME64_1;
  const uint64_t three = rotl64(two ^ (((tail >> 16) & 0xFF) * XXH_PRIME64_5), 11) * XXH_PRIME64_1;
  const uint32_t left = length - at;  // 0 to 3 bytes
  h = left == 0 ? h : (left == 1 ? one : (left == 2 ? two : three));

  h ^= h >> 33;
  h *= XXH_PRIME64_2;
  h ^= h >> 29;
  h *= XXH_PRIME64_3;
  h ^= h >> 32;
  return h;
}

// XXH3 hashes up to 16 bytes by one of four formulas chosen by the length
// (seed 0 here); all four are computed, each on the length clamped into its
// own range, and the length's own is kept.
KORVO_HASH_INLINE uint64_t inline_xxh3(const InlineBytes& in) {
  const uint8_t* secret = XXH3_kSecret;
  const uint32_t length = in.length;

  const uint32_t len1 = length < 1 ? 1 : (length > 3 ? 3 : length);
  const uint32_t first = static_cast<uint32_t>(in.low & 0xFF);
  const uint32_t middle = static_cast<uint32_t>((in.low >> (8 * (len1 >> 1))) & 0xFF);
  const uint32_t last = static_cast<uint32_t>((in.low >> (8 * (len1 - 1))) & 0xFF);
  const uint32_t combined = (first << 16) | (middle << 24) | last | (len1 << 8);
  const uint64_t flip1 = XXH_readLE32(secret) ^ XXH_readLE32(secret + 4);
  const uint64_t h1 = XXH64_avalanche(uint64_t{combined} ^ flip1);

  const uint32_t len4 = length < 4 ? 4 : (length > 8 ? 8 : length);
  const uint64_t head4 = static_cast<uint32_t>(in.low);
  const uint64_t tail4 = static_cast<uint32_t>(in.low >> (8 * (len4 - 4)));
  const uint64_t flip4 = XXH_readLE64(secret + 8) ^ XXH_readLE64(secret + 16);
  const uint64_t h4 = XXH3_rrmxmx((tail4 + (head4 << 32)) ^ flip4, len4);

  const uint32_t len9 = length > 8 ? length : 9;
  const uint64_t lo = in.low ^ (XXH_readLE64(secret + 24) ^ XXH_readLE64(secret + 32));
  const uint64_t hi =
      bytes_from(in, len9 - 8) ^ (XXH_readLE64(secret + 40) ^ XXH_readLE64(secret + 48));
  const uint64_t h9 = XXH3_avalanche(len9 + XXH_swap64(lo) + hi + XXH3_mul128_fold64(lo, hi));

  const uint64_t h0 = XXH64_avalanche(XXH_readLE64(secret + 56) ^ XXH_readLE64(secret + 64));
  uint64_t hash = keep_if(length != 0, h1, h0);
  hash = keep_if(length >= 4, h4, hash);
  return keep_if(length > 8, h9, hash);
}

// Slots listed by their position in `slots`, all short, two at a time: one
// string's hash is a chain of dependent multiplications, and a second chain
// beside it keeps the multiplier busy.
template <bool kXxh64, bool kXxh3>
void hash_listed_short_slots(const uint8_t* slots, const uint16_t* listed, size_t count,
                             uint64_t* xxh64, uint64_t* xxh3) {
  size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const size_t i = listed[k];
    const size_t j = listed[k + 1];
    const InlineBytes first = inline_bytes_at(slots + 16 * i);
    const InlineBytes second = inline_bytes_at(slots + 16 * j);
    if (kXxh64) {
      const uint64_t first_hash = inline_xxh64(first);
      const uint64_t second_hash = inline_xxh64(second);
      xxh64[i] = first_hash;
      xxh64[j] = second_hash;
    }
    if (kXxh3) {
      const uint64_t first_hash = inline_xxh3(first);
      const uint64_t second_hash = inline_xxh3(second);
      xxh3[i] = first_hash;
      xxh3[j] = second_hash;
    }
  }
  for (; k < count; ++k) {
    const size_t i = listed[k];
    const InlineBytes in = inline_bytes_at(slots + 16 * i);
    if (kXxh64) xxh64[i] = inline_xxh64(in);
    if (kXxh3) xxh3[i] = inline_xxh3(in);
  }
}

// XXH64 (seed 0) of a string of kLength bytes, from xxHash's own rounds. With
// the length fixed, every loop of the hash is unrolled and no branch depends
// on the data; a long string's length is then chosen once, by the table
// below, instead of by the several loop exits of the general function, which
// the mixed lengths of a column mispredict.
template <size_t kLength>
uint64_t xxh64_of_length(const uint8_t* bytes) {
  uint64_t h = XXH_PRIME64_5 + kLength;
  size_t at = 0;
  if constexpr (kLength >= 32) {
    uint64_t lane1 = XXH_PRIME64_1 + XXH_PRIME64_2;
    uint64_t lane2 = XXH_PRIME64_2;
    uint64_t lane3 = 0;
    uint64_t lane4 = 0 - XXH_PRIME64_1;
    for (; at + 32 <= kLength; at += 32) {
      lane1 = XXH64_round(lane1, load_u64(bytes + at));
      lane2 = XXH64_round(lane2, load_u64(bytes + at + 8));
      lane3 = XXH64_round(lane3, load_u64(bytes + at + 16));
      lane4 = XXH64_round(lane4, load_u64(bytes + at + 24));
    }
    h = rotl64(lane1, 1) + rotl64(lane2, 7) + rotl64(lane3, 12) + rotl64(lane4, 18);
    h = XXH64_mergeRound(h, lane1);
    h = XXH64_mergeRound(h, lane2);
    h = XXH64_mergeRound(h, lane3);
    h = XXH64_mergeRound(h, lane4);
    h += kLength;
  }
  for (; at + 8 <= kLength; at += 8) {
    h = rotl64(h ^ XXH64_round(0, load_u64(bytes + at)), 27) * XXH_PRIME64_1 + XXH_PRIME64_4;
  }
  if constexpr (kLength % 8 >= 4) {
    h = rotl64(h ^ (uint64_t{load_u32(bytes + at)} * XXH_PRIME64_1), 23) * XXH_PRIME64_2 +
        XXH_PRIME64_3;
    at += 4;
  }
  for (; at < kLength; ++at) h = rotl64(h ^ (bytes[at] * XXH_PRIME64_5), 11) * XXH_PRIME64_1;
  return XXH64_avalanche(h);
}

// Lengths up to this many bytes take a function of their own; longer ones,
// rarer and longer to hash, the library's.
constexpr size_t kFixedLengthXxh64Bytes = 64;
using FixedLengthXxh64 = uint64_t (*)(const uint8_t*);

template <size_t... kLengths>
constexpr std::array<FixedLengthXxh64, sizeof...(kLengths)> fixed_length_xxh64s(
    std::index_sequence<kLengths...>) {
  return {&xxh64_of_length<kLengths>...};
}

constexpr std::array<FixedLengthXxh64, kFixedLengthXxh64Bytes + 1> kXxh64ByLength =
    fixed_length_xxh64s(std::make_index_sequence<kFixedLengthXxh64Bytes + 1>{});

uint64_t long_string_xxh64(const uint8_t* bytes, uint32_t length) {
  if (length <= kFixedLengthXxh64Bytes) return kXxh64ByLength[length](bytes);
  return XXH64(bytes, length, 0);
}

// The portable kernel: the hashes each listed slot asks for, picked once per
// call.
void hash_listed_portable(const uint8_t* slots, const uint16_t* listed, size_t count,
                          uint64_t* xxh64, uint64_t* xxh3) {
  if (xxh64 != nullptr && xxh3 != nullptr) {
    hash_listed_short_slots<true, true>(slots, listed, count, xxh64, xxh3);
  } else if (xxh64 != nullptr) {
    hash_listed_short_slots<true, false>(slots, listed, count, xxh64, nullptr);
  } else if (xxh3 != nullptr) {
    hash_listed_short_slots<false, true>(slots, listed, count, nullptr, xxh3);
  }
}

constexpr ShortStringHashKernels kPortableShortStringHashes = {hash_listed_portable};

KernelTables<ShortStringHashKernels> short_string_hash_tables() {
  return {&kPortableShortStringHashes, KORVO_WIDE_TABLE(short_string_hash_kernels_avx2)};
}

// Slots are sorted into short and long ones a block at a time, without a
// branch, and only the short ones are hashed here: hashing a long slot as
// though it were short would only be thrown away.
constexpr size_t kListBlock = 256;

}  // namespace

uint64_t short_string_xxh64(const StringSlot& slot) {
  return inline_xxh64(inline_bytes_at(reinterpret_cast<const uint8_t*>(&slot)));
}

uint64_t short_string_xxh3(const StringSlot& slot) {
  return inline_xxh3(inline_bytes_at(reinterpret_cast<const uint8_t*>(&slot)));
}

const ShortStringHashKernels* short_string_hash_kernels_at(KernelLevel level) {
  return kernels_at(short_string_hash_tables(), level);
}

const ShortStringHashKernels& short_string_hash_kernels() {
  return dispatched_kernels<ShortStringHashKernels, short_string_hash_tables>();
}

size_t hash_short_slots(const ShortStringHashKernels& kernels, const uint8_t* slots, size_t count,
                        uint64_t* xxh64, uint64_t* xxh3, uint32_t first_index,
                        uint32_t* long_slots) {
  size_t longs = 0;
  uint16_t shorts[kListBlock];
  for (size_t start = 0; start < count; start += kListBlock) {
    const size_t block = count - start < kListBlock ? count - start : kListBlock;
    const uint8_t* block_slots = slots + 16 * start;
    size_t short_count = 0;
    for (size_t i = 0; i < block; ++i) {
      // The comparison is taken as a number (the borrow of a 64-bit
      // subtraction): as a condition the compiler made it a branch, which
      // the mixed lengths mispredict on every other slot.
      const uint64_t length = load_u32(block_slots + 16 * i);
      const size_t is_long = static_cast<size_t>((uint64_t{kInlineStringBytes} - length) >> 63);
      shorts[short_count] = static_cast<uint16_t>(i);
      short_count += 1 - is_long;
      long_slots[longs] = first_index + static_cast<uint32_t>(start + i);
      longs += is_long;
    }
    kernels.hash_listed(block_slots, shorts, short_count,
                        xxh64 != nullptr ? xxh64 + start : nullptr,
                        xxh3 != nullptr ? xxh3 + start : nullptr);
  }
  return longs;
}

bool hash_string_values(const StringBody& body, uint32_t first, uint32_t end, uint64_t* xxh64,
                        uint64_t* xxh3) {
  const ShortStringHashKernels& kernels = short_string_hash_kernels();
  const uint8_t* slots = reinterpret_cast<const uint8_t*>(body.slots);
  uint32_t long_slots[kKernelRun];
  // Each run starts where the last one ended: stepping by kKernelRun would
  // wrap around near UINT32_MAX and start over from the front.
  for (uint32_t run = first, run_end = first; run < end; run = run_end) {
    run_end = end - run < kKernelRun ? end : run + kKernelRun;
    const size_t at = run - first;
    const size_t longs = hash_short_slots(kernels, slots + size_t{16} * run, run_end - run,
                                          xxh64 != nullptr ? xxh64 + at : nullptr,
                                          xxh3 != nullptr ? xxh3 + at : nullptr, run, long_slots);
    if (longs == 0) continue;
    if (body.arena == nullptr) return false;
    for (size_t k = 0; k < longs; ++k) {
      const uint32_t d = long_slots[k];
      const StringSlot& slot = body.slots[d];
      const uint8_t* bytes = body.arena + string_slot_arena_offset(slot);
      if (xxh64 != nullptr) xxh64[d - first] = long_string_xxh64(bytes, slot.length);
      if (xxh3 != nullptr) xxh3[d - first] = XXH3_64bits(bytes, slot.length);
    }
  }
  return true;
}

}  // namespace korvo
