#include "reader/string_sections.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/encoding/checksum.h"
#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/vector/column_block.h"
#include "korvo/format.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

constexpr size_t kSlotBytes = sizeof(StringSlot);

uint32_t slot_length(const uint8_t* slots, uint64_t i) { return load_u32(slots + i * kSlotBytes); }
uint32_t slot_arena_offset(const uint8_t* slots, uint64_t i) {
  return load_u32(slots + i * kSlotBytes + 12);
}

// With payloads elided every long slot carries the trap offset.
Status check_elided_slots(const std::string& name, const uint8_t* slots, uint64_t slot_count) {
  for (uint64_t i = 0; i < slot_count; ++i) {
    if (slot_length(slots, i) <= kInlineStringBytes) continue;
    const uint32_t offset = slot_arena_offset(slots, i);
    if (offset != kElidedArenaOffset) {
      return reader_error(Malformed,
                          "column '%s': payloads_elided is set "
                          "but slot %llu carries arena offset %u instead of the elided trap value",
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

// The slot section, found and measured against slot_count on the directory's
// size; then the descriptor's data_length against slot_count, which comes
// after the slots have been read.
Status find_slots(SectionReader& sections, const ColumnNode& column, Section** found) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  KORVO_RETURN_IF_ERROR(sections.find(SectionKind::SLOTS, found));
  Section& slots = **found;
  if (!slots.found()) {
    return reader_error(Malformed, "column '%s' is string-typed but has no slot section",
                        name.c_str());
  }
  uint64_t required = 0;
  const bool fits = slot_bytes_for(d.slot_count, &required);
  const uint64_t plain_bytes = slots.plain_bytes();
  Status sized;
  if (!fits || plain_bytes != required) {
    sized = reader_error(
        Malformed, "column '%s': slot section is %llu bytes but %llu slots require %llu",
        name.c_str(), static_cast<ull>(plain_bytes), static_cast<ull>(d.slot_count),
        static_cast<ull>(fits ? required : UINT64_MAX));
  }
  KORVO_RETURN_IF_ERROR(sections.measure(slots, DecodeShape{}, sized));
  if (d.slot_count < d.data_length) {
    return sections.refuse(
        reader_error(Malformed, "column '%s': data_length %u exceeds slot count %llu", name.c_str(),
                     d.data_length, static_cast<ull>(d.slot_count)));
  }
  return Status();
}

// The arena section (when there is one), measured against arena_used.
Status find_arena(SectionReader& sections, const ColumnNode& column, Section** found) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  KORVO_RETURN_IF_ERROR(sections.find(SectionKind::ARENA, found));
  Section& arena = **found;
  if (arena.found()) {
    const uint64_t plain_bytes = arena.plain_bytes();
    Status sized;
    if (plain_bytes != d.arena_used) {
      sized =
          reader_error(Malformed, "column '%s': arena section is %llu bytes but arena_used is %llu",
                       name.c_str(), static_cast<ull>(plain_bytes), static_cast<ull>(d.arena_used));
    }
    return sections.measure(arena, DecodeShape{}, sized);
  }
  if (d.arena_used != 0) {
    return sections.refuse(
        reader_error(Malformed, "column '%s': arena_used is %llu but there is no arena section",
                     name.c_str(), static_cast<ull>(d.arena_used)));
  }
  return Status();
}

// The arena size that every long slot must end within: the arena section's
// size, 0 without one.
uint64_t span_limit(const Section& arena) { return arena.found() ? arena.plain_bytes() : 0; }

// Whether a long slot of the pieces seen so far ends past `arena_bytes`.
struct SpanScan {
  uint64_t arena_bytes = 0;
  bool past = false;
};

// Pieces start on slot boundaries (kInspectedPiece is a multiple of the slot
// size, and the slot section holds whole slots).
void scan_piece_spans(const uint8_t* piece, size_t bytes, void* context) {
  static_assert(kInspectedPiece % kSlotBytes == 0, "pieces hold whole slots");
  auto* scan = static_cast<SpanScan*>(context);
  if (scan->past) return;
  const uint64_t count = bytes / kSlotBytes;
  scan->past = slots_reach_past_arena(piece, count, scan->arena_bytes);
}

// Every long slot, of all slot_count (not only the first data_length), ends
// inside the arena.
Status check_slot_spans(const std::string& name, const uint8_t* slots, uint64_t slot_count,
                        uint64_t arena_size) {
  // The search for the failing slot starts at the first block that holds one.
  for (uint64_t i = first_block_past_arena(slots, slot_count, arena_size); i < slot_count; ++i) {
    const uint32_t length = slot_length(slots, i);
    if (length <= kInlineStringBytes) continue;
    const uint32_t offset = slot_arena_offset(slots, i);
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    if (end > arena_size) {
      return reader_error(
          Malformed,
          "column '%s': slot %llu spans arena bytes [%u, %llu) but only %llu are present",
          name.c_str(), static_cast<ull>(i), offset, static_cast<ull>(end),
          static_cast<ull>(arena_size));
    }
  }
  return Status();
}

// What the decoded slots and arena must satisfy together. `spans_inside`:
// every long slot was already seen, during the copy of the slots, to end
// inside the arena, so the span rule holds without another pass.
Status check_arena_use(const ColumnNode& column, const Section& arena, const uint8_t* slots,
                       bool spans_inside) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  if (arena.found() && d.payloads_elided != 0) {
    return reader_error(Malformed,
                        "column '%s': payloads_elided is set but the file carries %llu arena bytes",
                        name.c_str(), static_cast<ull>(arena.plain_bytes()));
  }
  if (!arena.found() && d.payloads_elided != 0)
    return check_elided_slots(name, slots, d.slot_count);
  if (spans_inside) return Status();
  return check_slot_spans(name, slots, d.slot_count, span_limit(arena));
}

struct BlockFree {
  void operator()(uint8_t* block) const { brisel_free(block); }
};

}  // namespace

