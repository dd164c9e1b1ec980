// Read acceleration in the writer, checked on the written bytes: which columns
// are ordered and how they are stored, statistics, zone maps, bloom filters,
// where their index sections go, and the refusals that come before ordering.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/encoding/delta.h"
#include "core/format/little_endian.h"
#include "core/index/bloom_filter.h"
#include "core/index/statistics.h"
#include "korvo/bloom.h"
#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/reference_statistics.h"
#include "support/vectors.h"
#include "support/written_files.h"
#include "writer/zone_map.h"

namespace korvo::testing {
namespace {

// Section kind numbers as this file reads them from the parsed entries. The required kinds lie
// below 256, and the index kinds start at 256.
constexpr uint16_t kData = 1;
constexpr uint16_t kSelection = 2;
constexpr uint16_t kSlots = 4;
constexpr uint16_t kArena = 5;
constexpr uint16_t kBloom = 256;
constexpr uint16_t kZoneMap = 258;

// With an empty name list the writer picks which nodes get bloom filters;
// BloomColumnsNameNodesExactly shows which ones.
WriteOptions accelerated(std::vector<std::string> bloom_columns = {}) {
  WriteOptions options;
  options.read_acceleration = true;
  options.bloom_columns = std::move(bloom_columns);
  return options;
}

// Holds the written image together with its parse. The helpers look sections up in row group 0
// through each descriptor's two ranges: the required one (first_section, section_count) and the
// index one (first_index_section, index_section_count).
struct Written {
  std::vector<uint8_t> image;
  ParsedFile file;

  const ParsedRowGroup& group() const { return file.row_groups.at(0); }
  const ParsedColumn& column(size_t i) const { return group().columns.at(i); }

