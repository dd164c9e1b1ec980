// The one-pass statistics and zone map: whatever is known of the selection,
// the statistics equal compute_statistics' and each chunk's record holds the
// range of its valid rows' ordinals; the hook hears of every chunk once.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/format/little_endian.h"
#include "core/index/bloom_hashes.h"
#include "core/index/chunk_statistics.h"
#include "core/index/statistics.h"
#include "support/random_columns.h"
#include "support/reference_statistics.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::RawVector;
using testing::row_valid;

class RecordingHook final : public ChunkHook {
 public:
  void before_chunk(uint32_t first, uint32_t end) override { chunks.emplace_back(first, end); }
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
};

// {min, max} of chunk c's valid rows, one ordinal at a time.
std::pair<int64_t, int64_t> reference_chunk(const RawVector& column, const BriselVector& vector,
                                            uint32_t first, uint32_t end) {
  int64_t min = std::numeric_limits<int64_t>::max();
  int64_t max = std::numeric_limits<int64_t>::min();
  for (uint32_t row = first; row < end; ++row) {
    if (!row_valid(column, row)) continue;
    const int64_t ordinal = testing::reference_ordinal(vector, column.selection[row]);
    min = std::min(min, ordinal);
    max = std::max(max, ordinal);
  }
  return {min, max};
}

bool is_identity(const RawVector& column) {
  for (size_t row = 0; row < column.selection.size(); ++row) {
    if (column.selection[row] != row) return false;
  }
  return column.data_length == column.selection.size();
}

TEST(ChunkStatistics, EveryWayOfReadingTheRowsGivesTheSameStatisticsAndChunks) {
  std::mt19937_64 rng(8192);
  const size_t lengths[] = {0, 1, 7, 8191, 8192, 8193, 2 * 8192 + 37};
  for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
    for (size_t rows : lengths) {
      std::vector<uint8_t> items =
          testing::random_items(rng, tw.type, tw.width, rows, (rng() & 1) ? 5 : 0);
      RawVector column = testing::dense_items(tw.type, items.data(), rows, tw.width);
      testing::randomize_shape(rng, &column, rows);
      const BriselVector vector = column.vector();
      SCOPED_TRACE("type " + std::to_string(tw.type) + ", " + std::to_string(vector.length) +
                   " rows");

      ColumnStatistics expected;
      ASSERT_TRUE(compute_statistics(vector, nullptr, "c", &expected).ok());
      std::vector<RowCodes> ways = {RowCodes::NON_NULL_IN_RANGE, RowCodes::IN_RANGE};
      if (is_identity(column)) ways.push_back(RowCodes::IDENTITY);
      const size_t chunk_count = (vector.length + 8191) / 8192;
      for (RowCodes way : ways) {
        SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)));
        std::vector<uint8_t> records(16 * chunk_count + 1, 0xAB);
        ZoneMapRecords zone_map;
        zone_map.records = records.data();
        RecordingHook hook;
        ColumnStatistics statistics;
        compute_statistics_and_zone_map(vector, nullptr, way, nullptr, 0, &statistics, &zone_map,
                                        &hook);
        EXPECT_EQ(std::memcmp(&statistics, &expected, sizeof statistics), 0);
        EXPECT_EQ(zone_map.complete, type_has_min_max(vector.type));
        ASSERT_EQ(hook.chunks.size(), chunk_count);
        for (size_t c = 0; c < chunk_count; ++c) {
          const uint32_t first = static_cast<uint32_t>(c * 8192);
          const uint32_t end = std::min<uint32_t>(first + 8192, vector.length);
          EXPECT_EQ(hook.chunks[c], std::make_pair(first, end));
          if (!zone_map.complete) continue;
          const std::pair<int64_t, int64_t> range = reference_chunk(column, vector, first, end);
          EXPECT_EQ(load_i64(records.data() + 16 * c), range.first) << "chunk " << c;
          EXPECT_EQ(load_i64(records.data() + 16 * c + 8), range.second) << "chunk " << c;
        }
        EXPECT_EQ(records[16 * chunk_count], 0xAB);  // nothing past the last record
      }
    }
  }
}

