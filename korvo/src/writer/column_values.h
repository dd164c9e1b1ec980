// The stored values that a column's required sections are written from: the
// vector's own, or, when read acceleration ordered the column, its sorted
// distinct values and one code per row in their place.
#pragma once

#include <cstdint>
#include <memory>

#include "korvo/brisel.h"
#include "korvo/format.h"

namespace korvo {

class BloomHashes;

struct ColumnValues {
  // Fixed-width values, bool bits or ARRAY offsets (unused for strings and
  // the null type).
  const void* data = nullptr;
  const uint32_t* selection = nullptr;  // one code per row
  uint32_t data_length = 0;
  uint8_t vector_flags = 0;
  uint8_t value_order = to_underlying(ValueOrder::UNORDERED);

  // String types: the slots and arena that are written, and the descriptor's
  // string fields.
  const StringSlot* slots = nullptr;
  const uint8_t* arena = nullptr;
  uint64_t slot_count = 0;
  uint64_t arena_used = 0;
  uint64_t arena_capacity = 0;
  uint8_t payloads_elided = 0;
  // True once the slots above have passed the string checks (or were built
  // by ordering, which only produces sound slots).
  bool strings_checked = false;

  // The DATA section may be delta-coded (sorted distinct integer values).
  bool try_delta = false;

  // Keeps replacement buffers alive until the column is written.
  std::shared_ptr<void> storage;

  // The bloom filter's hashes of the vector's own stored values as far as
  // ordering took them (null when it took none); read acceleration hashes
  // the rest.
  std::shared_ptr<BloomHashes> bloom_hashes;
};

}  // namespace korvo
