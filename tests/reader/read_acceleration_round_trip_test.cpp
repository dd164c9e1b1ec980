// Files written with read acceleration read back to the same rows as without
// it, for randomized columns of every orderable type (and the types that are
// never ordered), and what the reader reports about them (statistics in both
// footers, zone maps, bloom filters) matches a brute-force computation over
// the rows that was written independently of the library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/index/statistics.h"
#include "korvo/bloom.h"
#include "korvo/reader.h"
#include "support/morsels.h"
#include "support/random_columns.h"
#include "support/reference_statistics.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

using korvo::ColumnMetadata;
using korvo::ColumnStatistics;
using korvo::ReadOptions;
using korvo::WriteOptions;

// One parameter of the suite: a physical type, its item width in bytes, and whether generate gives
// the column an interned logical descriptor from logical_for.
struct TypeCase {
  uint32_t type;
  size_t width;  // 0 for bool and strings
  bool needs_logical;
};

// The function-local static is built once and handed to ValuesIn, so each of the 22 entries
// becomes its own test instance.
const std::vector<TypeCase>& type_cases() {
  static const std::vector<TypeCase> cases = {
      {BRISEL_INT8, 1, false},
      {BRISEL_INT16, 2, false},
      {BRISEL_INT32, 4, false},
      {BRISEL_INT64, 8, false},
      {BRISEL_LOGICAL_INT64_SUMMED, 8, true},
      {BRISEL_FLOAT32, 4, false},
      {BRISEL_FLOAT64, 8, false},
      {BRISEL_INT32_UNSUMMED, 4, false},
      {BRISEL_LOGICAL_INT64_40, 8, true},
      {BRISEL_LOGICAL_INT32, 4, true},
      {BRISEL_LOGICAL_INT64_42, 8, true},
      {BRISEL_INTERVAL, 16, false},
      {BRISEL_INT128, 16, true},
      {BRISEL_UINT8, 1, false},
      {BRISEL_UINT16, 2, false},
      {BRISEL_UINT32, 4, false},
      {BRISEL_UINT64, 8, false},
      {BRISEL_BOOL, 0, false},
      {BRISEL_STRING, 0, false},
      {BRISEL_STRING_63, 0, false},
      {BRISEL_STRING_64, 0, false},
      {BRISEL_STRING_UNORDERED, 0, false},
  };
  return cases;
}

// Decides the last expectation of the test: for these types at least one shape must come back with
// value_order set, and for bool and unordered strings none may.
bool orderable(uint32_t type) { return type != BRISEL_BOOL && type != BRISEL_STRING_UNORDERED; }
bool is_string(uint32_t type) {
  return type == BRISEL_STRING || type == BRISEL_STRING_63 || type == BRISEL_STRING_64 ||
         type == BRISEL_STRING_UNORDERED;
}

// ---- One randomized column ------------------------------------------------------

struct Shape {
  uint32_t rows;
  uint32_t pool;  // distinct candidates; 0: every value drawn afresh
  int nulls;      // 0 none, 1 some, 2 all
  // When set, rows become random codes into a smaller stored buffer (see generate), so values
  // repeat and some stored ones may never be selected.
  bool dictionary;
};

// elided travels with the column because brute_force and expect_bloom then expect no min/max, no
// zone map and no bloom filter.
struct Generated {
  MorselColumn column;
  bool elided = false;
};

// Interning means equal descriptors come back as one pointer, which is what the round-trip test
// compares when it checks logical types.
const LogicalType* logical_for(uint32_t type) {
  LogicalType t{};
  t.kind = static_cast<uint8_t>(type % 200);
  return korvo::logical_type_intern(t);
}

