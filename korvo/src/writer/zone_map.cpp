#include "writer/zone_map.h"

#include <cstring>
#include <limits>

#include "core/little_endian.h"
#include "korvo/format.h"
#include "korvo/statistics.h"

namespace korvo {

namespace {

constexpr int64_t kEmptyChunkMin = std::numeric_limits<int64_t>::max();
constexpr int64_t kEmptyChunkMax = std::numeric_limits<int64_t>::min();

bool row_is_valid(const uint8_t* validity, uint32_t row) {
  return validity == nullptr || ((validity[row / 8] >> (row % 8)) & 1) != 0;
}

// Rows [first, end) of chunk c; `end` computed in 64 bits before it is
// clamped to the column's length.
struct ChunkRows {
  uint32_t first = 0;
  uint32_t end = 0;
};

ChunkRows chunk_rows(uint64_t chunk, uint32_t length) {
  const uint64_t first = chunk * kZoneMapChunkRows;
  const uint64_t end = first + kZoneMapChunkRows;
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(end < length ? end : length)};
}

// Chunk c's record in the blob, after the 8-byte header.
void store_chunk(uint8_t* blob, uint64_t c, int64_t min, int64_t max) {
  uint8_t* at = blob + kZoneMapHeaderBytes + kZoneMapChunkBytes * c;
  store_i64(at, min);
  store_i64(at + 8, max);
}

template <typename T>
T load_item(const void* values, uint32_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(values) + size_t{index} * sizeof(T), sizeof value);
  return value;
}

int64_t double_ordinal(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

// The chunk loop with the item type's ordinal inlined: the plain numeric types
// are most of the columns that get a zone map, and one call per row through
// column_ordinal_at would cost more than the rest of the pass.
template <typename T, typename OrdinalOf>
void fill_numeric_chunks(const BriselVector& vector, uint64_t chunk_count, OrdinalOf ordinal_of,
                         uint8_t* blob) {
  const void* data = vector.data;
  const uint32_t* selection = vector.selection;
  const uint8_t* validity = vector.validity;
  for (uint64_t c = 0; c < chunk_count; ++c) {
    const ChunkRows rows = chunk_rows(c, vector.length);
    int64_t min = kEmptyChunkMin;
    int64_t max = kEmptyChunkMax;
    // Without a bitmap every row counts, and the loop has no branch.
    if (validity == nullptr) {
      for (uint32_t row = rows.first; row < rows.end; ++row) {
        const int64_t ordinal = ordinal_of(load_item<T>(data, selection[row]));
        min = ordinal < min ? ordinal : min;
        max = ordinal > max ? ordinal : max;
      }
    } else {
      for (uint32_t row = rows.first; row < rows.end; ++row) {
        if (!row_is_valid(validity, row)) continue;
        const int64_t ordinal = ordinal_of(load_item<T>(data, selection[row]));
        min = ordinal < min ? ordinal : min;
        max = ordinal > max ? ordinal : max;
      }
    }
    store_chunk(blob, c, min, max);
  }
}

// Every other type that keeps a range (intervals, booleans, strings), one
// ordinal at a time; false at the first value without one.
bool fill_generic_chunks(const BriselVector& vector, const LogicalType* logical, uint64_t chunk_count,
                         uint8_t* blob) {
  for (uint64_t c = 0; c < chunk_count; ++c) {
    const ChunkRows rows = chunk_rows(c, vector.length);
    int64_t min = kEmptyChunkMin;
    int64_t max = kEmptyChunkMax;
    for (uint32_t row = rows.first; row < rows.end; ++row) {
      if (!row_is_valid(vector.validity, row)) continue;
      int64_t ordinal = 0;
      if (!column_ordinal_at(vector, logical, vector.selection[row], &ordinal)) return false;
      min = ordinal < min ? ordinal : min;
      max = ordinal > max ? ordinal : max;
    }
    store_chunk(blob, c, min, max);
  }
  return true;
}

bool fill_chunks(const BriselVector& vector, const LogicalType* logical, uint64_t chunk_count,
                 uint8_t* blob) {
  auto same = [](auto v) { return static_cast<int64_t>(v); };
  switch (vector.type) {
    case 1: fill_numeric_chunks<int8_t>(vector, chunk_count, same, blob); return true;
    case 2: fill_numeric_chunks<int16_t>(vector, chunk_count, same, blob); return true;
    case 3: case 30: case 41: fill_numeric_chunks<int32_t>(vector, chunk_count, same, blob); return true;
    case 4: case 5: case 40: case 42:
      fill_numeric_chunks<int64_t>(vector, chunk_count, same, blob);
      return true;
    case 104: fill_numeric_chunks<uint8_t>(vector, chunk_count, same, blob); return true;
    case 105: fill_numeric_chunks<uint16_t>(vector, chunk_count, same, blob); return true;
    case 106: fill_numeric_chunks<uint32_t>(vector, chunk_count, same, blob); return true;
    case 107:
      fill_numeric_chunks<uint64_t>(vector, chunk_count,
                                    [](uint64_t v) { return static_cast<int64_t>(v ^ (1ull << 63)); }, blob);
      return true;
    case 20:
      fill_numeric_chunks<float>(vector, chunk_count,
                                 [](float v) { return double_ordinal(static_cast<double>(v)); }, blob);
      return true;
    case 21: fill_numeric_chunks<double>(vector, chunk_count, double_ordinal, blob); return true;
    default: return fill_generic_chunks(vector, logical, chunk_count, blob);
  }
}

}  // namespace

uint64_t zone_map_chunk_count(uint32_t length) {
  return (static_cast<uint64_t>(length) + kZoneMapChunkRows - 1) / kZoneMapChunkRows;
}

bool build_zone_map(const BriselVector& vector, const LogicalType* logical, std::vector<uint8_t>* blob) {
  if (!type_has_min_max(vector.type)) return false;
  const uint64_t chunk_count = zone_map_chunk_count(vector.length);
  // One allocation of the final size; every byte is written below.
  std::vector<uint8_t> bytes(static_cast<size_t>(kZoneMapHeaderBytes + kZoneMapChunkBytes * chunk_count));
  store_u32(bytes.data(), kZoneMapChunkRows);
  store_u32(bytes.data() + 4, static_cast<uint32_t>(chunk_count));  // at most 2^19 for a 32-bit length
  if (!fill_chunks(vector, logical, chunk_count, bytes.data())) return false;
  blob->swap(bytes);
  return true;
}

}  // namespace korvo
