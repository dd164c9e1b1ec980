// The on-disk layout the writer produces, byte for byte where it is fixed.
#include <gtest/gtest.h>

#include <numeric>

#include "core/encoding/checksum.h"
#include "core/format/little_endian.h"
#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

// The smallest image is 200 bytes: a 16-byte head, no section bytes, a 48-byte row-group footer at
// 16, a 112-byte file footer at 64 and a 24-byte tail at 176 (16 + 48 + 112 + 24 = 200). A morsel
// with no columns still carries its row_count of 7 into the directory, the file header and the
// row-group header.
TEST(FileLayout, SmallestFileIsTwoHundredBytes) {
  CxxMorsel empty;
  empty.row_count = 7;
  const std::vector<uint8_t> image = write_one(empty);
  ASSERT_EQ(image.size(), 200u);
  // Head: "KORV", version 1, little-endian, XXH3-64, reserved 0.
  const uint8_t head[16] = {'K', 'O', 'R', 'V', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(image.data(), head, 16));
  const ParsedFile file = parse_file(image);
  ASSERT_EQ(file.directory.size(), 1u);
  const RowGroupDirEntry& entry = file.directory[0];
  EXPECT_EQ(entry.row_count, 7u);
  EXPECT_EQ(entry.byte_offset, 16u);
  EXPECT_EQ(entry.byte_bytes, 0u);
  EXPECT_EQ(entry.footer_offset, 16u);
  EXPECT_EQ(entry.footer_bytes, 48u);
  // The directory's checksum covers exactly the row-group footer, bytes 16 to 63.
  EXPECT_EQ(entry.footer_checksum, checksum_xxh3_64(image.data() + 16, 48));
  EXPECT_EQ(file.tail.footer_bytes, 112u);
  EXPECT_EQ(file.footer_offset, 64u);
  EXPECT_EQ(file.header.magic, kFileFooterMagic);
  EXPECT_EQ(file.header.layout_version, 1u);
  EXPECT_EQ(file.header.row_count, 7u);
  EXPECT_EQ(file.header.column_count, 0u);
  EXPECT_EQ(file.row_groups[0].header.row_count, 7u);
  // Tail: footer length, checksum, version fields, reserved, "KORV".
  const uint8_t* tail = image.data() + 176;
  EXPECT_EQ(load_u32(tail), 112u);
  // The tail's checksum covers the whole file footer, bytes 64 to 175, so any change to it must
  // match the length at tail offset 0.
  EXPECT_EQ(load_u64(tail + 4), checksum_xxh3_64(image.data() + 64, 112));
  EXPECT_EQ(load_u16(tail + 12), 1u);
  EXPECT_EQ(tail[14], 0u);
  EXPECT_EQ(tail[15], 0u);
  EXPECT_EQ(load_u32(tail + 16), 0u);
  EXPECT_EQ(0, std::memcmp(tail + 20, "KORV", 4));
}

// Compared with the 112-byte footer of a file with no columns, one column named "a" adds 25 bytes.
TEST(FileLayout, OneColumnNamedAHasA137ByteFooter) {
  const std::vector<uint8_t> image = write_one(morsel_of({{"a", dense_i64({1, 2, 3})}}));
  const ParsedFile file = parse_file(image);
  EXPECT_EQ(file.tail.footer_bytes, 137u);  // 56 + 56 + (20 + 1) + 4
  EXPECT_EQ(file.tail.footer_checksum, checksum_xxh3_64(image.data() + file.footer_offset, 137));
  ASSERT_EQ(file.schema.size(), 1u);
  EXPECT_EQ(file.schema[0].name, "a");
  EXPECT_EQ(file.schema[0].descriptor.type, BRISEL_INT64);
  // Statistics lengths are kept per row group and per schema node; three dense int64 values store
  // none here.
  EXPECT_EQ(file.statistics_lengths, std::vector<std::vector<uint32_t>>{{0}});
}

