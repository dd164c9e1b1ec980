// Vectors for the tests. A RawVector gives every field of a vector and its
// owner raw, so that tests can also build vectors that break the model's
// rules; build_owner is the one place that turns it into an owner, with the
// data, selection and validity in brisel_malloc blocks that the owner frees,
// as the reader hands its vectors out. The builders below make the usual
// shapes: dense, dictionary, constant, strings (with or without their long
// payloads) and arrays.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvo/brisel.h"

namespace korvo::testing {

struct RawVector {
  uint32_t type = BRISEL_INT64;
  std::vector<uint8_t> data;
  bool data_null = false;  // a null data pointer whatever `data` holds
  uint32_t data_length = 0;
  std::vector<uint32_t> selection;
  bool selection_null = false;
  uint32_t length = 0;
  std::vector<uint8_t> validity;  // empty: no bitmap
  uint8_t flags = 0;
  std::optional<LogicalType> logical;
  // String types: the body.
  bool body_null = false;
  std::vector<StringSlot> slots;
  bool slots_null = false;
  std::vector<uint8_t> arena;
  bool arena_null = false;
  std::optional<uint64_t> slot_count;  // default: slots.size()
  std::optional<uint64_t> arena_used;  // default: arena.size()
  uint8_t payloads_elided = 0;
  // ARRAY: the element vector.
  std::shared_ptr<RawVector> child;

  // Rows show stored values through `codes` instead of the identity.
  RawVector& select(std::vector<uint32_t> codes);
  // valid[i] false makes row i null.
  RawVector& nulls(const std::vector<bool>& valid);
  // The vector as its owner shows it. Each call builds a fresh owner from the
  // fields as they are now; every owner lives as long as this RawVector.
  BriselVector vector() const;

 private:
  mutable std::vector<std::shared_ptr<const VectorOwner>> shown_;
};

std::unique_ptr<VectorOwner> build_owner(const RawVector& raw);
MorselColumn build_column(const RawVector& raw);
MorselColumn column_of(std::unique_ptr<VectorOwner> owner);

// ---- Pieces -------------------------------------------------------------------

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Row `row` of `raw` is valid: no bitmap, or its bit set.
bool row_valid(const RawVector& raw, size_t row);
std::vector<uint32_t> identity_codes(size_t n);
// One bit per row, set for a valid row.
std::vector<uint8_t> validity_bits(const std::vector<bool>& valid);
StringSlot make_slot(const std::string& value, uint32_t arena_offset);
// The bytes of a slot, its arena in `body`.
std::string slot_string(const StringBody& body, const StringSlot& slot);
// The bytes of stored string `index` of a string RawVector.
std::string slot_string(const RawVector& raw, uint32_t index);
// The interned descriptor of `kind` (and `dimension`), every other field 0.
const LogicalType* interned(uint8_t kind, uint32_t dimension = 0);
LogicalType logical_with_dimension(uint32_t dimension, uint8_t kind = 1);

// ---- Shapes -------------------------------------------------------------------

// `count` items of `width` bytes each, identity selection, as
// brisel_vector_from_dense makes it.
RawVector dense_items(uint32_t type, const void* items, size_t count, size_t width);

template <typename T>
RawVector dense(uint32_t type, const std::vector<T>& values) {
  return dense_items(type, values.data(), values.size(), sizeof(T));
}

inline RawVector dense_i64(const std::vector<int64_t>& values) {
  return dense(BRISEL_INT64, values);
}

// Stored values plus one code per row, as brisel_vector_from_dict makes it.
template <typename T>
RawVector dictionary(uint32_t type, const std::vector<T>& values,
                     const std::vector<uint32_t>& codes) {
  RawVector raw = dense(type, values);
  raw.select(codes);
  return raw;
}

// Every one of `rows` rows shows the single stored value of `one`.
RawVector constant_of(RawVector one, uint32_t rows);

// A dense string vector: short strings inline, longer ones in the arena.
RawVector strings(const std::vector<std::string>& values, uint32_t type = BRISEL_STRING);

// `raw`'s long strings with their payloads left out: their slots carry the
// trap offset and the arena is empty.
RawVector without_payloads(RawVector raw);

// An ARRAY vector: length + 1 offsets into `child`.
RawVector array_of(const std::vector<int32_t>& offsets, const RawVector& child);

// ---- Owners and columns from plain values ---------------------------------------

// No codes: the identity selection; otherwise a dictionary over the values.
// No `valid`: no bitmap.
std::unique_ptr<VectorOwner> fixed_owner(uint32_t type, const void* values, uint32_t data_length,
                                         size_t width, const std::vector<uint32_t>& codes = {},
                                         const std::vector<bool>& valid = {},
                                         const LogicalType* logical = nullptr);

template <typename T>
MorselColumn fixed_column(uint32_t type, const std::vector<T>& values,
                          const std::vector<uint32_t>& codes = {},
                          const std::vector<bool>& valid = {},
                          const LogicalType* logical = nullptr) {
  return column_of(fixed_owner(type, values.data(), static_cast<uint32_t>(values.size()), sizeof(T),
                               codes, valid, logical));
}

// `elide` leaves the long strings' payloads out.
std::unique_ptr<VectorOwner> string_owner(const std::vector<std::string>& values,
                                          const std::vector<uint32_t>& codes = {},
                                          const std::vector<bool>& valid = {}, bool elide = false,
                                          uint32_t type = BRISEL_STRING);

MorselColumn string_column(const std::vector<std::string>& values,
                           const std::vector<uint32_t>& codes = {},
                           const std::vector<bool>& valid = {}, bool elide = false);

// An ARRAY column over `child`: rows = offsets.size() - 1.
std::unique_ptr<VectorOwner> array_owner(const std::vector<int32_t>& offsets,
                                         std::unique_ptr<VectorOwner> child,
                                         const std::vector<bool>& valid = {});

}  // namespace korvo::testing
