// Reading the bytes of one string slot. Short strings (12 bytes or fewer) live
// inline in their 16-byte slot; longer ones keep a 4-byte prefix and an arena
// offset there. Slots are in-memory records of the host, so their fields are
// read in host order.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace korvo