Generated generate(std::mt19937_64& rng, const TypeCase& c, const Shape& shape, bool elide) {
  // Dictionary columns store rows/2+1 values, at least 1: 50 rows store 26 values and 1 row stores
  // 1. Dense columns store one value per row.
  const uint32_t data_length =
      shape.dictionary ? std::max<uint32_t>(1, shape.rows / 2 + 1) : shape.rows;
  std::vector<uint32_t> codes;
  if (c.type == BRISEL_BOOL && !shape.dictionary) {
    // Bool data is counted in bits, so even a dense bool column is built
    // through explicit codes and given its bit count afterwards.
    codes.resize(shape.rows);
    // Identity codes 0..rows-1, so a dense bool column still shows every bit in row order.
    for (uint32_t row = 0; row < shape.rows; ++row) codes[row] = row;
  }
  if (shape.dictionary) {
    codes.resize(shape.rows);
    // Codes are uniform over the stored values, so any stored value may go unreferenced; the bloom
    // check still covers it.
    for (uint32_t& code : codes) code = static_cast<uint32_t>(rng() % data_length);
  }
  std::vector<bool> valid;
  // With nulls 1, about one row in four (rng() % 4 == 0) is invalid. With nulls 2 the condition is
  // always false, so every row is null. With nulls 0, valid stays empty, meaning no validity at
  // all.
  if (shape.nulls != 0) {
    valid.resize(shape.rows);
    for (size_t i = 0; i < valid.size(); ++i) valid[i] = shape.nulls == 1 && rng() % 4 != 0;
  }
  Generated g;
  // Strings take the pool and the elide flag through string_owner; only they can be elided.
  if (is_string(c.type)) {
    g.column = column_of(
        string_owner(random_strings(rng, data_length, shape.pool), codes, valid, elide, c.type));
    g.elided = elide;
    return g;
  }
  const size_t width = c.type == BRISEL_BOOL ? 1 : c.width;
  // Bool bits are packed: 300 values need (300+7)/8 = 38 bytes. Other types need width times the
  // value count.
  const size_t bytes = c.type == BRISEL_BOOL ? (data_length + 7) / 8 : data_length * width;
  std::vector<uint8_t> data(bytes);
  if (c.type == BRISEL_BOOL) {
    // Random bytes give random bits; the pool plays no part for bool.
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng());
  } else {
    data = random_items(rng, c.type, width, data_length, shape.pool);
  }
  auto owner = fixed_owner(c.type, data.data(),
                           c.type == BRISEL_BOOL ? static_cast<uint32_t>(bytes) : data_length,
                           width, codes, valid, c.needs_logical ? logical_for(c.type) : nullptr);
  if (c.type == BRISEL_BOOL) owner->view.data_length = data_length;  // bits, not bytes
  g.column = column_of(std::move(owner));
  return g;
}

// ---- Brute force over the rows, from the reference ordinals and sums --------

std::string string_at(const BriselVector& v, uint32_t index) {
  // index addresses a stored slot, not a row; callers map rows through the selection first.
  const StringBody* body = static_cast<const StringBody*>(v.data);
  return slot_string(*body, body->slots[index]);
}

// The reference for one column, computed from the rows alone.
struct Expected {
  ColumnStatistics statistics;
  std::vector<korvo::ZoneMapChunk> chunks;  // empty: no zone map
};