// A hook that hashes each chunk's strings for a bloom filter, taking their
// ranges on the way, as the writer's does; `ahead` hashes every value first,
// as value ordering's estimate does before the statistics pass.
class HashingHook final : public ChunkHook {
 public:
  HashingHook(const BriselVector& vector, bool ahead) {
    started = hashes.start(vector, true);
    if (started && ahead) hashes.hash_up_to(vector.data_length);
  }
  void before_chunk(uint32_t /*first*/, uint32_t end) override { hashes.hash_up_to(end); }
  bool string_range_of_chunk(uint64_t chunk, int64_t* min, int64_t* max) override {
    return hashes.chunk_range(chunk, min, max);
  }
  BloomHashes hashes;
  bool started = false;
};

std::string random_string(std::mt19937_64& rng) {
  std::string value(rng() % 3 == 0 ? 13 + rng() % 60 : rng() % 13, '\0');
  // Few letters, so that some chunks repeat their extremes.
  for (char& c : value) c = static_cast<char>('a' + rng() % 3);
  return value;
}

// The ranges that hashing takes for the statistics pass are the ones it
// would read itself: without nulls, with nulls and a chunk of nulls only,
// more stored values than rows, and hashing in step with the pass or ahead
// of it.
TEST(ChunkStatistics, StringRangesTakenWhileHashingMatchTheRows) {
  std::mt19937_64 rng(13);
  const size_t lengths[] = {1, 8191, 8192, 8193, 3 * 8192 + 37};
  for (size_t rows : lengths) {
    for (bool extra_values : {false, true}) {
      for (bool with_nulls : {true, false}) {
        std::vector<std::string> values(rows + (extra_values ? 9 : 0));
        for (std::string& value : values) value = random_string(rng);
        std::vector<bool> valid(values.size());
        for (size_t i = 0; i < valid.size(); ++i) {
          const bool null_chunk = i >= 8192 && i < 2 * 8192;
          valid[i] = !null_chunk && rng() % 5 != 0;
        }
        RawVector column = testing::strings(values);
        if (with_nulls) column.nulls(valid);
        column.length = static_cast<uint32_t>(rows);
        column.selection.resize(rows);
        const BriselVector vector = column.vector();
        ColumnStatistics expected;
        ASSERT_TRUE(compute_statistics(vector, nullptr, "c", &expected).ok());
        const size_t chunk_count = (rows + 8191) / 8192;
        for (bool ahead : {false, true}) {
          SCOPED_TRACE(std::to_string(rows) + " rows, extra values " +
                       std::to_string(extra_values) + ", nulls " + std::to_string(with_nulls) +
                       ", ahead " + std::to_string(ahead));
          std::vector<uint8_t> records(16 * chunk_count, 0xAB);
          ZoneMapRecords zone_map;
          zone_map.records = records.data();
          HashingHook hook(vector, ahead);
          ASSERT_TRUE(hook.started);
          ColumnStatistics statistics;
          compute_statistics_and_zone_map(vector, nullptr, RowCodes::NON_NULL_IN_RANGE, nullptr, 0,
                                          &statistics, &zone_map, &hook);
          EXPECT_EQ(std::memcmp(&statistics, &expected, sizeof statistics), 0);
          EXPECT_TRUE(zone_map.complete);
          for (size_t c = 0; c < chunk_count; ++c) {
            const uint32_t first = static_cast<uint32_t>(c * 8192);
            const uint32_t end = std::min<uint32_t>(first + 8192, vector.length);
            const std::pair<int64_t, int64_t> range = reference_chunk(column, vector, first, end);
            EXPECT_EQ(load_i64(records.data() + 16 * c), range.first) << "chunk " << c;
            EXPECT_EQ(load_i64(records.data() + 16 * c + 8), range.second) << "chunk " << c;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvo
