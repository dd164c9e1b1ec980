// Column statistics: null count, minimum and maximum ordinal, 128-bit sum.
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// What one pass over the non-null rows gathers.
struct RowScan {
  OrdinalRange range;
  __int128 sum = 0;
};

template <typename T>
T load_item(const void* values, uint32_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(values) + size_t{index} * sizeof(T), sizeof value);
  return value;
}

// The row pass for a plain numeric type, with the ordinal and the summand of
// the item type inlined; `ordinal_of` maps the item to its ordinal.
template <typename T, typename OrdinalOf>
void scan_numeric_rows(const BriselVector& vector, bool want_range, bool want_sum, RowScan* scan,
                       OrdinalOf ordinal_of) {
  const uint32_t* selection = vector.selection;
  const uint8_t* validity = vector.validity;
  const void* data = vector.data;
  int64_t min = INT64_MAX;
  int64_t max = INT64_MIN;
  bool found = false;
  __int128 sum = 0;
  for (uint32_t row = 0; row < vector.length; ++row) {
    if (!row_is_valid(validity, row)) continue;
    T value = load_item<T>(data, selection[row]);
    if (want_range) {
      int64_t ordinal = ordinal_of(value);
      min = ordinal < min ? ordinal : min;
      max = ordinal > max ? ordinal : max;
      found = true;
    }
    if constexpr (std::is_integral_v<T>) {
      if (want_sum) sum += value;
    }
  }
  if (found) {
    scan->range.found = true;
    scan->range.min = min;
    scan->range.max = max;
  }
  scan->sum = sum;
}

// Every other type keeping a range (intervals, booleans, strings): ordinals
// one row at a time, stopping at the first value without one.
void scan_rows_generic(const BriselVector& vector, const LogicalType* logical, RowScan* scan) {
  for (uint32_t row = 0; row < vector.length && !scan->range.missing; ++row) {
    if (!row_is_valid(vector.validity, row)) continue;
    int64_t ordinal = 0;
    bool exists = column_ordinal_at(vector, logical, vector.selection[row], &ordinal);
    scan->range.add(exists, ordinal);
  }
}

int64_t ordinal_of_double(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

void scan_rows(const BriselVector& vector, const LogicalType* logical, bool want_range,
               bool want_sum, RowScan* scan) {
  auto same = [](auto v) { return static_cast<int64_t>(v); };
  switch (vector.type) {
    case 1: return scan_numeric_rows<int8_t>(vector, want_range, want_sum, scan, same);
    case 2: return scan_numeric_rows<int16_t>(vector, want_range, want_sum, scan, same);
    case 3: case 30: case 41:
      return scan_numeric_rows<int32_t>(vector, want_range, want_sum, scan, same);
    case 4: case 5: case 40: case 42:
      return scan_numeric_rows<int64_t>(vector, want_range, want_sum, scan, same);
    case 104: return scan_numeric_rows<uint8_t>(vector, want_range, want_sum, scan, same);
    case 105: return scan_numeric_rows<uint16_t>(vector, want_range, want_sum, scan, same);
    case 106: return scan_numeric_rows<uint32_t>(vector, want_range, want_sum, scan, same);
    case 107:
      return scan_numeric_rows<uint64_t>(vector, want_range, want_sum, scan, [](uint64_t v) {
        return static_cast<int64_t>(v ^ (1ull << 63));
      });
    case 20:
      return scan_numeric_rows<float>(vector, want_range, want_sum, scan, [](float v) {
        return ordinal_of_double(static_cast<double>(v));
      });
    case 21: return scan_numeric_rows<double>(vector, want_range, want_sum, scan, ordinal_of_double);
    default:
      if (want_range) scan_rows_generic(vector, logical, scan);
      return;
  }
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

  RowScan scan;
  scan_rows(vector, logical, scan_range, keeps_sum, &scan);
  if (scan_range) store_range(scan.range, out);
  if (keeps_sum) {
    unsigned __int128 bits = static_cast<unsigned __int128>(scan.sum);
    out->sum_low = static_cast<uint64_t>(bits);
    out->sum_high = static_cast<int64_t>(static_cast<uint64_t>(bits >> 64));
    out->flags |= HAS_SUM;
  }
  return Status();
}

}  // namespace korvo