// Walks rows in order and counts nulls. Each valid row is mapped through the selection to its
// stored value, which is added to a 128-bit sum and folded into the overall and per-chunk ordinal
// range. The null count flag is always expected.
Expected brute_force(const BriselVector& v, bool elided) {
  Expected e;
  ColumnStatistics& s = e.statistics;
  s.flags = korvo::HAS_NULL_COUNT;
  const bool keeps_sum = reference_has_sum(v.type);
  const bool range = reference_has_ordinal(v.type) && !elided;
  bool found = false;
  int64_t min = std::numeric_limits<int64_t>::max();
  int64_t max = std::numeric_limits<int64_t>::min();
  __int128 sum = 0;
  // Rounds up: 8193 rows give 2 chunks and 20000 give 3. A zone map is expected only above 8192
  // rows. Chunks start at inverted sentinels, so a chunk with no valid row keeps them, and the
  // reader must report the same.
  const uint64_t chunk_count = (uint64_t{v.length} + 8191) / 8192;
  if (range && v.length > 8192) {
    e.chunks.assign(chunk_count,
                    {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()});
  }
  for (uint32_t row = 0; row < v.length; ++row) {
    if (!row_valid(v, row)) {
      ++s.null_count;
      continue;
    }
    // Summands and ordinals come from the stored value the row selects, not from the row number.
    const uint32_t index = v.selection[row];
    if (keeps_sum) sum += reference_summand(v, index);
    if (!range) continue;
    const int64_t ordinal = reference_ordinal(v, index);
    found = true;
    min = std::min(min, ordinal);
    max = std::max(max, ordinal);
    if (!e.chunks.empty()) {
      // row / 8192 picks the chunk: row 8191 falls in chunk 0 and row 8192 in chunk 1.
      korvo::ZoneMapChunk& chunk = e.chunks[row / 8192];
      chunk.min_ordinal = std::min(chunk.min_ordinal, ordinal);
      chunk.max_ordinal = std::max(chunk.max_ordinal, ordinal);
    }
  }
  // An all-null or unranged column expects neither min nor max flag, only the null count and, if
  // kept, the sum.
  if (found) {
    s.flags |= korvo::HAS_MIN | korvo::HAS_MAX;
    s.min_ordinal = min;
    s.max_ordinal = max;
  }
  if (keeps_sum) {
    s.flags |= korvo::HAS_SUM;
    // split_sum gives the low and high 64-bit halves of the 128-bit total.
    s.sum_low = split_sum(sum).low;
    s.sum_high = split_sum(sum).high;
  }
  return e;
}

// Absent fields are compared too, so the reader must leave them at ColumnStatistics' defaults.
void expect_statistics(const ColumnStatistics& actual, const ColumnStatistics& expected) {
  EXPECT_EQ(actual.flags, expected.flags);
  EXPECT_EQ(actual.min_ordinal, expected.min_ordinal);
  EXPECT_EQ(actual.max_ordinal, expected.max_ordinal);
  EXPECT_EQ(actual.null_count, expected.null_count);
  EXPECT_EQ(actual.sum_low, expected.sum_low);
  EXPECT_EQ(actual.sum_high, expected.sum_high);
}

void expect_bloom(const ColumnMetadata& metadata, const BriselVector& v, bool elided) {
  // Every stored value is probed, including ones no row selects, so the filter must cover the
  // whole stored buffer. Any false negative fails.
  const bool wanted = is_string(v.type) && v.data_length > 0 && !elided;
  ASSERT_EQ(!metadata.bloom.empty(), wanted);
  if (!wanted) return;
  for (uint32_t i = 0; i < v.data_length; ++i) {
    const std::string s = string_at(v, i);
    bool present = false;
    ASSERT_TRUE(
        korvo::bloom_may_contain(metadata, s.data(), static_cast<uint32_t>(s.size()), &present)
            .ok());
    ASSERT_TRUE(present) << "stored value " << i;
  }
}

// EXPECT rather than ASSERT, so a failed read still returns and the row comparison that follows
// reports what differs.
CxxMorsel read_back(const std::vector<uint8_t>& file) {
  CxxMorsel read;
  const Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read);
  EXPECT_EQ(status.code, Ok) << status.message;
  return read;
}

class ReadAccelerationRoundTrip : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ReadAccelerationRoundTrip, RandomColumnsReadBackAndDescribeThemselves) {
  // The shapes cover one row, 8193 rows (one row past a single chunk), 9000 and 20000 rows (2 and
  // 3 chunks), all-null rows, dictionaries, and pool 40, which turns on eliding for strings.
  const Shape shapes[] = {
      {1, 1, 0, false},    {50, 4, 1, false},   {50, 0, 0, true},     {300, 0, 1, false},
      {9000, 6, 1, false}, {9000, 0, 0, false}, {20000, 3, 2, false}, {20000, 40, 1, true},
      {20000, 0, 1, true}, {8193, 2, 0, false},
  };
  const TypeCase& c = GetParam();
  // The seed depends on the type, so each instance is reproducible and draws its own data.
  std::mt19937_64 rng(20261216 + c.type);
  int ordered = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE("rows " + std::to_string(shape.rows) + " pool " + std::to_string(shape.pool));
    // Only the {20000, 40, 1, true} shape sets the elide flag, and only for string types.
    const bool elide = is_string(c.type) && shape.pool == 40;
    Generated g = generate(rng, c, shape, elide);
    MorselBuilder b;
    b.add("c", g.column);
    // The same morsel is written twice, plain and accelerated, and both files must render the rows
    // of the generated column.
    const std::vector<uint8_t> plain = write_one(b.morsel);
    WriteOptions options;
    options.read_acceleration = true;
    const std::vector<uint8_t> file = write_one(b.morsel, options);

