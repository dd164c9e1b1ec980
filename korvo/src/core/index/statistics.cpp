// Column statistics: null count, minimum and maximum ordinal, 128-bit sum.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/format/type_table.h"
#include "core/index/chunk_statistics.h"
#include "core/index/statistics.h"
#include "core/index/string_ordinal.h"
#include "core/index/tally_kernels.h"

namespace korvo {

namespace {

constexpr uint8_t kCarriedFlagLow = 0x10;
constexpr uint8_t kCarriedFlagHigh = 0x20;

bool row_is_valid(const uint8_t* validity, uint32_t row) {
  return validity == nullptr || ((validity[row / 8] >> (row % 8)) & 1) != 0;
}

// Set bits of a word by the bit trick rather than __builtin_popcount, which
// without a POPCNT target becomes a library call per use; the build targets
// processors without the instruction.
uint64_t set_bits(uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555ull;
  word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (word * 0x0101010101010101ull) >> 56;
}

// Clear bits among the first `length` bits of the bitmap, eight bytes at a time.
uint64_t count_null_rows(const BriselVector& vector) {
  if (vector.type == BRISEL_NULL) return vector.length;
  if (vector.validity == nullptr) return 0;
  uint64_t valid = 0;
  const uint32_t full_bytes = vector.length / 8;
  uint32_t i = 0;
  for (; full_bytes - i >= 8; i += 8) valid += set_bits(load_u64(vector.validity + i));
  for (; i < full_bytes; ++i) valid += set_bits(vector.validity[i]);
  const uint32_t tail_bits = vector.length % 8;
  if (tail_bits != 0) {
    const uint8_t mask = static_cast<uint8_t>((1u << tail_bits) - 1);
    valid += set_bits(vector.validity[full_bytes] & mask);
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

// What one pass over the rows gathers for the whole column.
struct RowScan {
  OrdinalRange range;
  __int128 sum = 0;
};

template <typename T>
T load_item(const void* values, uint32_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(values) + size_t{index} * sizeof(T),
              sizeof value);
  return value;
}

// Without a branch on the sign: the signs of a float column's values are as
// unpredictable as the values, and a branch per row costs more than the rest
// of the row's work.
int64_t ordinal_of_double(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits ^ ((bits >> 63) & INT64_MAX);
}

// The sum of one chunk's rows. Items of up to 32 bits add into one i64 (a
// chunk of 8192 rows cannot overflow it). A 64-bit item is split into its
// upper 32 bits (signed for a signed type) and its lower 32 bits, each added
// into an i64 of its own: two plain adds per row instead of a 128-bit add,
// and the exact sum is upper * 2^32 + lower at the end of the chunk.
template <typename T, bool kWide = (sizeof(T) > 4)>
struct ChunkSum {
  int64_t total = 0;
  void add(T value) { total += static_cast<int64_t>(value); }
  // `times` adds of the value; times is at most a chunk's rows.
  void add_times(T value, uint32_t times) { total += static_cast<int64_t>(value) * times; }
  void merge(const ChunkSum& other) { total += other.total; }
  __int128 value() const { return total; }
};

template <typename T>
struct ChunkSum<T, true> {
  int64_t upper = 0;
  int64_t lower = 0;
  void add(T value) {
    upper += static_cast<int64_t>(value >> 32);
    lower += static_cast<int64_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  }
  void add_times(T value, uint32_t times) {
    upper += static_cast<int64_t>(value >> 32) * times;
    lower += static_cast<int64_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu) * times;
  }
  void merge(const ChunkSum& other) {
    upper += other.upper;
    lower += other.lower;
  }
  __int128 value() const { return static_cast<__int128>(upper) * (__int128{1} << 32) + lower; }
};

// The running minimum and maximum ordinal and the sum of some rows. No valid
// row leaves {INT64_MAX, INT64_MIN}, the zone map's empty-chunk record, so a
// range was found exactly when min <= max.
template <typename T>
struct Tally {
  int64_t min = INT64_MAX;
  int64_t max = INT64_MIN;
  ChunkSum<T> sum;

  void merge(const Tally& other) {
    min = other.min < min ? other.min : min;
    max = other.max > max ? other.max : max;
    sum.merge(other.sum);
  }
};

bool validity_bit(const uint8_t* validity, uint32_t row) {
  return ((validity[row >> 3] >> (row & 7)) & 1) != 0;
}

// One row into a tally; `valid` false adds nothing, without a branch.
template <bool kRange, bool kSum, typename T, typename OrdinalOf>
void tally_row(Tally<T>& tally, T value, bool valid, OrdinalOf ordinal_of) {
  if constexpr (kRange) {
    const int64_t ordinal = ordinal_of(value);
    const int64_t low = valid ? ordinal : INT64_MAX;
    const int64_t high = valid ? ordinal : INT64_MIN;
    tally.min = low < tally.min ? low : tally.min;
    tally.max = high > tally.max ? high : tally.max;
  }
  if constexpr (kSum && std::is_integral_v<T>) tally.sum.add(valid ? value : T{0});
}

// Rows [first, end), every one read (its code is in range); `index_of` maps a
// row to its data index and `valid_at` says whether it counts. Independent
// tallies side by side, so the rows' minimum, maximum and sum chains overlap;
// two for 64-bit items with a sum, whose tallies take four registers each.
template <bool kRange, bool kSum, typename T, typename IndexOf, typename ValidAt,
          typename OrdinalOf>
Tally<T> tally_every_row(const void* data, uint32_t first, uint32_t end, IndexOf index_of,
                         ValidAt valid_at, OrdinalOf ordinal_of) {
  constexpr uint32_t kLanes = kSum && sizeof(T) > 4 ? 2 : 4;
  Tally<T> lane[4];
  uint32_t row = first;
  for (; end - row >= kLanes; row += kLanes) {
    for (uint32_t k = 0; k < kLanes; ++k) {
      tally_row<kRange, kSum>(lane[k], load_item<T>(data, index_of(row + k)), valid_at(row + k),
                              ordinal_of);
    }
  }
  for (; row < end; ++row)
    tally_row<kRange, kSum>(lane[0], load_item<T>(data, index_of(row)), valid_at(row), ordinal_of);
  lane[0].merge(lane[1]);
  lane[2].merge(lane[3]);
  lane[0].merge(lane[2]);
  return lane[0];
}

// Stored values few enough that tally_counted_codes counts a chunk's codes.
constexpr uint32_t kCountedValues = 256;

// Rows [first, end) of a column of at most kCountedValues stored values whose
// every code is in range (an ordered column): each row adds its validity to
// its code's count, then each value counted is tallied once, its sum weighted
// by its count. The same minimum, maximum and exact sum as a tally of every
// row, for one increment per row. Two count tables, for alternate rows, keep
// a run of equal codes from making every increment wait for the previous
// one. The code is masked so that no code, whatever the caller vouched for,
// reaches outside the tables.
template <bool kRange, bool kSum, typename T, typename ValidAt, typename OrdinalOf>
Tally<T> tally_counted_codes(const BriselVector& vector, uint32_t first, uint32_t end,
                             ValidAt valid_at, OrdinalOf ordinal_of) {
  uint32_t counts[2][kCountedValues] = {};
  const uint32_t* selection = vector.selection;
  constexpr uint32_t kMask = kCountedValues - 1;
  uint32_t row = first;
  for (; end - row >= 2; row += 2) {
    counts[0][selection[row] & kMask] += valid_at(row);
    counts[1][selection[row + 1] & kMask] += valid_at(row + 1);
  }
  if (row < end) counts[0][selection[row] & kMask] += valid_at(row);
  Tally<T> tally;
  for (uint32_t d = 0; d < vector.data_length; ++d) {
    const uint32_t count = counts[0][d] + counts[1][d];
    if (count == 0) continue;
    const T value = load_item<T>(vector.data, d);
    tally_row<kRange, false>(tally, value, true, ordinal_of);
    if constexpr (kSum && std::is_integral_v<T>) tally.sum.add_times(value, count);
  }
  return tally;
}

// Rows [first, end) of a chunk, read according to what is known of the codes.
template <bool kRange, bool kSum, typename T, typename OrdinalOf>
Tally<T> tally_chunk(const BriselVector& vector, RowCodes codes, uint32_t first, uint32_t end,
                     OrdinalOf ordinal_of) {
  const void* data = vector.data;
  const uint32_t* selection = vector.selection;
  const uint8_t* validity = vector.validity;
  auto same_row = [](uint32_t row) { return row; };
  auto selected = [selection](uint32_t row) { return selection[row]; };
  auto always = [](uint32_t) { return true; };
  auto valid_bit = [validity](uint32_t row) { return validity_bit(validity, row); };
  if (codes == RowCodes::IN_RANGE && vector.data_length <= kCountedValues) {
    if (validity == nullptr)
      return tally_counted_codes<kRange, kSum, T>(vector, first, end, always, ordinal_of);
    return tally_counted_codes<kRange, kSum, T>(vector, first, end, valid_bit, ordinal_of);
  }
  if (validity == nullptr) {
    if (codes == RowCodes::IDENTITY)
      return tally_every_row<kRange, kSum, T>(data, first, end, same_row, always, ordinal_of);
    return tally_every_row<kRange, kSum, T>(data, first, end, selected, always, ordinal_of);
  }
  if (codes == RowCodes::IDENTITY)
    return tally_every_row<kRange, kSum, T>(data, first, end, same_row, valid_bit, ordinal_of);
  if (codes == RowCodes::IN_RANGE)
    return tally_every_row<kRange, kSum, T>(data, first, end, selected, valid_bit, ordinal_of);
  // A null row's code may point anywhere: it is not read.
  Tally<T> tally;
  for (uint32_t row = first; row < end; ++row) {
    if (!validity_bit(validity, row)) continue;
    tally_row<kRange, kSum>(tally, load_item<T>(data, selection[row]), true, ordinal_of);
  }
  return tally;
}

// Rows [c * 8192, ...) of chunk c, the last one possibly short.
uint32_t chunk_end(uint64_t chunk, uint32_t length) {
  const uint64_t end = (chunk + 1) * kZoneMapChunkRows;
  return static_cast<uint32_t>(end < length ? end : length);
}

// Tells the caller's hook of each chunk once, in order, before the pass reads
// it; `finish` tells it of the chunks the pass did not read.
class ChunkVisits {
 public:
  ChunkVisits(ChunkHook* hook, uint32_t length) : hook_(hook), length_(length) {}

