// The 48-byte statistics record, as the row-group footer stores it and as
// the file footer's length-prefixed statistics blocks hold it.
#include <algorithm>

#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

void encode_column_statistics(const ColumnStatistics& statistics, std::vector<uint8_t>& out) {
  uint8_t b[kColumnStatisticsBytes];
  store_u32(b + 0, statistics.flags);
  store_u32(b + 4, statistics.reserved);
  store_i64(b + 8, statistics.min_ordinal);
  store_i64(b + 16, statistics.max_ordinal);
  store_u64(b + 24, statistics.null_count);
  store_u64(b + 32, statistics.sum_low);
  store_i64(b + 40, statistics.sum_high);
  append_bytes(out, b, sizeof b);
}

ColumnStatistics decode_column_statistics(const uint8_t* p) {
  ColumnStatistics statistics;
  statistics.flags = load_u32(p + 0);
  statistics.reserved = load_u32(p + 4);
  statistics.min_ordinal = load_i64(p + 8);
  statistics.max_ordinal = load_i64(p + 16);
  statistics.null_count = load_u64(p + 24);
  statistics.sum_low = load_u64(p + 32);
  statistics.sum_high = load_i64(p + 40);
  return statistics;
}

ColumnStatistics decode_column_statistics_prefix(const uint8_t* p, size_t n) {
  // A record written shorter than 48 bytes keeps zeros for what it lacks;
  // bytes of a longer one past the first 48 mean nothing to this build.
  uint8_t b[kColumnStatisticsBytes] = {};
  std::copy(p, p + std::min(n, kColumnStatisticsBytes), b);
  return decode_column_statistics(b);
}

void encode_statistics_block(const OptionalStatistics& statistics, std::vector<uint8_t>& out) {
  if (statistics.present == 0) {
    append_u32(out, 0);
    return;
  }
  append_u32(out, static_cast<uint32_t>(kColumnStatisticsBytes));
  encode_column_statistics(statistics.statistics, out);
}

OptionalStatistics decode_statistics_block(const uint8_t* p, size_t n) {
  OptionalStatistics result;
  if (n == 0) return result;
  result.present = 1;
  result.statistics = decode_column_statistics_prefix(p, n);
  return result;
}

}  // namespace korvo
