#include "reader/string_sections.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "korvo/format.h"
#include "reader/huge_pages.h"
#include "reader/reader_status.h"
#include "reader/section_decoding.h"

namespace korvo {

namespace {

using ull = unsigned long long;

constexpr size_t kSlotBytes = sizeof(StringSlot);

uint32_t slot_length(const uint8_t* slots, uint64_t i) { return load_u32(slots + i * kSlotBytes); }
uint32_t slot_arena_offset(const uint8_t* slots, uint64_t i) { return load_u32(slots + i * kSlotBytes + 12); }

// Every long slot, of all slot_count (not only the first data_length), ends
// inside the arena.
Status check_slot_spans(const std::string& name, const std::vector<uint8_t>& slots, uint64_t slot_count,
                        uint64_t arena_size) {
  for (uint64_t i = 0; i < slot_count; ++i) {
    const uint32_t length = slot_length(slots.data(), i);
    if (length <= kInlineStringBytes) continue;
    const uint32_t offset = slot_arena_offset(slots.data(), i);
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    if (end > arena_size) {
      return KORVO_READER_ERROR(Malformed, "column '%s': slot %llu spans arena bytes [%u, %llu) but only %llu are present",
                                name.c_str(), static_cast<ull>(i), offset, static_cast<ull>(end),
                                static_cast<ull>(arena_size));
    }
  }
  return Status();
}

// With payloads elided every long slot carries the trap offset.
Status check_elided_slots(const std::string& name, const std::vector<uint8_t>& slots, uint64_t slot_count) {
  for (uint64_t i = 0; i < slot_count; ++i) {
    if (slot_length(slots.data(), i) <= kInlineStringBytes) continue;
    const uint32_t offset = slot_arena_offset(slots.data(), i);
    if (offset != kElidedArenaOffset) {
      return KORVO_READER_ERROR(
          Malformed, "column '%s': payloads_elided is set but slot %llu carries arena offset %u instead of the elided trap value",
          name.c_str(), static_cast<ull>(i), offset);
    }
  }
  return Status();
}

// 16 * slot_count, or false when the product does not fit in 64 bits (such a
// count never matches a section's size).
bool slot_bytes_for(uint64_t slot_count, uint64_t* bytes) {
  if (slot_count > UINT64_MAX / kSlotBytes) return false;
  *bytes = slot_count * kSlotBytes;
  return true;
}

Status read_slots(const RowGroupContext& context, const ParsedColumnDescriptor& column,
                  std::vector<uint8_t>* slots) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  SectionRef ref;
  KORVO_RETURN_IF_ERROR(find_section(context, column, name, to_underlying(SectionKind::SLOTS), &ref));
  if (!ref.found) return KORVO_READER_ERROR(Malformed, "column '%s' is string-typed but has no slot section", name.c_str());
  // Measured on the directory's size, before the slots are decoded.
  uint64_t required = 0;
  const bool fits = slot_bytes_for(d.slot_count, &required);
  if (!fits || ref.plain_bytes != required) {
    return KORVO_READER_ERROR(Malformed, "column '%s': slot section is %llu bytes but %llu slots require %llu",
                              name.c_str(), static_cast<ull>(ref.plain_bytes), static_cast<ull>(d.slot_count),
                              static_cast<ull>(fits ? required : UINT64_MAX));
  }
  KORVO_RETURN_IF_ERROR(decode_section_to_bytes(ref, name, slots));
  if (d.slot_count < d.data_length) {
    return KORVO_READER_ERROR(Malformed, "column '%s': data_length %u exceeds slot count %llu", name.c_str(),
                              d.data_length, static_cast<ull>(d.slot_count));
  }
  return Status();
}

Status read_arena(const RowGroupContext& context, const ParsedColumnDescriptor& column,
                  const std::vector<uint8_t>& slots, std::vector<uint8_t>* arena) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  SectionRef ref;
  KORVO_RETURN_IF_ERROR(find_section(context, column, name, to_underlying(SectionKind::ARENA), &ref));
  if (ref.found) {
    // Measured on the directory's size, before the arena is decoded.
    if (ref.plain_bytes != d.arena_used) {
      return KORVO_READER_ERROR(Malformed, "column '%s': arena section is %llu bytes but arena_used is %llu",
                                name.c_str(), static_cast<ull>(ref.plain_bytes), static_cast<ull>(d.arena_used));
    }
    KORVO_RETURN_IF_ERROR(decode_section_to_bytes(ref, name, arena));
    if (d.payloads_elided != 0) {
      return KORVO_READER_ERROR(Malformed, "column '%s': payloads_elided is set but the file carries %llu arena bytes",
                                name.c_str(), static_cast<ull>(arena->size()));
    }
    return check_slot_spans(name, slots, d.slot_count, arena->size());
  }
  if (d.arena_used != 0) {
    return KORVO_READER_ERROR(Malformed, "column '%s': arena_used is %llu but there is no arena section",
                              name.c_str(), static_cast<ull>(d.arena_used));
  }
  if (d.payloads_elided != 0) return check_elided_slots(name, slots, d.slot_count);
  return check_slot_spans(name, slots, d.slot_count, 0);
}

}  // namespace

Status build_string_body(const RowGroupContext& context, const ParsedColumnDescriptor& column,
                         uint8_t* validity, void** body) {
  const ColumnDescriptor& d = column.descriptor;
  std::vector<uint8_t> slots;
  std::vector<uint8_t> arena;
  KORVO_RETURN_IF_ERROR(read_slots(context, column, &slots));
  KORVO_RETURN_IF_ERROR(read_arena(context, column, slots, &arena));

  // One block: the record, the slots (room for one when there are none), the arena.
  const size_t slot_room = slots.empty() ? kSlotBytes : slots.size();
  const size_t block_size = sizeof(StringBody) + slot_room + arena.size();
  uint8_t* block = static_cast<uint8_t*>(brisel_malloc(block_size));
  if (block == nullptr) return KORVO_READER_ERROR(OutOfMemory, "failed to allocate %zu string bytes", block_size);
  prefer_huge_pages(block, block_size);
  uint8_t* slot_bytes = block + sizeof(StringBody);
  uint8_t* arena_bytes = slot_bytes + slot_room;
  // Slots and arena are copied over whole; only the room for the one slot of
  // a body without slots needs zeroing (the record is written below).
  if (slots.empty()) {
    std::memset(slot_bytes, 0, slot_room);
  } else {
    std::memcpy(slot_bytes, slots.data(), slots.size());
  }
  if (!arena.empty()) std::memcpy(arena_bytes, arena.data(), arena.size());

  StringBody record;
  std::memset(&record, 0, sizeof record);  // padding included
  record.slots = reinterpret_cast<StringSlot*>(slot_bytes);
  record.arena = d.arena_used != 0 ? arena_bytes : nullptr;
  record.slot_count = d.slot_count;
  record.arena_used = d.arena_used;
  record.arena_capacity = d.arena_used;
  record.validity = validity;
  record.reserved = 0;
  record.payloads_elided = d.payloads_elided;
  record.type = d.type;
  std::memcpy(block, &record, sizeof record);
  *body = block;
  return Status();
}

}  // namespace korvo