  void reach(uint64_t chunk) {
    if (hook_ == nullptr) return;
    for (; next_ <= chunk && next_ * kZoneMapChunkRows < length_; ++next_) {
      hook_->before_chunk(static_cast<uint32_t>(next_ * kZoneMapChunkRows),
                          chunk_end(next_, length_));
    }
  }
  void finish() { reach(UINT64_MAX / kZoneMapChunkRows); }
  // The hook's range of a reached chunk's strings, when it has one.
  bool known_string_range(uint64_t chunk, int64_t* min, int64_t* max) const {
    return hook_ != nullptr && hook_->string_range_of_chunk(chunk, min, max);
  }

 private:
  ChunkHook* hook_;
  uint32_t length_;
  uint64_t next_ = 0;
};

void store_zone_record(uint8_t* records, uint64_t chunk, int64_t min, int64_t max) {
  uint8_t* at = records + kZoneMapChunkBytes * chunk;
  const uint64_t low = static_cast<uint64_t>(min);
  const uint64_t high = static_cast<uint64_t>(max);
  for (int i = 0; i < 8; ++i) {
    at[i] = static_cast<uint8_t>(low >> (8 * i));
    at[8 + i] = static_cast<uint8_t>(high >> (8 * i));
  }
}

// The column's range and sum, gathered chunk by chunk: each chunk's zone
// record is stored as it comes and its figures fold into the column's.
class ChunkFolding {
 public:
  explicit ChunkFolding(uint8_t* zone_records) : zone_records_(zone_records) {}

