/*
 * Checks the ColumnStatistics that compute_statistics and compute_statistics_and_zone_map produce:
 * the HAS_* flags, the null count, the min and max ordinals, and a 128-bit sum split into sum_low
 * and sum_high. Hand-built cases pin down sign widening, constant and all-null columns, types
 * without ordinals, carried vector flags and stray validity bits. Random columns are compared with
 * brute_force, which walks the selection row by row through the reference helpers, both by row
 * scan and from order_column's sorted distinct values. The codes tests compare two passes,
 * statistics and zone maps, byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/index/chunk_statistics.h"
#include "core/index/statistics.h"
#include "core/index/value_order.h"
#include "support/random_columns.h"
#include "support/reference_statistics.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::dense;
using testing::dense_items;
using testing::RawVector;
using testing::reference_has_ordinal;
using testing::reference_has_sum;
using testing::reference_ordinal;
using testing::reference_summand;
using testing::row_valid;
using testing::split_sum;
using testing::SplitSum;
using testing::strings;

ColumnStatistics statistics_of(const BriselVector& vector, const void* sorted = nullptr,
                               uint32_t sorted_count = 0) {
  ColumnStatistics stats;
  std::memset(static_cast<void*>(&stats), 0xAB, sizeof stats);  // every byte must be rewritten
  // A status that is not ok, or that carries a message, fails the test; the statistics are still
  // returned.
  Status status = compute_statistics(vector, nullptr, "c", &stats, sorted, sorted_count);
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(status.message.empty());
  return stats;
}

TEST(Statistics, NarrowSumsWidenWithTheirSign) {
  ColumnStatistics i8 = statistics_of(dense<int8_t>(BRISEL_INT8, {-128, -128, -128}).vector());
  EXPECT_EQ(i8.flags, HAS_MIN | HAS_MAX | HAS_NULL_COUNT | HAS_SUM);
  // Three -128s sum to -384, held as two's complement across both words, so sum_high is the sign
  // extension -1.
  EXPECT_EQ(i8.sum_low, static_cast<uint64_t>(-384));
  EXPECT_EQ(i8.sum_high, -1);
  EXPECT_EQ(i8.min_ordinal, -128);
  EXPECT_EQ(i8.max_ordinal, -128);

  ColumnStatistics u64 =
      statistics_of(dense<uint64_t>(BRISEL_UINT64, {UINT64_MAX, UINT64_MAX}).vector());
  // The low word keeps 2^64 - 2, and the carry of 1 goes to sum_high.
  EXPECT_EQ(u64.sum_low, UINT64_MAX - 1);  // 2^65 - 2
  EXPECT_EQ(u64.sum_high, 1);
  // reserved must come back zero, even though statistics_of filled every byte beforehand.
  EXPECT_EQ(u64.reserved, 0u);
}

TEST(Statistics, ConstantVectorCountsEveryRow) {
  RawVector column = dense<int32_t>(BRISEL_INT32, {3});
  // Ten rows all select value 0, so the single stored 3 counts ten times, for a sum of 30.
  column.select(std::vector<uint32_t>(10, 0));
  ColumnStatistics stats = statistics_of(column.vector());
  EXPECT_EQ(stats.sum_low, 30u);
  EXPECT_EQ(stats.sum_high, 0);
  EXPECT_EQ(stats.min_ordinal, 3);
  EXPECT_EQ(stats.max_ordinal, 3);
  EXPECT_EQ(stats.null_count, 0u);
}

TEST(Statistics, NullTypeCountsEveryRowAsNull) {
  RawVector column = dense<uint8_t>(BRISEL_NULL, std::vector<uint8_t>(7, 0));
  // In nulls(), true keeps a row valid and false makes it null, as the other tests show. Here
  // every row is valid, yet the NULL type still counts all seven rows as null.
  column.nulls(std::vector<bool>(7, true));
  ColumnStatistics stats = statistics_of(column.vector());
  EXPECT_EQ(stats.flags, HAS_NULL_COUNT);
  EXPECT_EQ(stats.null_count, 7u);
}

TEST(Statistics, AllNullColumns) {
  RawVector ints = dense<int64_t>(BRISEL_INT64, {1, 2, 3});
  ints.nulls({false, false, false});
  ColumnStatistics int_stats = statistics_of(ints.vector());
  // With every row null, the sum flag stays set with a sum of zero, min and max are absent, and
  // min_ordinal reads 0.
  EXPECT_EQ(int_stats.flags, HAS_NULL_COUNT | HAS_SUM);
  EXPECT_EQ(int_stats.null_count, 3u);
  EXPECT_EQ(int_stats.sum_low, 0u);
  EXPECT_EQ(int_stats.min_ordinal, 0);

  RawVector floats = dense<double>(BRISEL_FLOAT64, {1.0, 2.0});
  floats.nulls({false, false});
  // Doubles carry no sum, so an all-null double column has only the null count.
  EXPECT_EQ(statistics_of(floats.vector()).flags, HAS_NULL_COUNT);

  RawVector empty = dense<int32_t>(BRISEL_INT32, {});
  ColumnStatistics empty_stats = statistics_of(empty.vector());
  EXPECT_EQ(empty_stats.flags, HAS_NULL_COUNT | HAS_SUM);
}

TEST(Statistics, TypesWithoutOrdinalsKeepOnlyTheNullCount) {
  RawVector elided = strings({"a string longer than twelve", "b"});
  elided.payloads_elided = 1;
  RawVector type65 = strings({"x", "y"}, BRISEL_STRING_UNORDERED);
  std::vector<int64_t> wide = {1, 0, 2, 0};
  RawVector int128 = dense_items(BRISEL_INT128, wide.data(), 2, 16);
  RawVector fixed102 = dense_items(BRISEL_FIXED_SIZE, wide.data(), 2, 16);
  for (RawVector* column : {&elided, &type65, &int128, &fixed102}) {
    // Row 0 stays valid and row 1 is null, so the null count is 1 while the ordinal and sum fields
    // are cleared.
    column->nulls({true, false});
    ColumnStatistics stats = statistics_of(column->vector());
    EXPECT_EQ(stats.flags, HAS_NULL_COUNT) << column->type;
    EXPECT_EQ(stats.null_count, 1u);
    EXPECT_EQ(stats.min_ordinal, 0);
    EXPECT_EQ(stats.sum_low, 0u);
  }
}

TEST(Statistics, CarriesVectorFlagBitsTenAndTwenty) {
  struct Case {
    uint8_t vector_flags;
    uint32_t carried;
  } cases[] = {{0x00, 0}, {0x10, 0x10}, {0x20, 0}, {0x30, 0x30}, {0x3F, 0x30}};
  for (const Case& c : cases) {
    RawVector column = dense<double>(BRISEL_FLOAT64, {1.0});
    column.flags = c.vector_flags;
    EXPECT_EQ(statistics_of(column.vector()).flags, HAS_MIN | HAS_MAX | HAS_NULL_COUNT | c.carried)
        << int{c.vector_flags};
  }
}

TEST(Statistics, NullCountIgnoresBitsPastTheLastRow) {
  RawVector column = dense<int16_t>(BRISEL_INT16, {1, 2, 3});
  column.validity = {0xFA};  // rows 0 and 2 null; bits 3..7 set but beyond the rows
  ColumnStatistics stats = statistics_of(column.vector());
  EXPECT_EQ(stats.null_count, 2u);
  // Only row 1 is valid, so its value 2 is both the minimum and the maximum.
  EXPECT_EQ(stats.min_ordinal, 2);
  EXPECT_EQ(stats.max_ordinal, 2);
}

// The sorted values of a float column put +0.0 before -0.0 and sign-set NaNs
// last, so their first and last entries need not hold the extreme ordinals:
// the range is taken over all of them.
TEST(Statistics, SortedFloatValuesGiveTheRangeOfARowScan) {
  double negative_nan;
  uint64_t bits = 0xFFF8000000000000ull;
  std::memcpy(&negative_nan, &bits, 8);
  struct Case {
    std::vector<double> sorted;
  } cases[] = {
      {{0.0, -0.0}},
      {{1.0, 2.0, negative_nan}},
      {{-INFINITY, 0.0, -0.0, 3.0, negative_nan}},
  };
  for (const Case& c : cases) {
    RawVector column = dense<double>(BRISEL_FLOAT64, c.sorted);
    ColumnStatistics scanned = statistics_of(column.vector());
    ColumnStatistics from_sorted =
        statistics_of(column.vector(), c.sorted.data(), static_cast<uint32_t>(c.sorted.size()));
    EXPECT_EQ(from_sorted.flags, scanned.flags);
    EXPECT_EQ(from_sorted.min_ordinal, scanned.min_ordinal);
    EXPECT_EQ(from_sorted.max_ordinal, scanned.max_ordinal);
    EXPECT_LE(from_sorted.min_ordinal, from_sorted.max_ordinal);
  }
  RawVector zeros = dense<double>(BRISEL_FLOAT64, {0.0, -0.0});
  std::vector<double> sorted = {0.0, -0.0};
  ColumnStatistics stats = statistics_of(zeros.vector(), sorted.data(), 2);
  // From the sorted values {+0.0, -0.0}, the range still runs from -0.0's -1 up to +0.0's 0, not
  // from first entry to last.
  EXPECT_EQ(stats.min_ordinal, -1);
  EXPECT_EQ(stats.max_ordinal, 0);
}

// ---- Brute force ----------------------------------------------------------

struct Expected {
  uint64_t nulls = 0;
  // Empty until a non-null row of a type with ordinals is seen, which matches HAS_MIN and HAS_MAX
  // being absent.
  std::optional<int64_t> min, max;
  bool has_sum = false;
  // Wide enough for the exact sum, which split_sum turns into the low and high words.
  __int128 sum = 0;
};

// The statistics of a column from the reference ordinals and sums, one row
// at a time.
Expected brute_force(const RawVector& column, const BriselVector& vector) {
  Expected e;
  e.has_sum = reference_has_sum(vector.type);
  // Rows come from the selection, so a repeated index counts once for each row that selects it.
  for (size_t row = 0; row < column.selection.size(); ++row) {
    if (!row_valid(column, row)) {
      ++e.nulls;
      continue;
    }
    const uint32_t index = column.selection[row];
    // The sum is taken before the ordinal check, so a type that has a sum but no ordinal still
    // adds up.
    if (e.has_sum) e.sum += reference_summand(vector, index);
    if (!reference_has_ordinal(vector.type)) continue;
    const int64_t ordinal = reference_ordinal(vector, index);
    if (!e.min || ordinal < *e.min) e.min = ordinal;
    if (!e.max || ordinal > *e.max) e.max = ordinal;
  }
  return e;
}

void expect_matches(const Expected& e, const ColumnStatistics& s, const std::string& what) {
  EXPECT_EQ(s.null_count, e.nulls) << what;
  // ASSERT returns from the helper on a flag mismatch, so the value checks after it run only when
  // presence agrees.
  ASSERT_EQ((s.flags & (HAS_MIN | HAS_MAX)) != 0, e.min.has_value()) << what;
  if (e.min) {
    EXPECT_EQ(s.min_ordinal, *e.min) << what;
    EXPECT_EQ(s.max_ordinal, *e.max) << what;
  }
  ASSERT_EQ((s.flags & HAS_SUM) != 0, e.has_sum) << what;
  if (e.has_sum) {
    const SplitSum sum = split_sum(e.sum);
    EXPECT_EQ(s.sum_low, sum.low) << what;
    EXPECT_EQ(s.sum_high, sum.high) << what;
  }
}

TEST(Statistics, MatchBruteForceOverRandomFixedWidthColumns) {
  std::mt19937_64 rng(20261216);
  for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
    for (int trial = 0; trial < 40; ++trial) {
      // A third of the trials use fewer than 5 rows, to reach empty and near-empty columns; the
      // rest use up to 299 rows.
      size_t rows = rng() % 3 == 0 ? rng() % 5 : rng() % 300;
      // pool is zero half the time and 1 to 8 otherwise, and it is passed to random_items along
      // with the row count.
      size_t pool = (rng() & 1) ? 1 + rng() % 8 : 0;
      std::vector<uint8_t> items = testing::random_items(rng, tw.type, tw.width, rows, pool);
      RawVector column = dense_items(tw.type, items.data(), rows, tw.width);
      testing::randomize_shape(rng, &column, rows);
      std::string what = "type " + std::to_string(tw.type) + " trial " + std::to_string(trial);

      Expected e = brute_force(column, column.vector());
      ColumnStatistics scanned = statistics_of(column.vector());
      expect_matches(e, scanned, what);

      // With the sorted distinct values of value ordering, the range is the same.
      OrderedColumn ordered;
      ASSERT_TRUE(order_column(column.vector(), nullptr, "c", &ordered).ok()) << what;
      // order_column may leave a column unordered. Only when it orders one are its sorted distinct
      // values fed back as sorted input.
      if (ordered.ordered) {
        ColumnStatistics from_sorted =
            statistics_of(column.vector(), ordered.values, ordered.distinct_count);
        expect_matches(e, from_sorted, what + " (sorted values)");
      }
    }
  }
}

// Rows read through an ordered column's codes, every one in range: the pass
// that counts codes gives the statistics and zone map of the row-by-row pass
// that trusts only non-null rows' codes, over many chunks, with and without
// nulls, and for tables too large to count (the row-by-row pass then).
TEST(Statistics, CountedCodesMatchTheRowByRowPass) {
  std::mt19937_64 rng(20261217);
  size_t compared = 0;
  for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
    for (int trial = 0; trial < 6; ++trial) {
      const size_t rows = 1 + rng() % 30000;
      const size_t pool = 1 + rng() % 300;
      std::vector<uint8_t> items = testing::random_items(rng, tw.type, tw.width, rows, pool);
      RawVector column = dense_items(tw.type, items.data(), rows, tw.width);
      testing::randomize_shape(rng, &column, rows);
      const std::string what =
          "type " + std::to_string(tw.type) + " trial " + std::to_string(trial);
      OrderedColumn ordered;
      ASSERT_TRUE(order_column(column.vector(), nullptr, "c", &ordered).ok()) << what;
      if (!ordered.ordered) continue;
      ++compared;
      BriselVector codes = column.vector();
      // The codes view keeps the distinct sorted values as its data and reads each row through its
      // code in the selection, with data_length set to the distinct count.
      codes.data = ordered.values;
      codes.selection = ordered.codes.data();
      codes.data_length = ordered.distinct_count;
      // One record of kZoneMapChunkBytes for each chunk of kZoneMapChunkRows rows, rounded up so a
      // partial last chunk gets its own record.
      const size_t zone_bytes =
          kZoneMapChunkBytes * ((rows + kZoneMapChunkRows - 1) / kZoneMapChunkRows);
      ColumnStatistics counted;
      ColumnStatistics row_by_row;
      // Both outputs start from the same 0xAB fill, so the memcmp below also catches bytes that
      // one pass writes and the other doesn't.
      std::memset(static_cast<void*>(&counted), 0xAB, sizeof counted);
      std::memset(static_cast<void*>(&row_by_row), 0xAB, sizeof row_by_row);
      std::vector<uint8_t> counted_zones(zone_bytes, 0xAB);
      std::vector<uint8_t> row_zones(zone_bytes, 0xAB);
      ZoneMapRecords counted_records{counted_zones.data(), false};
      ZoneMapRecords row_records{row_zones.data(), false};
      compute_statistics_and_zone_map(codes, nullptr, RowCodes::IN_RANGE, nullptr, 0, &counted,
                                      &counted_records);
      compute_statistics_and_zone_map(codes, nullptr, RowCodes::NON_NULL_IN_RANGE, nullptr, 0,
                                      &row_by_row, &row_records);
      EXPECT_EQ(std::memcmp(&counted, &row_by_row, sizeof counted), 0) << what;
      EXPECT_EQ(counted_records.complete, row_records.complete) << what;
      EXPECT_EQ(counted_zones, row_zones) << what;
    }
  }
  // order_column must have ordered enough columns for the comparison to mean something.
  EXPECT_GT(compared, 20u);
}

// An ordered column's rows read through its codes, every stored value used:
// the statistics keep each value's rows, whether the values are few enough
// to be counted or one too many for that, against sums taken row by row.
TEST(Statistics, OrderedColumnsAroundTheCountedSizeKeepEveryValue) {
  for (const uint32_t distinct : {255u, 256u, 257u}) {
    SCOPED_TRACE(distinct);
    std::vector<int64_t> sorted(distinct);
    // The values 1000d - 7 strictly increase, so value 0 is the minimum and the last value is the
    // maximum.
    for (uint32_t d = 0; d < distinct; ++d) sorted[d] = 1000 * static_cast<int64_t>(d) - 7;
    std::vector<uint32_t> codes(3 * distinct + 1);
    // Codes step by 7 modulo the count. 7 shares no factor with 255, 256 or 257, so every value is
    // used across the 3 × distinct + 1 rows.
    for (size_t r = 0; r < codes.size(); ++r) codes[r] = static_cast<uint32_t>((r * 7) % distinct);
    RawVector column = dense<int64_t>(BRISEL_INT64, sorted);
    column.select(codes);
    const BriselVector vector = column.vector();
    __int128 sum = 0;
    for (uint32_t code : codes) sum += reference_summand(vector, code);
    ColumnStatistics stats;
    compute_statistics_and_zone_map(vector, nullptr, RowCodes::IN_RANGE, nullptr, 0, &stats,
                                    nullptr);
    const SplitSum expected = split_sum(sum);
    EXPECT_EQ(stats.sum_low, expected.low);
    EXPECT_EQ(stats.sum_high, expected.high);
    EXPECT_EQ(stats.min_ordinal, reference_ordinal(vector, 0));
    EXPECT_EQ(stats.max_ordinal, reference_ordinal(vector, distinct - 1));
  }
}

TEST(Statistics, MatchBruteForceOverRandomBooleanColumns) {
  std::mt19937_64 rng(50);
  for (int trial = 0; trial < 40; ++trial) {
    size_t rows = rng() % 70;
    // One spare byte past the rows' bits is filled like the rest, so bits beyond the last row are
    // set too.
    std::vector<uint8_t> bits((rows + 7) / 8 + 1);
    // Every third trial sets all bits, which gives an all-true column.
    for (uint8_t& b : bits) b = static_cast<uint8_t>(trial % 3 == 0 ? 0xFF : rng());
    RawVector column = dense_items(BRISEL_BOOL, bits.data(), rows, 0);
    column.data = bits;
    testing::randomize_shape(rng, &column, rows);
    const BriselVector vector = column.vector();
    expect_matches(brute_force(column, vector), statistics_of(vector),
                   "bool trial " + std::to_string(trial));
  }
}

TEST(Statistics, MatchBruteForceOverRandomStringColumns) {
  std::mt19937_64 rng(60);
  for (BriselType type :
       {BRISEL_STRING, BRISEL_STRING_63, BRISEL_STRING_64, BRISEL_STRING_UNORDERED}) {
    for (int trial = 0; trial < 30; ++trial) {
      size_t rows = rng() % 200;
      // Half the trials pass 5 to random_strings and half pass 0, with one string per row.
      std::vector<std::string> values = testing::random_strings(rng, rows, (rng() & 1) ? 5 : 0);
      RawVector column = strings(values, type);
      testing::randomize_shape(rng, &column, rows);
      const BriselVector vector = column.vector();
      expect_matches(brute_force(column, vector), statistics_of(vector),
                     "type " + std::to_string(type) + " trial " + std::to_string(trial));
    }
  }
}

}  // namespace
}  // namespace korvo