    // Ordering changes the encoding, never the rows.
    const CxxMorsel from_plain = read_back(plain);
    const CxxMorsel from_accelerated = read_back(file);
    ASSERT_EQ(from_accelerated.columns.size(), 1u);
    const MorselColumn& r = from_accelerated.columns[0];
    const std::vector<std::string> rows = render_rows(g.column.view, g.column.owner.get());
    EXPECT_EQ(render_rows(r.view, r.owner.get()), rows);
    EXPECT_EQ(render_rows(from_plain.columns[0].view, from_plain.columns[0].owner.get()), rows);

    korvo::RowGroupMetadata group;
    ASSERT_TRUE(korvo::read_row_group_metadata(file.data(), file.size(), 0, &group).ok());
    const ColumnMetadata& m = group.columns.at(0);
    // value_order is summed over all shapes for the check after the loop.
    ordered += m.value_order;
    // An ordered column must store fewer values than rows, and the read column must carry the
    // stored count from the metadata.
    if (m.value_order == 1) {
      EXPECT_EQ(r.view.data_length, m.data_length);
      EXPECT_LT(m.data_length, m.length);
    }
    const Expected expected = brute_force(g.column.view, g.elided);
    // The same expected statistics must appear in the row-group footer and in the file footer.
    ASSERT_EQ(m.statistics.present, 1u);
    expect_statistics(m.statistics.statistics, expected.statistics);
    korvo::FileMetadata footer;
    ASSERT_TRUE(korvo::read_metadata(file.data(), file.size(), &footer).ok());
    ASSERT_EQ(footer.row_groups.at(0).column_statistics.size(), 1u);
    EXPECT_EQ(footer.row_groups[0].column_statistics[0].present, 1u);
    expect_statistics(footer.row_groups[0].column_statistics[0].statistics, expected.statistics);

    // chunk_rows is 8192 exactly when a zone map is expected, and 0 otherwise.
    EXPECT_EQ(m.chunk_rows, expected.chunks.empty() ? 0u : 8192u);
    ASSERT_EQ(m.chunks.size(), expected.chunks.size());
    for (size_t i = 0; i < expected.chunks.size(); ++i) {
      EXPECT_EQ(m.chunks[i].min_ordinal, expected.chunks[i].min_ordinal) << "chunk " << i;
      EXPECT_EQ(m.chunks[i].max_ordinal, expected.chunks[i].max_ordinal) << "chunk " << i;
    }
    expect_bloom(m, g.column.view, g.elided);

    // Without read acceleration the file carries none of it.
    korvo::RowGroupMetadata bare;
    ASSERT_TRUE(korvo::read_row_group_metadata(plain.data(), plain.size(), 0, &bare).ok());
    // The plain file must carry no statistics, no zone map, no bloom filter and no value order.
    EXPECT_EQ(bare.columns[0].statistics.present, 0u);
    EXPECT_TRUE(bare.columns[0].chunks.empty());
    EXPECT_TRUE(bare.columns[0].bloom.empty());
    EXPECT_EQ(bare.columns[0].value_order, 0u);
  }
  // Every shape has been written by now, so ordered counts the shapes whose writes came back
  // ordered.
  if (orderable(c.type)) {
    EXPECT_GT(ordered, 0);
  } else {
    EXPECT_EQ(ordered, 0);
  }
}

// Instances are named by type number, e.g. type<number>.
INSTANTIATE_TEST_SUITE_P(Types, ReadAccelerationRoundTrip, ::testing::ValuesIn(type_cases()),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                           return "type" + std::to_string(info.param.type);
                         });

}  // namespace
}  // namespace korvo::testing