// The slots and the arena are decoded straight into their place in the body's
// block: one pass over each, hashed as it is copied.
Status build_string_body(SectionReader& sections, const ColumnNode& column, uint8_t* validity,
                         void** body) {
  const ColumnDescriptor& d = column.descriptor;
  // The block below is sized from both sections' declared plain sizes, which
  // their measurement has proved their stored bytes can decode to.
  Section* found_slots = nullptr;
  KORVO_RETURN_IF_ERROR(find_slots(sections, column, &found_slots));
  Section* found_arena = nullptr;
  KORVO_RETURN_IF_ERROR(find_arena(sections, column, &found_arena));
  Section& slots = *found_slots;
  Section& arena = *found_arena;

  // One block: the record, the slots (room for one when there are none), the
  // arena. Both sizes are section sizes bounded by their stored bytes.
  const uint64_t slot_room = slots.plain_bytes() == 0 ? kSlotBytes : slots.plain_bytes();
  const uint64_t arena_room = arena.found() ? arena.plain_bytes() : 0;
  const uint64_t block_size = sizeof(StringBody) + slot_room + arena_room;
  std::unique_ptr<uint8_t, BlockFree> block;
  if (slot_room <= SIZE_MAX / 2 && arena_room <= SIZE_MAX / 2 - slot_room - sizeof(StringBody)) {
    block.reset(static_cast<uint8_t*>(allocate_column_block(block_size)));
  }
  if (block == nullptr) {
    return sections.refuse(reader_error(OutOfMemory, "failed to allocate %zu string bytes",
                                        static_cast<size_t>(block_size)));
  }
  uint8_t* slot_bytes = block.get() + sizeof(StringBody);
  uint8_t* arena_bytes = slot_bytes + slot_room;
  // Slots and arena are decoded over whole; only the room for the one slot of
  // a body without slots needs zeroing (the record is written below).
  std::vector<uint8_t> empty;  // the decoding of an empty section
  // The span rule is judged on each piece of plain slots as it is copied; it
  // is reported in its own place below.
  SpanScan scan;
  scan.arena_bytes = span_limit(arena);
  bool scanned = false;
  if (slots.plain_bytes() == 0) {
    std::memset(slot_bytes, 0, kSlotBytes);
    KORVO_RETURN_IF_ERROR(sections.decode_to_bytes(slots, &empty));
  } else {
    const PieceInspector inspector{scan_piece_spans, &scan};
    KORVO_RETURN_IF_ERROR(sections.decode_into(slots, slot_bytes, &inspector, &scanned));
  }
  if (arena.found()) {
    if (arena.plain_bytes() == 0) {
      KORVO_RETURN_IF_ERROR(sections.decode_to_bytes(arena, &empty));
    } else {
      KORVO_RETURN_IF_ERROR(sections.decode_into(arena, arena_bytes));
    }
  }
  KORVO_RETURN_IF_ERROR(check_arena_use(column, arena, slot_bytes, scanned && !scan.past));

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
  std::memcpy(block.get(), &record, sizeof record);
  *body = block.release();
  return Status();
}

}  // namespace korvo