// Three int64 values make a 24-byte DATA section whose stored and plain sizes match, so the
// row-group footer lands at 16 + 24 = 40.
TEST(FileLayout, FirstSectionStartsRightAfterTheHead) {
  const std::vector<uint8_t> image = write_one(morsel_of({{"a", dense_i64({1, 2, 3})}}));
  const ParsedFile file = parse_file(image);
  const std::vector<SectionEntry>& sections = file.row_groups[0].sections;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].offset, 16u);
  EXPECT_EQ(sections[0].kind, to_underlying(SectionKind::DATA));
  EXPECT_EQ(sections[0].stored_bytes, 24u);
  EXPECT_EQ(sections[0].plain_bytes, 24u);
  EXPECT_EQ(file.directory[0].byte_bytes, 24u);
  EXPECT_EQ(file.directory[0].footer_offset, 40u);
}

// Rows are numbered across the file: the second group starts at row 10 and the header totals 10 +
// 5 = 15.
TEST(FileLayout, TwoRowGroupsFollowEachOther) {
  std::vector<int64_t> ten(10), five(5);
  std::iota(ten.begin(), ten.end(), 0);
  std::iota(five.begin(), five.end(), 100);
  const std::vector<uint8_t> image = write_row_groups(
      {morsel_of({{"v", dense_i64(ten)}}), morsel_of({{"v", dense_i64(five)}})}, WriteOptions());
  const ParsedFile file = parse_file(image);
  ASSERT_EQ(file.directory.size(), 2u);
  EXPECT_EQ(file.directory[0].first_row, 0u);
  EXPECT_EQ(file.directory[1].first_row, 10u);
  EXPECT_EQ(file.header.row_count, 15u);
  // Row groups are packed with no gap: each group's section bytes begin right where the previous
  // group's footer ends.
  EXPECT_EQ(file.directory[1].byte_offset,
            file.directory[0].footer_offset + file.directory[0].footer_bytes);
  for (const RowGroupDirEntry& entry : file.directory) {
    EXPECT_EQ(entry.footer_offset, entry.byte_offset + entry.byte_bytes);
  }
  EXPECT_EQ(file.statistics_lengths.size(), 2u);
  // Reading back the second group's section proves the offsets point at that group's own values,
  // 100 to 104.
  const std::vector<uint8_t> plain = section_plain(image, file.row_groups[1].sections[0]);
  EXPECT_EQ(plain, bytes_of(five));
}

// Footer records are not padded to any alignment, so odd-length names and tags shift later records
// to odd offsets.
TEST(FileLayout, OddLengthNamesPutRecordsAtOddOffsets) {
  WriteOptions options;
  options.writer_tag = "tag";  // odd as well
  LogicalType logical = logical_with_dimension(0);
  RawVector timestamps = dense(BRISEL_LOGICAL_INT64_SUMMED, std::vector<int64_t>{11, 12});
  timestamps.logical = logical;
  const std::vector<uint8_t> image =
      write_one(morsel_of({{"abc", dense_i64({1, 2})}, {"tsxyz", timestamps}}), options);
  const ParsedFile file = parse_file(image);
  const ParsedRowGroup& group = file.row_groups[0];
  EXPECT_EQ(group.writer_tag, "tag");
  ASSERT_EQ(group.columns.size(), 2u);
  // 48 header + 3 tag; the second descriptor follows 80 + 3 bytes later.
  EXPECT_EQ(group.columns[0].offset_in_footer, 51u);
  // The first descriptor takes 80 bytes plus the 3 bytes of "abc", so the second starts at 51 + 83
  // = 134.
  EXPECT_EQ(group.columns[1].offset_in_footer, 51u + 83u);
  EXPECT_EQ(group.columns[1].name, "tsxyz");
  // These three values are what logical_with_dimension(0) sets; they must survive the write and
  // parse unchanged.
  EXPECT_EQ(group.columns[1].logical.offset_minutes, -90);
  EXPECT_EQ(group.columns[1].logical.precision, 18u);
  EXPECT_EQ(group.columns[1].logical.scale, 3u);
  EXPECT_EQ(section_plain(image, group.sections[1]), bytes_of(std::vector<int64_t>{11, 12}));
  EXPECT_EQ(file.writer_tag, "tag");
}

// Adding a logical type to one column grows the row-group footer and the file footer by the same
// 12 bytes.
TEST(FileLayout, LogicalTypeAddsTwelveBytesInBothFooters) {
  auto footers = [](bool with_logical) {
    RawVector column = dense(BRISEL_INT64, std::vector<int64_t>{1});
    if (with_logical) column.logical = logical_with_dimension(0);
    const std::vector<uint8_t> image = write_one(morsel_of({{"c", column}}));
    const ParsedFile file = parse_file(image);
    return std::make_pair(file.directory[0].footer_bytes, file.tail.footer_bytes);
  };
  const auto without = footers(false);
  const auto with = footers(true);
  EXPECT_EQ(with.first, without.first + 12);
  EXPECT_EQ(with.second, without.second + 12);
}

