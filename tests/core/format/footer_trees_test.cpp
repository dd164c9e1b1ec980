// The footers' variable-length trees: what the encoders lay down, the
// decoders give back, field by field, at whatever offsets odd names leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/format/column_tree.h"
#include "core/format/schema_tree.h"
#include "korvo/format.h"

namespace korvo {
namespace {

// Every compared field is nonzero and the offset is negative, so a lost sign would show.
LogicalType some_logical() {
  LogicalType logical{};
  logical.kind = 3;
  logical.unit = 2;
  logical.offset_minutes = -90;
  logical.dimension = 7;
  return logical;
}

// Compares names, ids, types and the logical flag, and of the logical type only offset and
// dimension, recursing into children in order.
void expect_same_schema(const SchemaEntry& a, const SchemaEntry& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.field_id, b.field_id);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.has_logical, b.has_logical);
  // LogicalType is packed: its fields are compared by value, not bound by reference.
  EXPECT_EQ(int{a.logical.offset_minutes}, int{b.logical.offset_minutes});
  EXPECT_EQ(uint32_t{a.logical.dimension}, uint32_t{b.logical.dimension});
  ASSERT_EQ(a.children.size(), b.children.size());
  for (size_t i = 0; i < a.children.size(); ++i) expect_same_schema(a.children[i], b.children[i]);
}

// Two top-level entries, the second with one child, must round-trip through encode and decode.
TEST(SchemaTree, DecodesWhatItEncodes) {
  std::vector<SchemaEntry> schema(2);
  schema[0].name = "abc";  // odd length: the next entry starts at an odd offset
  schema[0].type = BRISEL_INT64;
  schema[0].field_id = 4;
  schema[0].has_logical = true;
  schema[0].logical = some_logical();
  schema[1].name = "L";
  schema[1].type = BRISEL_ARRAY;
  schema[1].children.resize(1);
  schema[1].children[0].name = "L.element";
  schema[1].children[0].type = BRISEL_INT32;

  std::vector<uint8_t> bytes;
  encode_schema(schema, bytes);
  // Each entry costs a 20-byte descriptor plus its name, plus 12 bytes when it has a logical type:
  // 35 for abc, 21 for L and 29 for L.element, 85 in all.
  EXPECT_EQ(bytes.size(), (20u + 3 + 12) + (20 + 1) + (20 + 9));
  ByteCursor cursor(bytes.data(), bytes.size());
  std::vector<SchemaEntry> decoded;
  // decode_schema is given only the top-level count; children are found through the descriptors,
  // and every byte must be consumed.
  ASSERT_TRUE(decode_schema(cursor, 2, &decoded).ok());
  EXPECT_EQ(cursor.remaining(), 0u);
  ASSERT_EQ(decoded.size(), 2u);
  for (size_t i = 0; i < 2; ++i) expect_same_schema(schema[i], decoded[i]);
  // The count takes in nested entries: two top-level entries and one child.
  EXPECT_EQ(count_schema_nodes(decoded), 3u);
}

// An array column with a logical type and an INT64 element with statistics, together with two
// sections, must round-trip through the row-group footer.
TEST(ColumnTree, DecodesTheFooterItEncodes) {
  std::vector<ColumnNode> columns(1);
  ColumnNode& list = columns[0];
  list.name = "xs";
  list.descriptor.name_length = 2;
  list.descriptor.type = BRISEL_ARRAY;
  list.descriptor.child_count = 1;
  list.descriptor.has_logical = 1;
  list.descriptor.section_count = 1;
  list.logical = some_logical();
  list.children.resize(1);
  ColumnNode& element = list.children[0];
  element.name = "xs.element";
  element.descriptor.name_length = 10;
  element.descriptor.type = BRISEL_INT64;
  element.descriptor.first_section = 1;
  element.descriptor.section_count = 1;
  element.descriptor.statistics_bytes = 48;
  element.statistics.present = 1;
  element.statistics.statistics.min_ordinal = -5;
  element.statistics.statistics.sum_high = -1;
  std::vector<SectionEntry> sections(2);
  sections[0].offset = 16;
  sections[0].stored_bytes = sections[0].plain_bytes = 12;
  sections[1].offset = 28;
  sections[1].checksum = 0x1234;
  RowGroupFooterHeader header;
  header.row_count = 3;
  header.created_at_unix_us = 99;

  std::vector<uint8_t> bytes;
  // header's column_count and section_count are never set, yet the decoded footer reports 1 and 2,
  // the sizes of the vectors passed here.
  encode_row_group_footer(header, "tag", columns, sections, bytes);
  // A 48-byte header and the 3-byte tag, then for each column an 80-byte descriptor and its name
  // (plus 12 logical-type bytes for xs), two 36-byte section entries, and the element's 48
  // statistics bytes: 355 in all.
  EXPECT_EQ(bytes.size(), 48u + 3 + (80 + 2 + 12) + (80 + 10) + 2 * 36 + 48);
  RowGroupFooter footer;
  ASSERT_TRUE(
      decode_row_group_footer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &footer).ok());
  EXPECT_EQ(footer.header.row_count, 3u);
  EXPECT_EQ(footer.header.created_at_unix_us, 99u);
  EXPECT_EQ(footer.header.column_count, 1u);
  EXPECT_EQ(footer.header.section_count, 2u);
  EXPECT_EQ(footer.writer_tag, "tag");
  ASSERT_EQ(footer.sections.size(), 2u);
  EXPECT_EQ(footer.sections[1].offset, 28u);
  EXPECT_EQ(footer.sections[1].checksum, 0x1234u);
  ASSERT_EQ(footer.columns.size(), 1u);
  const ColumnNode& got = footer.columns[0];
  EXPECT_EQ(got.name, "xs");
  EXPECT_EQ(int{got.logical.offset_minutes}, -90);
  // xs declared zero statistics bytes, so it decodes with none.
  EXPECT_EQ(got.statistics.present, 0);
  ASSERT_EQ(got.children.size(), 1u);
  const ColumnNode& got_element = got.children[0];
  EXPECT_EQ(got_element.name, "xs.element");
  EXPECT_EQ(got_element.descriptor.first_section, 1u);
  EXPECT_EQ(got_element.statistics.present, 1);
  EXPECT_EQ(got_element.statistics.statistics.min_ordinal, -5);
  EXPECT_EQ(got_element.statistics.statistics.sum_high, -1);
}

}  // namespace
}  // namespace korvo
