// The ordinal of a string value, shared by the statistics pass and the
// bloom filter's hashing pass, which takes the ranges of a dense column's
// chunks while it has their strings at hand.
#pragma once

#include <cstdint>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "korvo/brisel.h"

namespace korvo {

// Its first eight bytes big-endian, the bytes past its end masked off,
// halved (the rule of value_ordinal_at). Eight bytes are always readable: a
// short string has its slot's twelve, a long one at least thirteen in the
// arena, which the caller guarantees is there.
// The bytes' address is chosen through a mask, not a branch: short and long
// strings alternate unpredictably.
inline int64_t string_ordinal(const StringBody& body, const StringSlot& slot) {
  const uintptr_t inline_at = reinterpret_cast<uintptr_t>(slot.bytes);
  const uintptr_t arena_at =
      reinterpret_cast<uintptr_t>(body.arena) + string_slot_arena_offset(slot);
  const uintptr_t is_long = 0 - static_cast<uintptr_t>(slot.length > kInlineStringBytes);
  const uint8_t* bytes =
      reinterpret_cast<const uint8_t*>((arena_at & is_long) | (inline_at & ~is_long));
  const uint64_t key = __builtin_bswap64(load_u64(bytes));
  const uint32_t take = slot.length < 8 ? slot.length : 8;
  const uint64_t keep = take == 0 ? 0 : ~uint64_t{0} << (8 * (8 - take) & 63);
  return static_cast<int64_t>((key & keep) >> 1);
}

}  // namespace korvo