  void add(uint64_t chunk, int64_t min, int64_t max, __int128 sum) {
    if (zone_records_ != nullptr) store_zone_record(zone_records_, chunk, min, max);
    min_ = min < min_ ? min : min_;
    max_ = max > max_ ? max : max_;
    sum_ += sum;
  }

  void finish(bool want_range, RowScan* scan) const {
    if (want_range && min_ <= max_) {
      scan->range.found = true;
      scan->range.min = min_;
      scan->range.max = max_;
    }
    scan->sum = sum_;
  }

 private:
  uint8_t* zone_records_;
  int64_t min_ = INT64_MAX;
  int64_t max_ = INT64_MIN;
  __int128 sum_ = 0;
};

// The pass for a plain numeric type, chunk by chunk, with the item type's
// ordinal and summand inlined.
template <bool kRange, bool kSum, typename T, typename OrdinalOf>
void scan_numeric_chunks(const BriselVector& vector, RowCodes codes, uint8_t* zone_records,
                         ChunkVisits* visits, RowScan* scan, OrdinalOf ordinal_of) {
  ChunkFolding folding(zone_records);
  for (uint64_t c = 0; c * kZoneMapChunkRows < vector.length; ++c) {
    const uint32_t first = static_cast<uint32_t>(c * kZoneMapChunkRows);
    visits->reach(c);
    const Tally<T> chunk =
        tally_chunk<kRange, kSum, T>(vector, codes, first, chunk_end(c, vector.length), ordinal_of);
    folding.add(c, chunk.min, chunk.max, chunk.sum.value());
  }
  folding.finish(kRange, scan);
}

static_assert(kZoneMapChunkRows <= kLargestDenseTally, "a chunk is one kernel call");

// The pass for a plain numeric type whose rows are its stored values in
// order: each chunk's values and validity bytes go to the vector kernel (a
// chunk starts on a multiple of 8192 rows, so on a validity byte).
void scan_dense_chunks(const BriselVector& vector, ItemKind kind, bool want_range, bool want_sum,
                       uint8_t* zone_records, ChunkVisits* visits, RowScan* scan) {
  const TallyKernels& kernel = tally_kernels();
  const size_t width = type_info(vector.type).width;
  const uint8_t* values = static_cast<const uint8_t*>(vector.data);
  ChunkFolding folding(zone_records);
  for (uint64_t c = 0; c * kZoneMapChunkRows < vector.length; ++c) {
    const uint32_t first = static_cast<uint32_t>(c * kZoneMapChunkRows);
    visits->reach(c);
    const uint8_t* validity = vector.validity != nullptr ? vector.validity + first / 8 : nullptr;
    const DenseTally chunk = kernel.tally(kind, want_range, want_sum, values + first * width,
                                          validity, chunk_end(c, vector.length) - first);
    folding.add(c, chunk.min, chunk.max, chunk.sum);
  }
  folding.finish(want_range, scan);
}

template <typename T, typename OrdinalOf>
void scan_numeric(const BriselVector& vector, RowCodes codes, bool want_range, bool want_sum,
                  uint8_t* zone_records, ChunkVisits* visits, RowScan* scan, OrdinalOf ordinal_of) {
  if (want_range && want_sum) {
    return scan_numeric_chunks<true, true, T>(vector, codes, zone_records, visits, scan,
                                              ordinal_of);
  }
  if (want_range)
    return scan_numeric_chunks<true, false, T>(vector, codes, zone_records, visits, scan,
                                               ordinal_of);
  if (want_sum)
    return scan_numeric_chunks<false, true, T>(vector, codes, zone_records, visits, scan,
                                               ordinal_of);
}

// Every other type keeping a range (intervals, booleans, strings): ordinals
// one valid row at a time, chunk by chunk, stopping at the first value
// without one.
void scan_generic_chunks(const BriselVector& vector, const LogicalType* logical,
                         uint8_t* zone_records, ChunkVisits* visits, RowScan* scan) {
  for (uint64_t c = 0; c * kZoneMapChunkRows < vector.length; ++c) {
    visits->reach(c);
    int64_t min = INT64_MAX;
    int64_t max = INT64_MIN;
    const uint32_t end = chunk_end(c, vector.length);
    for (uint32_t row = static_cast<uint32_t>(c * kZoneMapChunkRows); row < end; ++row) {
      if (!row_is_valid(vector.validity, row)) continue;
      int64_t ordinal = 0;
      const bool exists = column_ordinal_at(vector, logical, vector.selection[row], &ordinal);
      scan->range.add(exists, ordinal);
      if (!exists) return;
      min = ordinal < min ? ordinal : min;
      max = ordinal > max ? ordinal : max;
    }
    if (zone_records != nullptr) store_zone_record(zone_records, c, min, max);
  }
}

// Strings with their payloads present, read without the per-row dispatch of
// the generic scan. A long string of a body without an arena has no
// ordinal: as in the generic scan, the column then gets no range.
void scan_string_chunks(const BriselVector& vector, uint8_t* zone_records, ChunkVisits* visits,
                        RowScan* scan) {
  const StringBody& body = *static_cast<const StringBody*>(vector.data);
  const uint32_t* selection = vector.selection;
  const uint8_t* validity = vector.validity;
  int64_t column_min = INT64_MAX;
  int64_t column_max = INT64_MIN;
  for (uint64_t c = 0; c * kZoneMapChunkRows < vector.length; ++c) {
    visits->reach(c);
    int64_t min = INT64_MAX;
    int64_t max = INT64_MIN;
    const uint32_t end = chunk_end(c, vector.length);
    const bool known = visits->known_string_range(c, &min, &max);
    for (uint32_t row = static_cast<uint32_t>(c * kZoneMapChunkRows); !known && row < end; ++row) {
      if (!row_is_valid(validity, row)) continue;
      const StringSlot& slot = body.slots[selection[row]];
      if (body.arena == nullptr && slot.length > kInlineStringBytes) {
        scan->range.missing = true;
        return;
      }
      const int64_t ordinal = string_ordinal(body, slot);
      min = ordinal < min ? ordinal : min;
      max = ordinal > max ? ordinal : max;
    }
    if (zone_records != nullptr) store_zone_record(zone_records, c, min, max);
    column_min = min < column_min ? min : column_min;
    column_max = max > column_max ? max : column_max;
  }
  if (column_min <= column_max) {
    scan->range.found = true;
    scan->range.min = column_min;
    scan->range.max = column_max;
  }
}

bool string_payloads_present(const BriselVector& vector) {
  if (!type_is_string(vector.type)) return false;
  const StringBody* body = static_cast<const StringBody*>(vector.data);
  return body != nullptr && !body->payloads_elided;
}

void scan_rows(const BriselVector& vector, const LogicalType* logical, RowCodes codes,
               bool want_range, bool want_sum, uint8_t* zone_records, ChunkVisits* visits,
               RowScan* scan) {
  auto same = [](auto v) { return static_cast<int64_t>(v); };
  // Scans the values as items of the type of `item`, mapped to ordinals by `ordinal`.
  auto scan_as = [&](auto item, auto ordinal) {
    scan_numeric<decltype(item)>(vector, codes, want_range, want_sum, zone_records, visits, scan,
                                 ordinal);
  };
  const ItemKind kind = type_item_kind(vector.type);
  if (codes == RowCodes::IDENTITY && tally_kernel_takes(kind)) {
    return scan_dense_chunks(vector, kind, want_range, want_sum, zone_records, visits, scan);
  }
  switch (kind) {
    case ItemKind::INT8:
      return scan_as(int8_t{}, same);
    case ItemKind::INT16:
      return scan_as(int16_t{}, same);
    case ItemKind::INT32:
      return scan_as(int32_t{}, same);
    case ItemKind::INT64:
      return scan_as(int64_t{}, same);
    case ItemKind::UINT8:
      return scan_as(uint8_t{}, same);
    case ItemKind::UINT16:
      return scan_as(uint16_t{}, same);
    case ItemKind::UINT32:
      return scan_as(uint32_t{}, same);
    case ItemKind::UINT64:
      return scan_as(uint64_t{}, [](uint64_t v) { return static_cast<int64_t>(v ^ (1ull << 63)); });
    case ItemKind::FLOAT32:
      return scan_as(float{}, [](float v) { return ordinal_of_double(static_cast<double>(v)); });
    case ItemKind::FLOAT64:
      return scan_as(double{}, ordinal_of_double);
    default:
      if (!want_range) return;
      if (string_payloads_present(vector)) {
        scan_string_chunks(vector, zone_records, visits, scan);
      } else {
        scan_generic_chunks(vector, logical, zone_records, visits, scan);
      }
      return;
  }
}

// The statistics of compute_statistics_and_zone_map; reads the rows only when
// some field needs them.
void gather_statistics(const BriselVector& vector, const LogicalType* logical, RowCodes codes,
                       const void* sorted_values, uint32_t sorted_count, ColumnStatistics* out,
                       ZoneMapRecords* zone_map, ChunkVisits* visits) {
  *out = ColumnStatistics{};
  out->null_count = count_null_rows(vector);
  out->flags = HAS_NULL_COUNT | carried_flags(vector.flags);
  if (zone_map != nullptr) zone_map->complete = false;

  const bool keeps_range = type_has_min_max(vector.type);
  const bool keeps_sum = type_has_sum(vector.type);
  if (!keeps_range && !keeps_sum) return;

  const bool range_from_sorted = keeps_range && sorted_values != nullptr && sorted_count > 0;
  if (range_from_sorted) {
    store_range(range_of_sorted_values(sorted_values, vector.type, sorted_count), out);
  }
  const bool scan_range = keeps_range && !range_from_sorted;
  const bool want_zones = keeps_range && zone_map != nullptr;
  if (!scan_range && !keeps_sum && !want_zones) return;

  RowScan scan;
  scan_rows(vector, logical, codes, scan_range || want_zones, keeps_sum,
            want_zones ? zone_map->records : nullptr, visits, &scan);
  if (scan_range) store_range(scan.range, out);
  if (want_zones) zone_map->complete = !scan.range.missing;
  if (keeps_sum) {
    unsigned __int128 bits = static_cast<unsigned __int128>(scan.sum);
    out->sum_low = static_cast<uint64_t>(bits);
    out->sum_high = static_cast<int64_t>(static_cast<uint64_t>(bits >> 64));
    out->flags |= HAS_SUM;
  }
}

}  // namespace

void compute_statistics_and_zone_map(const BriselVector& vector, const LogicalType* logical,
                                     RowCodes codes, const void* sorted_values,
                                     uint32_t sorted_count, ColumnStatistics* out,
                                     ZoneMapRecords* zone_map, ChunkHook* hook) {
  ChunkVisits visits(hook, vector.length);
  gather_statistics(vector, logical, codes, sorted_values, sorted_count, out, zone_map, &visits);
  visits.finish();
}

Status compute_statistics(const BriselVector& vector, const LogicalType* logical,
                          const std::string& /*name*/, ColumnStatistics* out,
                          const void* sorted_values, uint32_t sorted_count) {
  // Only non-null rows' codes are promised to be in range here.
  compute_statistics_and_zone_map(vector, logical, RowCodes::NON_NULL_IN_RANGE, sorted_values,
                                  sorted_count, out, nullptr);
  return Status();
}

}  // namespace korvo
