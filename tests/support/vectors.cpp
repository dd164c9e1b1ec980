/*
 * Turns RawVector descriptions, kept in plain std containers, into BriselVector views whose
 * buffers come from brisel_malloc. build_owner copies the selection, validity, data, logical type
 * and child into a VectorOwner and points the owner's view at those copies. column_of moves that
 * owner into a shared_ptr inside a MorselColumn, and RawVector::vector keeps each owner it builds
 * in shown_ so the returned view stays valid. The shape helpers (dense_items, strings,
 * constant_of, without_payloads, array_of) fill in a RawVector, and select and nulls then reshape
 * it. The various *_null flags let a test show a null pointer while the copy is still owned and
 * freed.
 */
#include "support/vectors.h"

#include <cstring>
#include <numeric>

namespace korvo::testing {
namespace {

// A brisel_malloc block holding `size` bytes from `bytes`, for an owner to
// free; never null, also for no bytes.
void* copy_to_brisel(const void* bytes, size_t size) {
  void* block = brisel_malloc(size == 0 ? 8 : size);
  // The copy is skipped for an empty source, whose data pointer may be null.
  if (size != 0) std::memcpy(block, bytes, size);
  return block;
}

// Bytes of the arena that the body counts as capacity but nothing uses.
constexpr size_t kArenaSlack = 5;

// One block: the body, then the slots, then the arena and its slack.
void* string_block(const RawVector& raw) {
  const size_t slot_bytes = raw.slots.size() * sizeof(StringSlot);
  // With 2 slots and a 10-byte arena, the block is sizeof(StringBody) + 2 * sizeof(StringSlot) +
  // 15 bytes.
  const size_t block_size = sizeof(StringBody) + slot_bytes + raw.arena.size() + kArenaSlack;
  uint8_t* block = static_cast<uint8_t*>(brisel_malloc(block_size));
  // Zeroing makes the slack and any gaps the same bytes on every run.
  std::memset(block, 0, block_size);
  StringBody* body = reinterpret_cast<StringBody*>(block);
  StringSlot* slots = reinterpret_cast<StringSlot*>(block + sizeof(StringBody));
  uint8_t* arena = block + sizeof(StringBody) + slot_bytes;
  if (slot_bytes != 0) std::memcpy(slots, raw.slots.data(), slot_bytes);
  if (!raw.arena.empty()) std::memcpy(arena, raw.arena.data(), raw.arena.size());
  // slots_null and arena_null let a test show a missing pointer; an empty arena is also shown as
  // null.
  body->slots = raw.slots_null ? nullptr : slots;
  body->arena = raw.arena_null || raw.arena.empty() ? nullptr : arena;
  // Tests may override the counts so they differ from what is actually stored; by default they
  // match the copied slots and arena.
  body->slot_count = raw.slot_count.value_or(raw.slots.size());
  body->arena_used = raw.arena_used.value_or(raw.arena.size());
  // Capacity includes the slack, so by default it exceeds arena_used by kArenaSlack.
  body->arena_capacity = raw.arena.size() + kArenaSlack;
  body->payloads_elided = raw.payloads_elided;
  body->type = raw.type;
  return block;
}

}  // namespace

// Codes are taken by value and moved in. Flags are cleared because arbitrary codes cannot be
// assumed to be an identity or a permutation; length follows the number of codes.
RawVector& RawVector::select(std::vector<uint32_t> codes) {
  selection = std::move(codes);
  length = static_cast<uint32_t>(selection.size());
  flags = 0;
  return *this;
}

RawVector& RawVector::nulls(const std::vector<bool>& valid) {
  // The bitmap is replaced, not merged, and its size is not checked against length.
  validity = validity_bits(valid);
  return *this;
}

BriselVector RawVector::vector() const {
  // Every call builds a fresh owner; keeping it in shown_ keeps the view's buffers alive as long
  // as this RawVector, and these owners pile up with each call.
  std::shared_ptr<const VectorOwner> owner = build_owner(*this);
  shown_.push_back(owner);
  return owner->view;
}

std::unique_ptr<VectorOwner> build_owner(const RawVector& raw) {
  auto owner = std::make_unique<VectorOwner>();
  BriselVector& view = owner->view;
  view.type = raw.type;
  view.data_length = raw.data_length;
  view.length = raw.length;
  view.flags = raw.flags;
  // The selection is always copied, even when empty, and is hidden only by selection_null.
  owner->owned_selection =
      copy_to_brisel(raw.selection.data(), raw.selection.size() * sizeof(uint32_t));
  view.selection =
      raw.selection_null ? nullptr : static_cast<const uint32_t*>(owner->owned_selection);
  // With no validity bytes nothing is copied, and the view's validity is not set here.
  if (!raw.validity.empty()) {
    owner->owned_validity = copy_to_brisel(raw.validity.data(), raw.validity.size());
    view.validity = static_cast<const uint8_t*>(owner->owned_validity);
  }
  if (type_is_string(raw.type)) {
    owner->owned_data = string_block(raw);
    view.data = raw.body_null ? nullptr : owner->owned_data;
  } else {
    owner->owned_data = copy_to_brisel(raw.data.data(), raw.data.size());
    view.data = raw.data_null ? nullptr : owner->owned_data;
  }
  if (raw.logical) owner->logical_type = logical_type_intern(*raw.logical);
  // Children are built recursively, so nested arrays get one owner per level.
  if (raw.child) owner->child = build_owner(*raw.child);
  return owner;
}

MorselColumn column_of(std::unique_ptr<VectorOwner> owner) {
  MorselColumn column;
  // The view is copied before the owner is moved into the shared_ptr; reading it after the move
  // would go through a null pointer.
  column.view = owner->view;
  column.owner = std::shared_ptr<VectorOwner>(std::move(owner));
  return column;
}

MorselColumn build_column(const RawVector& raw) { return column_of(build_owner(raw)); }

// ---- Pieces -------------------------------------------------------------------

bool row_valid(const RawVector& raw, size_t row) {
  // An empty bitmap means every row is valid; row 10 reads bit 2 of byte 1.
  return raw.validity.empty() || ((raw.validity[row / 8] >> (row % 8)) & 1);
}

std::vector<uint32_t> identity_codes(size_t n) {
  std::vector<uint32_t> codes(n);
  std::iota(codes.begin(), codes.end(), 0u);
  return codes;
}

std::vector<uint8_t> validity_bits(const std::vector<bool>& valid) {
  // One bit per flag, rounded up to whole bytes: 9 flags take 2 bytes.
  std::vector<uint8_t> bits((valid.size() + 7) / 8, 0);
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bits;
}

StringSlot make_slot(const std::string& value, uint32_t arena_offset) {
  // Zero-initialized, so unused slot bytes stay zero.
  StringSlot slot{};
  slot.length = static_cast<uint32_t>(value.size());
  if (value.size() <= kInlineStringBytes) {
    std::memcpy(slot.bytes, value.data(), value.size());
  } else {
    // Long strings keep their first 4 bytes in the slot and their arena offset in bytes 8 to 11,
    // which slot_bytes reads back.
    std::memcpy(slot.bytes, value.data(), 4);
    std::memcpy(slot.bytes + 8, &arena_offset, 4);
  }
  return slot;
}

namespace {

std::string slot_bytes(const StringSlot& slot, const uint8_t* arena) {
  if (slot.length <= kInlineStringBytes) {
    return std::string(reinterpret_cast<const char*>(slot.bytes), slot.length);
  }
  uint32_t offset;
  std::memcpy(&offset, slot.bytes + 8, 4);
  return std::string(reinterpret_cast<const char*>(arena + offset), slot.length);
}

}  // namespace

std::string slot_string(const StringBody& body, const StringSlot& slot) {
  return slot_bytes(slot, body.arena);
}

std::string slot_string(const RawVector& raw, uint32_t index) {
  // Reads from the RawVector's own arena, so this needs its payloads present.
  return slot_bytes(raw.slots[index], raw.arena.data());
}

const LogicalType* interned(uint8_t kind, uint32_t dimension) {
  // Fields other than kind and dimension are left zero before interning.
  LogicalType t{};
  t.kind = kind;
  t.dimension = dimension;
  return logical_type_intern(t);
}

LogicalType logical_with_dimension(uint32_t dimension, uint8_t kind) {
  // Every field but kind and dimension is fixed, so two calls with the same arguments give equal
  // types.
  LogicalType logical{};
  logical.kind = kind;
  logical.unit = 2;
  logical.offset_minutes = -90;
  logical.precision = 18;
  logical.scale = 3;
  logical.dimension = dimension;
  return logical;
}

// ---- Shapes -------------------------------------------------------------------

namespace {

// Row i shows stored value i, for every one of `count` values.
void show_identity(RawVector* raw, size_t count) {
  raw->data_length = static_cast<uint32_t>(count);
  raw->length = raw->data_length;
  raw->selection = identity_codes(count);
  // Codes 0 to n-1 in order are both an identity and a permutation, so both flags are set.
  raw->flags = SEL_IDENTITY | SEL_PERMUTATION;
}

}  // namespace

RawVector dense_items(uint32_t type, const void* items, size_t count, size_t width) {
  RawVector raw;
  raw.type = type;
  raw.data.resize(count * width);
  // The copy is skipped for no items, so items may then be null.
  if (!raw.data.empty()) std::memcpy(raw.data.data(), items, raw.data.size());
  show_identity(&raw, count);
  return raw;
}

RawVector constant_of(RawVector one, uint32_t rows) {
  // Every row shows stored value 0; with 4 rows the selection is {0, 0, 0, 0}, and data_length
  // becomes 1.
  one.selection.assign(rows, 0);
  one.length = rows;
  one.data_length = 1;
  one.flags = 0;
  return one;
}

RawVector strings(const std::vector<std::string>& values, uint32_t type) {
  RawVector raw;
  raw.type = type;
  for (const std::string& value : values) {
    // The offset is the arena's end before this value goes in, and only long strings are appended:
    // a short string followed by a long one gives the long one offset 0.
    const uint32_t offset = static_cast<uint32_t>(raw.arena.size());
    raw.slots.push_back(make_slot(value, offset));
    if (value.size() > kInlineStringBytes)
      raw.arena.insert(raw.arena.end(), value.begin(), value.end());
  }
  show_identity(&raw, values.size());
  return raw;
}

RawVector without_payloads(RawVector raw) {
  for (StringSlot& slot : raw.slots) {
    if (slot.length > kInlineStringBytes) {
      // Only the offset is replaced, so the 4-byte prefix stays readable while the arena is
      // cleared.
      const uint32_t trap = kElidedArenaOffset;
      std::memcpy(slot.bytes + 8, &trap, 4);
    }
  }
  raw.arena.clear();
  raw.payloads_elided = 1;
  return raw;
}

namespace {

// An ARRAY vector of length + 1 offsets, its element vector still to come.
RawVector array_offsets(const std::vector<int32_t>& offsets) {
  RawVector raw;
  raw.type = BRISEL_ARRAY;
  raw.data = bytes_of(offsets);
  // n + 1 offsets give n rows: {0, 2, 5} gives two rows holding elements 0 to 1 and 2 to 4.
  show_identity(&raw, offsets.size() - 1);
  return raw;
}

}  // namespace

RawVector array_of(const std::vector<int32_t>& offsets, const RawVector& child) {
  RawVector raw = array_offsets(offsets);
  // The child is copied, so later changes to the caller's vector do not reach this array.
  raw.child = std::make_shared<RawVector>(child);
  return raw;
}

// ---- Owners and columns from plain values ---------------------------------------

namespace {

RawVector& shaped(RawVector& raw, const std::vector<uint32_t>& codes,
                  const std::vector<bool>& valid) {
  // An empty codes list keeps the identity selection, and an empty valid list adds no bitmap.
  if (!codes.empty()) raw.select(codes);
  if (!valid.empty()) raw.nulls(valid);
  return raw;
}

}  // namespace

std::unique_ptr<VectorOwner> fixed_owner(uint32_t type, const void* values, uint32_t data_length,
                                         size_t width, const std::vector<uint32_t>& codes,
                                         const std::vector<bool>& valid,
                                         const LogicalType* logical) {
  RawVector raw = dense_items(type, values, data_length, width);
  if (logical != nullptr) raw.logical = *logical;
  return build_owner(shaped(raw, codes, valid));
}

std::unique_ptr<VectorOwner> string_owner(const std::vector<std::string>& values,
                                          const std::vector<uint32_t>& codes,
                                          const std::vector<bool>& valid, bool elide,
                                          uint32_t type) {
  RawVector raw = strings(values, type);
  // Payloads are removed before the selection and nulls are applied.
  if (elide) raw = without_payloads(std::move(raw));
  return build_owner(shaped(raw, codes, valid));
}

MorselColumn string_column(const std::vector<std::string>& values,
                           const std::vector<uint32_t>& codes, const std::vector<bool>& valid,
                           bool elide) {
  return column_of(string_owner(values, codes, valid, elide));
}

std::unique_ptr<VectorOwner> array_owner(const std::vector<int32_t>& offsets,
                                         std::unique_ptr<VectorOwner> child,
                                         const std::vector<bool>& valid) {
  RawVector raw = array_offsets(offsets);
  // raw has no child here, so build_owner builds none; the caller's already built child owner is
  // then attached.
  std::unique_ptr<VectorOwner> owner = build_owner(shaped(raw, {}, valid));
  owner->child = std::move(child);
  return owner;
}

}  // namespace korvo::testing