  // Returns the first matching entry, or nullptr. Tests that dereference the result directly
  // assume the section exists.
  const SectionEntry* required(const ParsedColumn& column, uint16_t kind) const {
    for (uint32_t i = 0; i < column.descriptor.section_count; ++i) {
      const SectionEntry& entry = group().sections.at(column.descriptor.first_section + i);
      if (entry.kind == kind) return &entry;
    }
    return nullptr;
  }
  std::vector<uint16_t> index_kinds(const ParsedColumn& column) const {
    std::vector<uint16_t> kinds;
    for (uint32_t i = 0; i < column.descriptor.index_section_count; ++i) {
      kinds.push_back(group().sections.at(column.descriptor.first_index_section + i).kind);
    }
    return kinds;
  }
  // Returns an empty blob when the column has no index section of that kind, so tests treat
  // emptiness as absence.
  std::vector<uint8_t> index_blob(const ParsedColumn& column, uint16_t kind) const {
    for (uint32_t i = 0; i < column.descriptor.index_section_count; ++i) {
      const SectionEntry& entry = group().sections.at(column.descriptor.first_index_section + i);
      if (entry.kind == kind) return section_plain(image, entry);
    }
    return {};
  }
  // The statistics records belong, in order, to the pre-order nodes that
  // declare them.
  ColumnStatistics statistics_of(const ParsedColumn& wanted) const {
    // Records are counted only for nodes whose statistics_bytes is nonzero, in pre-order. For an
    // array whose parent and child both declare a record, the parent takes index 0 and the child
    // index 1. A node that declares none makes this throw.
    size_t index = 0;
    const ColumnStatistics* found = nullptr;
    std::function<void(const ParsedColumn&)> walk = [&](const ParsedColumn& node) {
      if (node.descriptor.statistics_bytes != 0) {
        // The match is by address, so wanted must refer to a node inside this Written's own file,
        // not to a copy.
        if (&node == &wanted) found = &group().statistics.at(index);
        ++index;
      }
      for (const ParsedColumn& child : node.children) walk(child);
    };
    for (const ParsedColumn& top : group().columns) walk(top);
    if (found == nullptr) throw std::runtime_error("column has no statistics");
    return *found;
  }
};

Written write_with(const CxxMorsel& morsel, const WriteOptions& options = accelerated()) {
  Written written;
  written.image = write_one(morsel, options);
  written.file = parse_file(written.image);
  return written;
}

// The blob holds a u32 chunk row count and a u32 chunk count, then 16 bytes per chunk. Two chunks
// make 40 bytes, and any other size throws.
std::vector<ZoneMapChunk> chunks_of(const std::vector<uint8_t>& blob, uint32_t* chunk_rows) {
  if (blob.size() < 8) throw std::runtime_error("zone map too short");
  *chunk_rows = load_u32(blob.data());
  const uint32_t count = load_u32(blob.data() + 4);
  if (blob.size() != 8 + 16ull * count) throw std::runtime_error("zone map size");
  std::vector<ZoneMapChunk> chunks(count);
  for (uint32_t i = 0; i < count; ++i) chunks[i] = decode_zone_map_chunk(blob.data() + 8 + 16 * i);
  return chunks;
}

template <typename T>
std::vector<T> values_of(const std::vector<uint8_t>& bytes) {
  // Trailing bytes that do not fill a whole T are dropped. memcpy avoids reading the bytes through
  // a misaligned T pointer.
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Builds the sign-set NaN of the float statistics test from a fixed bit pattern; memcpy
// reinterprets the bits without aliasing problems.
double nan_with_sign() {
  const uint64_t bits = 0xFFF8000000000001ull;
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// ---- Off ------------------------------------------------------------------------

TEST(ReadAccelerationOff, AddsNothingWhateverBloomColumnsHolds) {
  // With acceleration on, seven repeating integers and one repeated string would be ordered and
  // indexed. Default options leave it off, and naming "s" in bloom_columns does not turn it on.
  std::vector<int64_t> repeating(10000);
  for (size_t i = 0; i < repeating.size(); ++i) repeating[i] = static_cast<int64_t>(i % 7);
  std::vector<std::string> names(10000, "same");
  WriteOptions options;
  options.bloom_columns = {"s"};
  const Written w =
      write_with(morsel_of({{"i", dense_i64(repeating)}, {"s", strings(names)}}), options);
  for (const ParsedColumn& column : w.group().columns) {
    EXPECT_EQ(column.descriptor.value_order, 0u);
    EXPECT_EQ(column.descriptor.statistics_bytes, 0u);
    EXPECT_EQ(column.descriptor.index_section_count, 0u);
  }
  EXPECT_TRUE(w.group().statistics.empty());
  // One row group with two columns, both with a statistics length of 0.
  EXPECT_EQ(w.file.statistics_lengths, (std::vector<std::vector<uint32_t>>{{0, 0}}));
}

TEST(ReadAcceleration, OneColumnNamedAHasA185ByteFooter) {
  const Written w = write_with(morsel_of({{"a", dense_i64({1, 2, 3})}}));
  EXPECT_EQ(w.file.tail.footer_bytes, 185u);  // 137 + the 48-byte statistics record
  EXPECT_EQ(w.file.statistics_lengths, std::vector<std::vector<uint32_t>>{{48}});
  const ColumnStatistics statistics = w.statistics_of(w.column(0));
  EXPECT_EQ(statistics.flags, HAS_MIN | HAS_MAX | HAS_NULL_COUNT | HAS_SUM);
  EXPECT_EQ(statistics.min_ordinal, 1);
  EXPECT_EQ(statistics.max_ordinal, 3);
  // The sum of 1, 2 and 3 is 6, held in the low word.
  EXPECT_EQ(statistics.sum_low, 6u);
}

// ---- Ordering ----------------------------------------------------------------------

TEST(ReadAccelerationOrdering, RepeatedIntegersBecomeSortedDistinctValuesAndCodes) {
  RawVector raw = dense(BRISEL_INT32, std::vector<int32_t>{3, 1, 3, 2});
  raw.flags |= 0x30;  // carried through ordering; the selection bits are not
  const Written w = write_with(morsel_of({{"c", raw}}));
  const ColumnDescriptor& d = w.column(0).descriptor;
  // Four rows with three distinct values. The data becomes 1, 2, 3, and each row's code is its
  // value's position: 3 -> 2, 1 -> 0, 3 -> 2, 2 -> 1.
  EXPECT_EQ(d.value_order, to_underlying(ValueOrder::SORTED_DISTINCT));
  EXPECT_EQ(d.data_length, 3u);
  EXPECT_EQ(d.length, 4u);
  EXPECT_EQ(d.vector_flags, 0x3Cu);
  EXPECT_EQ(d.selection_kind, to_underlying(SelectionKind::STORED));
  const SectionEntry* data = w.required(w.column(0), kData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->encoding, to_underlying(SectionEncoding::PLAIN));  // too short for deltas to pay
  EXPECT_EQ(values_of<int32_t>(section_plain(w.image, *data)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(values_of<uint32_t>(section_plain(w.image, *w.required(w.column(0), kSelection))),
            (std::vector<uint32_t>{2, 0, 2, 1}));
}

// One distinct value gives a CONSTANT selection with no selection section. Validity 0x05 sets bits
// 0 and 2, so only row 1 is null.
TEST(ReadAccelerationOrdering, OneDistinctValueIsConstant) {
  RawVector raw = dense_i64({7, 7, 7});
  raw.validity = {0x05};  // the middle row is null and gets code 0
  const Written w = write_with(morsel_of({{"c", raw}}));
  const ColumnDescriptor& d = w.column(0).descriptor;
  EXPECT_EQ(d.value_order, 1u);
  EXPECT_EQ(d.selection_kind, to_underlying(SelectionKind::CONSTANT));
  EXPECT_EQ(d.data_length, 1u);
  EXPECT_EQ(w.required(w.column(0), kSelection), nullptr);
  EXPECT_EQ(w.statistics_of(w.column(0)).null_count, 1u);
}

TEST(ReadAccelerationOrdering, SortedIntegersAreDeltaCodedWhenThatPays) {
  std::vector<int64_t> values(10000);
  // The rows cycle through 2048 values spaced 3 apart from -1000, so ordering leaves 2048 sorted
  // distinct values. Their constant deltas bit-pack into fewer than the 16384 plain bytes.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 2048) * 3 - 1000;
  const Written w = write_with(morsel_of({{"c", dense_i64(values)}}));
  const ColumnDescriptor& d = w.column(0).descriptor;
  ASSERT_EQ(d.value_order, 1u);
  EXPECT_EQ(d.data_length, 2048u);
  const SectionEntry* data = w.required(w.column(0), kData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->encoding, to_underlying(SectionEncoding::DELTA_BITPACK));
  EXPECT_EQ(data->plain_bytes, 2048u * 8);
  EXPECT_LT(data->stored_bytes, data->plain_bytes);
  std::vector<int64_t> decoded(2048);
  // Decodes the stored section directly: 2048 items of 8 bytes each.
  ASSERT_TRUE(delta_bitpack_decode(w.image.data() + data->offset, data->stored_bytes, 2048, 8,
                                   decoded.data())
                  .ok());
  for (size_t i = 0; i < decoded.size(); ++i)
    ASSERT_EQ(decoded[i], static_cast<int64_t>(i) * 3 - 1000);
}

// Even with ZSTD chosen as the codec, the sorted data section keeps its DELTA_BITPACK encoding.
TEST(ReadAccelerationOrdering, SortedDeltasAreNotCompressedByTheCodec) {
  std::vector<int64_t> values(10000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 100);
  WriteOptions options = accelerated();
  options.codec = SectionCodec::ZSTD;
  options.zstd_level = 3;
  const Written w = write_with(morsel_of({{"c", dense_i64(values)}}), options);
  EXPECT_EQ(w.required(w.column(0), kData)->encoding,
            to_underlying(SectionEncoding::DELTA_BITPACK));
}

// Six rows with three distinct strings. Sorted by bytes they are long_a, long_b, "short", so
// long_b -> 1, "short" -> 2 and long_a -> 0. Only the two 20-byte strings reach the arena, 40
// bytes in all, with no duplicates.
TEST(ReadAccelerationOrdering, StringsWriteSortedSlotsAndACompactedArena) {
  const std::string long_b = "bbbbbbbbbbbbbbbbbbbb";  // 20 bytes each
  const std::string long_a = "aaaaaaaaaaaaaaaaaaaa";
  const Written w =
      write_with(morsel_of({{"s", strings({long_b, "short", long_a, long_b, "short", long_a})}}));
  const ParsedColumn& column = w.column(0);
  const ColumnDescriptor& d = column.descriptor;
  EXPECT_EQ(d.value_order, 1u);
  EXPECT_EQ(d.data_length, 3u);
  EXPECT_EQ(d.slot_count, 3u);
  EXPECT_EQ(d.arena_used, 40u);
  EXPECT_EQ(d.arena_capacity, 40u);
  EXPECT_EQ(d.payloads_elided, 0u);
  const std::vector<StringSlot> slots =
      values_of<StringSlot>(section_plain(w.image, *w.required(column, kSlots)));
  const std::vector<uint8_t> arena = section_plain(w.image, *w.required(column, kArena));
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(std::string(arena.begin(), arena.end()), long_a + long_b);
  // Each long slot keeps its arena offset at byte 8: long_a at 0 and long_b at 20.
  EXPECT_EQ(load_u32(slots[0].bytes + 8), 0u);
  EXPECT_EQ(load_u32(slots[1].bytes + 8), 20u);
  // The short string sits in the slot's own bytes and uses no arena space.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slots[2].bytes), 5), "short");
  EXPECT_EQ(values_of<uint32_t>(section_plain(w.image, *w.required(column, kSelection))),
            (std::vector<uint32_t>{1, 2, 0, 1, 2, 0}));
}

TEST(ReadAccelerationOrdering, HighCardinalityIsLeftAsItIs) {
  std::vector<int64_t> values(10000);
  // Multiplying by an odd constant modulo 2^64 keeps all 10000 values distinct, so ordering is
  // declined.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i * 2654435761u);
  const Written w = write_with(morsel_of({{"c", dense_i64(values)}}));
  const ColumnDescriptor& d = w.column(0).descriptor;
  EXPECT_EQ(d.value_order, 0u);
  EXPECT_EQ(d.selection_kind, to_underlying(SelectionKind::IDENTITY));
  EXPECT_EQ(d.vector_flags, SEL_IDENTITY | SEL_PERMUTATION);
  // A declined column still gets its 48-byte statistics record.
  EXPECT_EQ(d.statistics_bytes, 48u);
}

TEST(ReadAccelerationOrdering, ArrayChildIsNeverOrdered) {
  std::vector<int32_t> elements(10000);
  // The elements cycle 0, 1, 2 in two lists of 5000. They would be ordered as a top-level column,
  // but as an array child they keep all 10000 values.
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<int32_t>(i % 3);
  std::vector<int32_t> offsets = {0, 5000, 10000};
  const Written w =
      write_with(morsel_of({{"A", array_of(offsets, dense(BRISEL_INT32, elements))}}));
  const ParsedColumn& parent = w.column(0);
  const ParsedColumn& child = parent.children.at(0);
  EXPECT_EQ(child.descriptor.value_order, 0u);
  EXPECT_EQ(child.descriptor.data_length, 10000u);
  EXPECT_EQ(parent.descriptor.statistics_bytes, 48u);
  EXPECT_EQ(child.descriptor.statistics_bytes, 48u);
  // Type 80 keeps no range, so the parent has no zone map; its child does.
  EXPECT_TRUE(w.index_kinds(parent).empty());
  EXPECT_EQ(w.index_kinds(child), std::vector<uint16_t>{kZoneMap});
  uint32_t chunk_rows = 0;
  // 10000 child rows at 8192 rows per chunk give 2 chunks.
  EXPECT_EQ(chunks_of(w.index_blob(child, kZoneMap), &chunk_rows).size(), 2u);
  EXPECT_EQ(w.statistics_of(parent).flags, HAS_NULL_COUNT);
  EXPECT_EQ(w.statistics_of(child).sum_low, 9999u);  // 3333 ones and 3333 twos
}

// ---- Statistics of ordered floats ------------------------------------------------

// The value order puts +0.0 before -0.0 and sign-set NaNs last, while their
// ordinals lie below; the statistics must agree with a scan of the rows.
TEST(ReadAccelerationStatistics, OrderedFloatsTakeTheRangeOfTheirOrdinals) {
  struct FloatCase {
    const char* label;
    std::vector<double> distinct;
    double min;
    double max;
  };
  // Each case writes its distinct values twice, so the repeats let ordering happen, which the next
  // assertion requires.
  const FloatCase cases[] = {
      {"SignSetNaN", {1.0, 2.0, nan_with_sign()}, nan_with_sign(), 2.0},
      {"SignedZeros", {0.0, -0.0, 1.0}, -0.0, 1.0},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> rows;
    for (int repeat = 0; repeat < 2; ++repeat)
      rows.insert(rows.end(), c.distinct.begin(), c.distinct.end());
    const Written w = write_with(morsel_of({{"f", dense(BRISEL_FLOAT64, rows)}}));
    ASSERT_EQ(w.column(0).descriptor.value_order, 1u);
    const ColumnStatistics statistics = w.statistics_of(w.column(0));
    // Float statistics carry no sum flag.
    EXPECT_EQ(statistics.flags, HAS_MIN | HAS_MAX | HAS_NULL_COUNT);
    EXPECT_EQ(statistics.min_ordinal, reference_double_ordinal(c.min));
    EXPECT_EQ(statistics.max_ordinal, reference_double_ordinal(c.max));
    EXPECT_LE(statistics.min_ordinal, statistics.max_ordinal);
  }
}

// ---- Zone maps ----------------------------------------------------------------

TEST(ReadAccelerationZoneMap, ChunkCountsAtTheChunkBoundaries) {
  struct CountCase {
    uint32_t rows;
    uint32_t chunks;  // 0: no zone map
  };
  // Exactly one chunk's worth of rows, 8192, gets no zone map. One row more gives 2 chunks, and
  // 16385 rows give 3.
  const CountCase cases[] = {{8192, 0}, {8193, 2}, {16384, 2}, {16385, 3}};
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<int64_t> values(c.rows);
    // Row i holds i - 5, so chunk i starts at i * 8192 - 5. With 8193 rows, chunk 1 holds only row
    // 8192, and its min and max are both 8187.
    for (uint32_t i = 0; i < c.rows; ++i) values[i] = static_cast<int64_t>(i) - 5;
    const Written w = write_with(morsel_of({{"c", dense_i64(values)}}));
    const std::vector<uint8_t> blob = w.index_blob(w.column(0), kZoneMap);
    if (c.chunks == 0) {
      EXPECT_TRUE(w.index_kinds(w.column(0)).empty());
      continue;
    }
    EXPECT_EQ(blob.size(), 8u + 16u * c.chunks);
    uint32_t chunk_rows = 0;
    const std::vector<ZoneMapChunk> chunks = chunks_of(blob, &chunk_rows);
    EXPECT_EQ(chunk_rows, 8192u);
    ASSERT_EQ(chunks.size(), c.chunks);
    for (uint32_t i = 0; i < c.chunks; ++i) {
      const uint32_t end = std::min<uint32_t>((i + 1) * 8192, c.rows);
      EXPECT_EQ(chunks[i].min_ordinal, static_cast<int64_t>(i) * 8192 - 5);
      EXPECT_EQ(chunks[i].max_ordinal, static_cast<int64_t>(end) - 1 - 5);
    }
  }
}

// This is ceil(n / 8192) without overflow at the top of the range. UINT32_MAX gives 524288, and
// UINT32_MAX - 8191 = 524287 * 8192 gives 524287. A count of 1 for one row does not mean a zone
// map is written; ChunkCountsAtTheChunkBoundaries shows that.
TEST(ReadAccelerationZoneMap, ChunkCountHoldsForEveryThirtyTwoBitLength) {
  EXPECT_EQ(zone_map_chunk_count(0), 0u);
  EXPECT_EQ(zone_map_chunk_count(1), 1u);
  EXPECT_EQ(zone_map_chunk_count(std::numeric_limits<uint32_t>::max()), 524288u);
  EXPECT_EQ(zone_map_chunk_count(std::numeric_limits<uint32_t>::max() - 8191), 524287u);
}

TEST(ReadAccelerationZoneMap, NullChunksHoldTheSentinel) {
  // 8193 rows: chunk 0 all null, chunk 1 a single valid row.
  std::vector<double> values(8193, 1.5);
  values[8192] = -2.5;
  RawVector raw = dense(BRISEL_FLOAT64, values);
  // 1025 validity bytes cover 8193 rows. Only bit 0 of the last byte is set, so row 8192 is the
  // one valid row.
  raw.validity.assign(1025, 0);
  raw.validity[1024] = 0x01;
  const Written w = write_with(morsel_of({{"f", raw}}));
  uint32_t chunk_rows = 0;
  const std::vector<ZoneMapChunk> chunks =
      chunks_of(w.index_blob(w.column(0), kZoneMap), &chunk_rows);
  ASSERT_EQ(chunks.size(), 2u);
  // A chunk with no valid row stores an inverted range, the largest int64 as min and the smallest
  // as max, which no value can fall inside.
  EXPECT_EQ(chunks[0].min_ordinal, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(chunks[0].max_ordinal, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(chunks[1].min_ordinal, reference_double_ordinal(-2.5));
  EXPECT_EQ(chunks[1].max_ordinal, reference_double_ordinal(-2.5));
  // A float column gets a zone map but never a bloom filter.
  EXPECT_EQ(w.index_kinds(w.column(0)), std::vector<uint16_t>{kZoneMap});
}

TEST(ReadAccelerationZoneMap, OrderedColumnKeepsTheOrdinalsOfItsRows) {
  // Chunk 0 sees only values 0 to 9, chunk 1 only 100 to 149, chunk 2 both.
  std::vector<int64_t> values(20000);
  for (size_t i = 0; i < values.size(); ++i) {
    // The 60 distinct values are 0 to 9 and 100 to 149. The chunk ordinals are these values, not
    // their codes 0 to 59.
    const bool low = i < 8192 || (i >= 16384 && i % 2 == 0);
    values[i] = low ? static_cast<int64_t>(i % 10) : 100 + static_cast<int64_t>(i % 50);
  }
  const Written w = write_with(morsel_of({{"c", dense_i64(values)}}));
  ASSERT_EQ(w.column(0).descriptor.value_order, 1u);
  ASSERT_EQ(w.column(0).descriptor.data_length, 60u);
  uint32_t chunk_rows = 0;
  const std::vector<ZoneMapChunk> chunks =
      chunks_of(w.index_blob(w.column(0), kZoneMap), &chunk_rows);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].min_ordinal, 0);
  EXPECT_EQ(chunks[0].max_ordinal, 9);
  EXPECT_EQ(chunks[1].min_ordinal, 100);
  EXPECT_EQ(chunks[1].max_ordinal, 149);
  EXPECT_EQ(chunks[2].min_ordinal, 0);
  EXPECT_EQ(chunks[2].max_ordinal, 149);
}

// An ordered string column's statistics and zone map describe its rows'
// strings, short and long, whatever their codes: chunk 0 sees only the "m"
// strings, chunk 1 only the long "z" ones and "b", chunk 2 all of them, and
// every fourth row is null.
TEST(ReadAccelerationZoneMap, OrderedStringColumnKeepsTheOrdinalsOfItsRows) {
  const std::string long_z = "zzzzzzzzzzzzzzzzzzzz-long";
  const std::vector<std::string> early = {"m1", "m22", "m333"};
  const std::vector<std::string> late = {long_z + "1", long_z + "2", "b"};
  std::vector<std::string> values(20000);
  std::vector<bool> valid(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const bool is_early = i < 8192 || (i >= 16384 && i % 2 == 0);
    // Nulls fall on i % 4 == 3. That still leaves rows of every residue mod 3 in each chunk, so
    // each chunk sees all three strings of its set.
    values[i] = is_early ? early[i % 3] : late[i % 3];
    valid[i] = i % 4 != 3;
  }
  RawVector column = strings(values);
  column.nulls(valid);
  const Written w = write_with(morsel_of({{"s", column}}));
  ASSERT_EQ(w.column(0).descriptor.value_order, 1u);
  ASSERT_EQ(w.column(0).descriptor.data_length, 6u);
  const ColumnStatistics statistics = w.statistics_of(w.column(0));
  EXPECT_EQ(statistics.min_ordinal, reference_string_ordinal("b"));
  // Both long "z" strings lead to the ordinal of long_z itself as the maximum.
  EXPECT_EQ(statistics.max_ordinal, reference_string_ordinal(long_z));
  uint32_t chunk_rows = 0;
  const std::vector<ZoneMapChunk> chunks =
      chunks_of(w.index_blob(w.column(0), kZoneMap), &chunk_rows);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].min_ordinal, reference_string_ordinal("m1"));
  EXPECT_EQ(chunks[0].max_ordinal, reference_string_ordinal("m333"));
  EXPECT_EQ(chunks[1].min_ordinal, reference_string_ordinal("b"));
  EXPECT_EQ(chunks[1].max_ordinal, reference_string_ordinal(long_z));
  EXPECT_EQ(chunks[2].min_ordinal, reference_string_ordinal("b"));
  EXPECT_EQ(chunks[2].max_ordinal, reference_string_ordinal(long_z));
}

// ---- Bloom filters and the index slices ---------------------------------------

TEST(ReadAccelerationBloom, EveryStoredStringProbesPresent) {
  std::vector<std::string> values;
  // 300 distinct strings, but the 100 rows use only codes 299 down to 200. The filter must still
  // answer present for the 200 values that no row uses.
  for (int i = 0; i < 300; ++i) values.push_back("value number " + std::to_string(i * 37));
  RawVector raw = strings(values);
  // Stored values that no row uses are in the filter too.
  raw.length = 100;
  raw.selection.clear();
  for (uint32_t row = 0; row < 100; ++row) raw.selection.push_back(299 - row);
  raw.flags = 0;
  const Written w = write_with(morsel_of({{"s", raw}}));
  const std::vector<uint8_t> bloom = w.index_blob(w.column(0), kBloom);
  ASSERT_FALSE(bloom.empty());
  // The blob begins with a u64 block count, sized for 300 values at a 0.05 target.
  EXPECT_EQ(load_u64(bloom.data()), bloom_block_count(300, 0.05));
  for (const std::string& value : values) {
    bool present = false;
    ASSERT_TRUE(bloom_probe(bloom.data(), bloom.size(), value.data(),
                            static_cast<uint32_t>(value.size()), &present)
                    .ok());
    EXPECT_TRUE(present) << value;
  }
}

TEST(ReadAccelerationBloom, BloomColumnsNameNodesExactly) {
  const RawVector words = strings({"x", "y", "x"});
  const RawVector lists = array_of({0, 2, 3, 3}, strings({"p", "q", "p"}));
  struct NamingCase {
    std::vector<std::string> names;
    bool top;
    bool parent;  // ARRAY columns never get one themselves
    bool element;
  };
  // An empty list gives filters to the top string column and to the array's element. Naming "A"
  // turns off the defaults, and the parent still gets none. "A.element" reaches the child. Unknown
  // names such as "zzz" are ignored, and "W" matches nothing because names must match exactly.
  const NamingCase cases[] = {
      {{}, true, false, true},
      {{"A"}, false, false, false},
      {{"A.element"}, false, false, true},
      {{"w", "zzz"}, true, false, false},
      {{"W"}, false, false, false},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.names.empty() ? std::string("(none)") : c.names[0]);
    const Written w = write_with(morsel_of({{"w", words}, {"A", lists}}), accelerated(c.names));
    EXPECT_EQ(!w.index_blob(w.column(0), kBloom).empty(), c.top);
    EXPECT_EQ(!w.index_blob(w.column(1), kBloom).empty(), c.parent);
    EXPECT_EQ(!w.index_blob(w.column(1).children.at(0), kBloom).empty(), c.element);
  }
}

TEST(ReadAccelerationBloom, TypeSixtyFiveHasAFilterButNoZoneMap) {
  std::vector<std::string> values(10000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = "s" + std::to_string(i % 10);
  // The unordered string type gets a bloom filter but no value order and no zone map, and its
  // statistics hold only a null count.
  const Written w = write_with(morsel_of({{"u", strings(values, BRISEL_STRING_UNORDERED)}}));
  EXPECT_EQ(w.column(0).descriptor.value_order, 0u);  // no order for this type
  EXPECT_EQ(w.index_kinds(w.column(0)), std::vector<uint16_t>{kBloom});
  EXPECT_EQ(w.statistics_of(w.column(0)).flags, HAS_NULL_COUNT);
}

TEST(ReadAccelerationBloom, ElidedPayloadsGetOnlyANullCount) {
  std::vector<std::string> values(10000, "a payload longer than twelve");
  RawVector raw = strings(values);
  // Every slot points at the elided offset and the arena is emptied. Validity of 1250 bytes covers
  // 10000 rows, and 0xFE clears bit 0, so row 0 is null.
  for (StringSlot& slot : raw.slots) store_u32(slot.bytes + 8, kElidedArenaOffset);
  raw.arena.clear();
  raw.payloads_elided = 1;
  raw.validity.assign(1250, 0xFF);
  raw.validity[0] = 0xFE;
  const Written w = write_with(morsel_of({{"e", raw}}));
  EXPECT_EQ(w.column(0).descriptor.value_order, 0u);
  EXPECT_TRUE(w.index_kinds(w.column(0)).empty());
  const ColumnStatistics statistics = w.statistics_of(w.column(0));
  EXPECT_EQ(statistics.flags, HAS_NULL_COUNT);
  EXPECT_EQ(statistics.null_count, 1u);
}

// Column A has 40 distinct strings and is ordered; B has 10000 and is declined.
TEST(ReadAccelerationIndexSections, FollowEveryRequiredSectionColumnByColumn) {
  std::vector<std::string> a(10000);
  std::vector<std::string> b(10000);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = "a-" + std::to_string(i % 40);
    b[i] = "b-" + std::to_string(i);
  }
  const Written w = write_with(morsel_of({{"A", strings(a)}, {"B", strings(b)}}));
  const ColumnDescriptor& da = w.column(0).descriptor;
  const ColumnDescriptor& db = w.column(1).descriptor;
  EXPECT_EQ(da.value_order, 1u);
  EXPECT_EQ(db.value_order, 0u);  // 10000 distinct strings: declined
  // All index slices come after every column's required slices. A's index slice starts right after
  // B's required slice. A has two index sections, zone map then bloom, so B's start two entries
  // later.
  EXPECT_EQ(da.first_index_section, db.first_section + db.section_count);
  EXPECT_EQ(db.first_index_section, da.first_index_section + 2);
  std::vector<uint16_t> kinds;
  for (size_t i = da.first_index_section; i < w.group().sections.size(); ++i) {
    kinds.push_back(w.group().sections[i].kind);
  }
  EXPECT_EQ(kinds, (std::vector<uint16_t>{kZoneMap, kBloom, kZoneMap, kBloom}));
}

// ---- Refusals before ordering ------------------------------------------------------

struct AcceleratedRefusal {
  // label names the instantiated test, make builds the bad column, and message is the exact text
  // expected back.
  const char* label;
  std::function<RawVector()> make;
  const char* message;
};

std::vector<AcceleratedRefusal> accelerated_refusals() {
  std::vector<AcceleratedRefusal> cases;
  cases.push_back(
      {"NullSelection",
       [] {
         RawVector raw = dense_i64({1, 1, 1});
         raw.selection_null = true;
         return raw;
       },
       "column 'bad': selection is null; the unified vector model guarantees it is never null"});
  cases.push_back({"CodeOutOfRangeInAValidRow",
                   [] {
                     // Row 2's code 5 is beyond the two stored values, and row 2 is valid because
                     // the vector has no validity.
                     return dictionary(BRISEL_INT64, std::vector<int64_t>{1, 2}, {1, 0, 5});
                   },
                   "column 'bad': selection[2] == 5 is out of range for data_length 2"});
  cases.push_back({"FewerSlotsThanValues",
                   [] {
                     RawVector raw = strings({"a", "b", "a"});
                     raw.data_length = 4;
                     return raw;
                   },
                   "column 'bad': data_length 4 exceeds slot count 3"});
  // Ordering would read the long strings from the missing arena, so the
  // check comes first and nothing of the column is written.
  cases.push_back({"ArenaNull",
                   [] {
                     // Two 19-byte strings take 38 arena bytes.
                     RawVector raw = strings({"a string of 19 byte", "a string of 19 byte", "c"});
                     raw.arena_null = true;
                     return raw;
                   },
                   "column 'bad': arena_used is 38 but the arena is null"});
  return cases;
}

class ReadAccelerationRefusal : public ::testing::TestWithParam<AcceleratedRefusal> {};

TEST_P(ReadAccelerationRefusal, FailsBeforeAnythingOfTheColumnIsWritten) {
  const AcceleratedRefusal& c = GetParam();
  std::vector<uint8_t> image;
  // The good column comes first. ColumnDeclinedOnItsSampleHasItsCodesCheckedInFull shows that a
  // failed one-column write leaves 16 bytes, so the 24 extra bytes come from the good column and
  // nothing at all from the bad one.
  const Status status = write_morsel(morsel_of({{"good", dense_i64({1, 2, 3})}, {"bad", c.make()}}),
                                     accelerated(), &image);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, c.message);
  EXPECT_EQ(image.size(), 16u + 24u);
}

INSTANTIATE_TEST_SUITE_P(Messages, ReadAccelerationRefusal,
                         ::testing::ValuesIn(accelerated_refusals()),
                         [](const ::testing::TestParamInfo<AcceleratedRefusal>& info) {
                           return info.param.label;
                         });

// Thirty-nine strings, every other one long (20 bytes, 400 arena bytes in
// all): several groups of the wide hashing kernels, and a count that their
// width does not divide.
std::vector<std::string> alternating_long_strings() {
  std::vector<std::string> values;
  // Twenty of the 39 strings are long (even i), and 20 * 20 bytes gives the 400 arena bytes.
  for (int i = 0; i < 39; ++i) values.push_back(i % 2 == 0 ? "twenty bytes long ok" : "short");
  return values;
}

// The hashing and ordering passes read long strings many slots at a time
// from the arena: a slot past it, or one whose end passes 32 bits, is
// refused before any of them runs, with the message it gets without them.
TEST(ReadAccelerationRefusal, LongSlotsPastTheArenaAreRefusedBeforeTheyAreHashed) {
  struct Case {
    uint32_t slot;
    StringSlot bad;
    const char* message;
  };
  // Slot 37 was short; it becomes a long slot at 390 that runs 10 bytes past the 400 used. Slot 38
  // starts at 0xFFFFFFF0 with 32 bytes, so its end, 4294967312, passes 2^32.
  const Case cases[] = {
      {37, make_slot("twenty bytes long ok", 390),
       "column 'bad': slot 37 spans arena bytes [390, 410) but only 400 bytes are used"},
      {38, make_slot(std::string(32, 'x'), 0xFFFFFFF0u),
       "column 'bad': slot 38 spans arena bytes [4294967280, 4294967312) but only 400 bytes are "
       "used"},
  };
  const std::vector<std::string> values = alternating_long_strings();
  for (const Case& c : cases) {
    RawVector bad = strings(values);
    bad.slots[c.slot] = c.bad;
    // Both runs must fail with the same message, so acceleration changes neither the check nor its
    // wording.
    for (bool accelerate : {false, true}) {
      WriteOptions options = accelerated();
      options.read_acceleration = accelerate;
      std::vector<uint8_t> image;
      const Status status =
          write_morsel(morsel_of({{"good", strings(values)}, {"bad", bad}}), options, &image);
      EXPECT_EQ(status.code, Malformed) << accelerate;
      EXPECT_EQ(status.message, c.message) << accelerate;
    }
  }
}

TEST(ReadAccelerationRefusal, ColumnDeclinedOnItsSampleHasItsCodesCheckedInFull) {
  std::vector<int64_t> values(10000);
  // Multiplying by 7919 keeps all 10000 values distinct, so ordering declines the column from its
  // sample.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i) * 7919;
  RawVector raw = dense_i64(values);
  raw.selection[1] = 10000;  // a row that the ordering's sample does not visit
  raw.flags = 0;
  std::vector<uint8_t> image;
  const Status status = write_morsel(morsel_of({{"c", raw}}), accelerated(), &image);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'c': selection[1] == 10000 is out of range for data_length 10000");
  // Nothing of column c stays in the image; only the 16 bytes written before any column remain.
  EXPECT_EQ(image.size(), 16u);
}

TEST(ReadAccelerationRefusal, NullRowsMayHoldAnyCodeWhenTheColumnIsOrdered) {
  // Ordering reads only valid rows' codes; the null row's code is replaced
  // by 0 in the ordered selection.
  RawVector raw = dictionary(BRISEL_INT64, std::vector<int64_t>{4, 9}, {1, 0, 77, 1, 0});
  // Validity 0x1B sets bits 0, 1, 3 and 4, so only row 2, with code 77, is null. The values 4 and
  // 9 are already sorted, so the valid rows keep their codes and row 2 gets 0.
  raw.validity = {0x1B};
  const Written w = write_with(morsel_of({{"c", raw}}));
  EXPECT_EQ(w.column(0).descriptor.value_order, 1u);
  EXPECT_EQ(values_of<uint32_t>(section_plain(w.image, *w.required(w.column(0), kSelection))),
            (std::vector<uint32_t>{1, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace korvo::testing
