// Small owned columns for the core tests: fixed-width or string values, an
// optional dictionary selection and an optional validity bitmap, viewed as a
// BriselVector.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {
namespace testing {

// Owns every buffer a test column needs. vector() returns a view whose pointers point into these
// members, so the view is usable only while the TestColumn lives and its buffers are not
// reassigned.
struct TestColumn {
  BriselType type = 0;
  std::vector<uint8_t> data;  // fixed-width items, back to back
  std::vector<StringSlot> slots;
  std::vector<uint8_t> arena;
  std::unique_ptr<StringBody> body;
  std::vector<uint32_t> selection;
  std::vector<uint8_t> validity;  // empty: every row valid
  uint32_t data_length = 0;
  // Selection flags; the builders set both identity and permutation for their identity codes.
  uint8_t flags = 0;

  // Rows show stored values through `codes` instead of the identity.
  TestColumn& select(std::vector<uint32_t> codes) {
    selection = std::move(codes);
    // Arbitrary codes are neither an identity nor a permutation, so both flags are dropped, while
    // data_length still counts the stored values.
    flags = 0;
    return *this;
  }
  // valid[i] false makes row i null.
  TestColumn& nulls(const std::vector<bool>& valid) {
    // Uses one bit per row, low bit first, rounded up to whole bytes: 10 rows take 2 bytes, and
    // row 9 is bit 1 of byte 1.
    validity.assign((valid.size() + 7) / 8, 0);
    for (size_t i = 0; i < valid.size(); ++i) {
      if (valid[i]) validity[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return *this;
  }

  BriselVector vector() const {
    BriselVector v{};
    // String types point data at the StringBody, and fixed-width types point it at the raw item
    // bytes.
    v.data = type_is_string(type) ? static_cast<const void*>(body.get())
                                  : static_cast<const void*>(data.data());
    v.selection = selection.data();
    v.data_length = data_length;
    // The row count comes from the selection and the stored value count from data_length; the two
    // differ once select() is given a different number of codes.
    v.length = static_cast<uint32_t>(selection.size());
    v.validity = validity.empty() ? nullptr : validity.data();
    v.type = type;
    v.flags = flags;
    return v;
  }
};

inline std::vector<uint32_t> identity_codes(size_t n) {
  std::vector<uint32_t> codes(n);
  for (size_t i = 0; i < n; ++i) codes[i] = static_cast<uint32_t>(i);
  return codes;
}

// A column of raw items of `width` bytes each, identity selection.
inline TestColumn raw_column(BriselType type, const void* items, size_t count, size_t width) {
  TestColumn column;
  column.type = type;
  const uint8_t* bytes = static_cast<const uint8_t*>(items);
  column.data.assign(bytes, bytes + count * width);
  // An empty column still gets one byte, so data.data() points at an allocation while data_length
  // stays 0.
  if (column.data.empty()) column.data.resize(1);
  column.data_length = static_cast<uint32_t>(count);
  column.selection = identity_codes(count);
  column.flags = SEL_IDENTITY | SEL_PERMUTATION;
  return column;
}

template <typename T>
TestColumn fixed_column(BriselType type, const std::vector<T>& values) {
  return raw_column(type, values.data(), values.size(), sizeof(T));
}

inline StringSlot make_slot(const std::string& s, uint32_t arena_offset) {
  StringSlot slot{};
  slot.length = static_cast<uint32_t>(s.size());
  // Strings up to kInlineStringBytes are stored whole in the slot. Longer strings keep their first
  // 4 bytes there and their arena offset at bytes 8 to 11.
  if (s.size() <= kInlineStringBytes) {
    std::memcpy(slot.bytes, s.data(), s.size());
  } else {
    std::memcpy(slot.bytes, s.data(), 4);
    std::memcpy(slot.bytes + 8, &arena_offset, 4);
  }
  return slot;
}

inline TestColumn string_column(const std::vector<std::string>& values, BriselType type = 60) {
  TestColumn column;
  column.type = type;
  for (const std::string& s : values) {
    // The offset is the arena's size before this string is added, and inline strings add nothing
    // to the arena.
    column.slots.push_back(make_slot(s, static_cast<uint32_t>(column.arena.size())));
    if (s.size() > kInlineStringBytes) column.arena.insert(column.arena.end(), s.begin(), s.end());
  }
  column.body = std::make_unique<StringBody>();
  *column.body = StringBody{};
  column.body->slots = column.slots.data();
  column.body->arena = column.arena.empty() ? nullptr : column.arena.data();
  column.body->slot_count = column.slots.size();
  column.body->arena_used = column.arena.size();
  // Capacity equals use, so the arena has no spare room.
  column.body->arena_capacity = column.arena.size();
  column.body->type = type;
  column.data_length = static_cast<uint32_t>(values.size());
  column.selection = identity_codes(values.size());
  column.flags = SEL_IDENTITY | SEL_PERMUTATION;
  return column;
}

// The bytes of string slot i of a body.
inline std::string slot_string(const StringBody& body, const StringSlot& slot) {
  if (slot.length <= kInlineStringBytes) {
    return std::string(reinterpret_cast<const char*>(slot.bytes), slot.length);
  }
  // Reads the offset that make_slot stored at bytes 8 to 11, copying it out so the slot's bytes
  // need no alignment.
  uint32_t offset;
  std::memcpy(&offset, slot.bytes + 8, 4);
  return std::string(reinterpret_cast<const char*>(body.arena + offset), slot.length);
}

}  // namespace testing
}  // namespace korvo