// Offsets {0, 2, 2, 5} describe three lists of lengths 2, 0 and 3 over five child elements.
TEST(FileLayout, ArrayChildSliceFollowsItsParent) {
  RawVector elements = dense_i64({1, 2, 3, 4, 5});
  RawVector lists = array_of({0, 2, 2, 5}, elements);
  const std::vector<uint8_t> image = write_one(
      morsel_of({{"A", lists}, {"B", dense(BRISEL_INT32, std::vector<int32_t>{7, 8, 9})}}));
  const ParsedFile file = parse_file(image);
  const ParsedRowGroup& group = file.row_groups[0];
  const ParsedColumn& parent = group.columns[0];
  ASSERT_EQ(parent.children.size(), 1u);
  const ParsedColumn& child = parent.children[0];
  EXPECT_EQ(child.name, "A.element");
  EXPECT_EQ(parent.descriptor.child_count, 1u);
  // Sections run in depth-first order: the parent's offsets, then its child's values, then column
  // B's.
  EXPECT_EQ(child.descriptor.first_section,
            parent.descriptor.first_section + parent.descriptor.section_count);
  EXPECT_EQ(group.columns[1].descriptor.first_section,
            child.descriptor.first_section + child.descriptor.section_count);
  // The child's descriptor follows the parent's name directly.
  EXPECT_EQ(child.offset_in_footer, parent.offset_in_footer + 80 + 1);
  EXPECT_EQ(section_plain(image, group.sections[0]), bytes_of(std::vector<int32_t>{0, 2, 2, 5}));
  EXPECT_EQ(section_plain(image, group.sections[1]), bytes_of(std::vector<int64_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(file.schema.size(), 2u);
  ASSERT_EQ(file.schema[0].children.size(), 1u);
  EXPECT_EQ(file.schema[0].children[0].name, "A.element");
  // Nodes A, A.element and B give three lengths for the one row group.
  EXPECT_EQ(file.statistics_lengths[0].size(), 3u);  // one per schema node
}

// An empty string column still writes one SLOTS section, of zero stored and zero plain bytes, at
// offset 16.
TEST(FileLayout, EmptySectionHasTheChecksumOfNoBytes) {
  const std::vector<uint8_t> image = write_one(morsel_of({{"s", strings({})}}));
  const ParsedFile file = parse_file(image);
  const std::vector<SectionEntry>& sections = file.row_groups[0].sections;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].kind, to_underlying(SectionKind::SLOTS));
  EXPECT_EQ(sections[0].offset, 16u);
  EXPECT_EQ(sections[0].stored_bytes, 0u);
  EXPECT_EQ(sections[0].plain_bytes, 0u);
  // The checksum is taken even over no bytes, so readers can check every section the same way.
  EXPECT_EQ(sections[0].checksum, 0x2D06800538D394C2ull);
}

// The identity in WriteOptions is written into the file header and again into every row group's
// header.
TEST(FileLayout, IdentityOfTheFileCopiedEverywhere) {
  WriteOptions options;
  // UUID bytes run 1 to 16 so that no byte is zero and misplaced bytes show.
  for (int i = 0; i < 16; ++i) options.file_uuid[i] = static_cast<uint8_t>(i + 1);
  options.created_at_unix_us = 1234567;
  options.writer_tag = "korvo-test";
  const std::vector<uint8_t> image = write_row_groups(
      {morsel_of({{"x", dense_i64({1})}}), morsel_of({{"x", dense_i64({2})}})}, options);
  const ParsedFile file = parse_file(image);
  EXPECT_EQ(file.header.file_uuid, options.file_uuid);
  EXPECT_EQ(file.header.created_at_unix_us, 1234567u);
  for (const ParsedRowGroup& group : file.row_groups) {
    EXPECT_EQ(group.header.file_uuid, options.file_uuid);
    EXPECT_EQ(group.header.created_at_unix_us, 1234567u);
    EXPECT_EQ(group.writer_tag, "korvo-test");
  }
}

}  // namespace
}  // namespace korvo::testing
