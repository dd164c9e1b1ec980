// Hashing string values run by run for the bloom filter and the ordering
// estimate.
#include "core/index/short_string_hashes.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/index/branch_free.h"

namespace korvo {

namespace {

uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Values hashed per call of the kernel: their long-slot list stays small.
constexpr uint32_t kKernelRun = 1024;

size_t hash_slots_baseline(const uint8_t* slots, size_t count, uint64_t* xxh64, uint64_t* xxh3,
                           uint32_t first_index, uint32_t* long_slots) {
  size_t longs = 0;
  for (size_t i = 0; i < count; ++i) {
    StringSlot slot;
    std::memcpy(&slot, slots + 16 * i, sizeof slot);
    const bool is_long = slot.length > kInlineStringBytes;
    // A long slot is hashed as an empty string, whose hashes read nothing
    // past the slot; its own are taken from the arena afterwards.
    slot.length = is_long ? 0 : slot.length;
    if (xxh64 != nullptr) xxh64[i] = short_string_xxh64(slot);
    if (xxh3 != nullptr) xxh3[i] = short_string_xxh3(slot);
    long_slots[longs] = first_index + static_cast<uint32_t>(i);
    longs += is_long ? 1 : 0;
  }
  return longs;
}

ShortStringHashKernel chosen_kernel() {
  static const ShortStringHashKernel kernel = [] {
    ShortStringHashKernel avx512 = short_string_hash_kernel_avx512();
    return avx512 != nullptr ? avx512 : short_string_hash_kernel_baseline();
  }();
  return kernel;
}

}  // namespace

// A string of 12 bytes or fewer takes at most one 8-byte step, one 4-byte
// step and three 1-byte steps of XXH64. Each step is computed always and kept
// or not by its condition, so the unpredictable lengths of a column's strings
// cost no mispredicted branches.
uint64_t short_string_xxh64(const StringSlot& slot) {
  // The slot's twelve bytes and four zeros, so that every step reads inside.
  uint8_t bytes[16] = {0};
  std::memcpy(bytes, slot.bytes, kInlineStringBytes);
  const uint32_t length = slot.length;
  uint64_t h = XXH_PRIME64_5 + length;

  const bool has8 = length >= 8;
  uint64_t k1 = load_u64(bytes) * XXH_PRIME64_2;
  k1 = rotl64(k1, 31) * XXH_PRIME64_1;
  h = keep_if(has8, rotl64(h ^ k1, 27) * XXH_PRIME64_1 + XXH_PRIME64_4, h);
  uint32_t at = has8 ? 8 : 0;

  const bool has4 = length - at >= 4;
  const uint64_t word = static_cast<uint64_t>(load_u32(bytes + at)) * XXH_PRIME64_1;
  h = keep_if(has4, rotl64(h ^ word, 23) * XXH_PRIME64_2 + XXH_PRIME64_3, h);
  at += has4 ? 4 : 0;

  for (uint32_t i = 0; i < 3; ++i) {
    const uint64_t stepped = rotl64(h ^ (bytes[at + i] * XXH_PRIME64_5), 11) * XXH_PRIME64_1;
    h = keep_if(at + i < length, stepped, h);
  }
  h ^= h >> 33;
  h *= XXH_PRIME64_2;
  h ^= h >> 29;
  h *= XXH_PRIME64_3;
  h ^= h >> 32;
  return h;
}

// XXH3 hashes up to 16 bytes by one of four formulas chosen by the length;
// all four are computed here, each on lengths clamped into its own range so
// that it reads inside a zero-padded copy of the slot's bytes, and the
// length's own is kept.
uint64_t short_string_xxh3(const StringSlot& slot) {
  uint8_t bytes[16] = {0};
  std::memcpy(bytes, slot.bytes, kInlineStringBytes);
  const size_t length = slot.length;
  const size_t long_length = length > 8 ? length : 9;
  const size_t mid_length = length < 4 ? 4 : (length > 8 ? 8 : length);
  const size_t short_length = length < 1 ? 1 : (length > 3 ? 3 : length);
  const uint64_t h9 = XXH3_len_9to16_64b(bytes, long_length, XXH3_kSecret, 0);
  const uint64_t h4 = XXH3_len_4to8_64b(bytes, mid_length, XXH3_kSecret, 0);
  const uint64_t h1 = XXH3_len_1to3_64b(bytes, short_length, XXH3_kSecret, 0);
  const uint64_t h0 =
      XXH64_avalanche(XXH_readLE64(XXH3_kSecret + 56) ^ XXH_readLE64(XXH3_kSecret + 64));
  uint64_t hash = keep_if(length != 0, h1, h0);
  hash = keep_if(length >= 4, h4, hash);
  return keep_if(length > 8, h9, hash);
}

ShortStringHashKernel short_string_hash_kernel_baseline() { return hash_slots_baseline; }

bool hash_string_values(const StringBody& body, uint32_t first, uint32_t end, uint64_t* xxh64,
                        uint64_t* xxh3) {
  const ShortStringHashKernel kernel = chosen_kernel();
  static const LongStringHashKernel long_kernel = long_string_hash_kernel_avx512();
  const uint8_t* slots = reinterpret_cast<const uint8_t*>(body.slots);
  uint32_t long_slots[kKernelRun];
  // Each run starts where the last one ended: stepping by kKernelRun would
  // wrap around near UINT32_MAX and start over from the front.
  for (uint32_t run = first, run_end = first; run < end; run = run_end) {
    run_end = end - run < kKernelRun ? end : run + kKernelRun;
    const size_t at = run - first;
    const size_t longs =
        kernel(slots + size_t{16} * run, run_end - run, xxh64 != nullptr ? xxh64 + at : nullptr,
               xxh3 != nullptr ? xxh3 + at : nullptr, run, long_slots);
    if (longs == 0) continue;
    if (body.arena == nullptr) return false;
    // The long kernel leaves the strings it does not take at the front of
    // the list, which it has read past by then.
    const size_t left = long_kernel != nullptr ? long_kernel(slots, body.arena, long_slots, longs,
                                                             first, xxh64, xxh3, long_slots)
                                               : longs;
    for (size_t k = 0; k < left; ++k) {
      const uint32_t d = long_slots[k];
      const StringSlot& slot = body.slots[d];
      const uint8_t* bytes = body.arena + string_slot_arena_offset(slot);
      if (xxh64 != nullptr) xxh64[d - first] = XXH64(bytes, slot.length, 0);
      if (xxh3 != nullptr) xxh3[d - first] = XXH3_64bits(bytes, slot.length);
    }
  }
  return true;
}

}  // namespace korvo
