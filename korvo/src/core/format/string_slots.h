// Reading the bytes of one string slot. Short strings (12 bytes or fewer) live
// inline in their 16-byte slot; longer ones keep a 4-byte prefix and an arena
// offset there. Slots are in-memory records of the host, so their fields are
// read in host order.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/format/little_endian.h"
#include "korvo/brisel.h"

namespace korvo {

// Arena offset of a long string (bytes 12-15 of the slot).
inline uint32_t string_slot_arena_offset(const StringSlot& slot) {
  uint32_t offset;
  std::memcpy(&offset, slot.bytes + 8, sizeof offset);
  return offset;
}

// First byte of the string that a slot describes: its inline bytes when short,
// its bytes in the arena when long. Null for a long string of a body without an
// arena. The caller guarantees that a long string lies inside the arena.
inline const uint8_t* string_slot_bytes(const StringBody& body, const StringSlot& slot) {
  if (slot.length <= kInlineStringBytes) return slot.bytes;
  if (body.arena == nullptr) return nullptr;
  return body.arena + string_slot_arena_offset(slot);
}

// True when one of the `count` slots at `slots` (16 bytes each: u32 length,
// then the inline bytes or the prefix and the u32 arena offset at byte 12) is
// long and ends past `arena_bytes`. No branch per slot: short and long
// strings alternate unpredictably. Below a 4 GiB arena the judgement runs in
// 32-bit lanes, four slots at a time.
bool slots_reach_past_arena(const uint8_t* slots, uint64_t count, uint64_t arena_bytes);

// The first block of 4096 slots, of `count`, holding a long slot that ends
// past `arena_bytes`: callers look for the exact slot from there on. `count`
// when there is none.
uint64_t first_block_past_arena(const uint8_t* slots, uint64_t count, uint64_t arena_bytes);

}  // namespace korvo
