// Column statistics: null count, minimum and maximum ordinal, 128-bit sum.
#include <cstdint>
#include <cstring>

#include "korvo/statistics.h"

namespace korvo {

namespace {

constexpr uint8_t kCarriedFlagLow = 0x10;
constexpr uint8_t kCarriedFlagHigh = 0x20;

bool row_is_valid(const uint8_t* validity, uint32_t row) {
  return validity == nullptr || ((validity[row / 8] >> (row % 8)) & 1) != 0;
}

// Clear bits among the first `length` bits of the bitmap, a byte at a time.
uint64_t count_null_rows(const BriselVector& vector) {
  if (vector.type == BRISEL_NULL) return vector.length;
  if (vector.validity == nullptr) return 0;
  uint64_t valid = 0;
  uint32_t full_bytes = vector.length / 8;
  for (uint32_t i = 0; i < full_bytes; ++i) valid += __builtin_popcount(vector.validity[i]);
  uint32_t tail_bits = vector.length % 8;
  if (tail_bits != 0) {
    uint8_t mask = static_cast<uint8_t>((1u << tail_bits) - 1);
    valid += __builtin_popcount(vector.validity[full_bytes] & mask);
  }
  return vector.length - valid;
}

uint32_t carried_flags(uint8_t vector_flags) {
  if ((vector_flags & kCarriedFlagLow) == 0) return 0;
  return (vector_flags & kCarriedFlagHigh) ? 0x30 : 0x10;
}

// The stored value widened to 128 bits, for the types that keep a sum.
__int128 summand_at(const void* values, BriselType type, uint32_t index) {
  const uint8_t* base = static_cast<const uint8_t*>(values);
  switch (type) {
    case 1: { int8_t v; std::memcpy(&v, base + size_t{index}, 1); return v; }
    case 2: { int16_t v; std::memcpy(&v, base + 2 * size_t{index}, 2); return v; }
    case 3: { int32_t v; std::memcpy(&v, base + 4 * size_t{index}, 4); return v; }
    case 4: case 5: { int64_t v; std::memcpy(&v, base + 8 * size_t{index}, 8); return v; }
    case 104: return base[index];
    case 105: { uint16_t v; std::memcpy(&v, base + 2 * size_t{index}, 2); return v; }
    case 106: { uint32_t v; std::memcpy(&v, base + 4 * size_t{index}, 4); return v; }
    case 107: { uint64_t v; std::memcpy(&v, base + 8 * size_t{index}, 8); return v; }
    default: return 0;
  }
}

struct OrdinalRange {
  bool found = false;
  bool missing = false;  // some value had no ordinal: the column gets no range
  int64_t min = 0;
  int64_t max = 0;

  void add(bool exists, int64_t ordinal) {
    if (!exists) {
      missing = true;
      return;
    }
    if (!found) {
      min = max = ordinal;
      found = true;
    } else if (ordinal < min) {
      min = ordinal;
    } else if (ordinal > max) {
      max = ordinal;
    }
  }
  bool usable() const { return found && !missing; }
};

// The range over every distinct sorted value, not just the first and last: the
// value order puts +0.0 before -0.0 and sign-set NaNs last, while their
// ordinals are -1 and below -infinity, so the ends of the sorted list need not
// carry the extreme ordinals. A scan of the distinct values matches a row scan.
OrdinalRange range_of_sorted_values(const void* sorted_values, BriselType type, uint32_t count) {
  OrdinalRange range;
  for (uint32_t i = 0; i < count && !range.missing; ++i) {
    int64_t ordinal = 0;
    bool exists = value_ordinal_at(sorted_values, type, i, &ordinal);
    range.add(exists, ordinal);
  }
  return range;
}

void store_range(const OrdinalRange& range, ColumnStatistics* out) {
  if (!range.usable()) return;
  out->min_ordinal = range.min;
  out->max_ordinal = range.max;
  out->flags |= HAS_MIN | HAS_MAX;
}

}  // namespace

Status compute_statistics(const BriselVector& vector, const LogicalType* logical,
                          const std::string& /*name*/, ColumnStatistics* out,
                          const void* sorted_values, uint32_t sorted_count) {
  *out = ColumnStatistics{};
  out->null_count = count_null_rows(vector);
  out->flags = HAS_NULL_COUNT | carried_flags(vector.flags);

  bool keeps_range = type_has_min_max(vector.type);
  bool keeps_sum = type_has_sum(vector.type);
  if (!keeps_range && !keeps_sum) return Status();

  bool range_from_sorted = keeps_range && sorted_values != nullptr && sorted_count > 0;
  if (range_from_sorted) {
    store_range(range_of_sorted_values(sorted_values, vector.type, sorted_count), out);
  }
  bool scan_range = keeps_range && !range_from_sorted;

  if (!scan_range && !keeps_sum) return Status();

  OrdinalRange range;
  __int128 sum = 0;
  for (uint32_t row = 0; row < vector.length; ++row) {
    if (!row_is_valid(vector.validity, row)) continue;
    uint32_t index = vector.selection[row];
    if (scan_range && !range.missing) {
      int64_t ordinal = 0;
      bool exists = column_ordinal_at(vector, logical, index, &ordinal);
      range.add(exists, ordinal);
    }
    if (keeps_sum) sum += summand_at(vector.data, vector.type, index);
  }
  if (scan_range) store_range(range, out);
  if (keeps_sum) {
    unsigned __int128 bits = static_cast<unsigned __int128>(sum);
    out->sum_low = static_cast<uint64_t>(bits);
    out->sum_high = static_cast<int64_t>(static_cast<uint64_t>(bits >> 64));
    out->flags |= HAS_SUM;
  }
  return Status();
}

}  // namespace korvo
