// Row-group assembly: the morsel's shape, the schema every row group shares,
// the footer's checksum and what a refused row group leaves behind.
#include <gtest/gtest.h>

#include "core/encoding/checksum.h"
#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/vectors.h"
#include "support/written_files.h"
#include "writer/row_group_assembly.h"

namespace korvo::testing {
namespace {

// Each test starts from a writer that has already begun into image with default options; tests
// that need other options call restart instead of building a second fixture.
class RowGroupAssembly : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(writer.begin(options, &image).ok()); }
  void restart(const WriteOptions& with) {
    options = with;
    // The member writer is destroyed and rebuilt in place so begin runs on a fresh object; the
    // fixture's own destructor later destroys the rebuilt writer once.
    writer.~FileWriter();
    new (&writer) FileWriter();
    ASSERT_TRUE(writer.begin(options, &image).ok());
  }
  WriteOptions options;
  ImageBuffer image;
  FileWriter writer;
};

TEST_F(RowGroupAssembly, ShapeFaultsAreRefusedBeforeAnythingIsAppended) {
  CxxMorsel more_names = morsel_of({{"a", dense_i64({1})}, {"b", dense_i64({2})}});
  // A third name with only two columns makes names and columns disagree, which is refused before
  // any column is looked at.
  more_names.names.push_back("c");
  Status status = writer.add_row_group(more_names);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "2 columns but 3 names");

  const Status lengths =
      writer.add_row_group(morsel_of({{"a", dense_i64({1, 2})}, {"b", dense_i64({1, 2, 3})}}));
  EXPECT_EQ(lengths.code, Malformed);
  EXPECT_EQ(lengths.message,
            "column 'b' has 3 rows but the row group has 2 — "
            "every column of a morsel must have the same length");
  // 16 bytes is what the image holds right after begin, so neither refused morsel appended a
  // section.
  EXPECT_EQ(image.size(), 16u);

  // Three ids for two columns; restart is needed because field_ids only take effect at begin.
  WriteOptions three_ids;
  three_ids.field_ids = {1, 2, 3};
  restart(three_ids);
  status = writer.add_row_group(morsel_of({{"a", dense_i64({1})}, {"b", dense_i64({2})}}));
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(
      status.message,
      "3 field_ids for 2 columns — a partially assigned schema is worse than an unassigned one");
  EXPECT_EQ(image.size(), 16u);
}

TEST_F(RowGroupAssembly, FieldIdsGoToTheirColumns) {
  WriteOptions ids;
  ids.field_ids = {5, 9};
  restart(ids);
  // Ids are assigned by position: 5 goes to a and 9 goes to b.
  ASSERT_TRUE(writer.add_row_group(morsel_of({{"a", dense_i64({1})}, {"b", dense_i64({2})}})).ok());
  ASSERT_TRUE(writer.finish().ok());
  const ParsedFile file = parse_file(contents_of(image));
  EXPECT_EQ(file.row_groups[0].columns[0].descriptor.field_id, 5u);
  EXPECT_EQ(file.row_groups[0].columns[1].descriptor.field_id, 9u);
  // The file's schema carries the same ids as the row group's descriptors, so schema[1] for b
  // shows 9.
  EXPECT_EQ(file.schema[1].descriptor.field_id, 9u);
}

TEST_F(RowGroupAssembly, ColumnlessMorselUsesItsOwnRowCount) {
  CxxMorsel empty;
  // With no columns there is no column length to take the row count from, so the morsel's own
  // row_count of 42 is used.
  empty.row_count = 42;
  ASSERT_TRUE(writer.add_row_group(empty).ok());
  ASSERT_TRUE(writer.finish().ok());
  const ParsedFile file = parse_file(contents_of(image));
  EXPECT_EQ(file.directory[0].row_count, 42u);
  // Even a row group with no sections gets a footer; 48 bytes is its size with zero columns.
  EXPECT_EQ(file.directory[0].footer_bytes, 48u);
  EXPECT_TRUE(file.row_groups[0].sections.empty());
}

TEST_F(RowGroupAssembly, RowsAccumulateIntoFirstRow) {
  for (const std::vector<int64_t>& values :
       {std::vector<int64_t>{1, 2, 3, 4, 5}, std::vector<int64_t>{},
        std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}}) {
    RawVector column = dense_i64(values);
    // The empty row group's column is built with selection_null set and is still accepted.
    if (values.empty()) column.selection_null = true;
    ASSERT_TRUE(writer.add_row_group(morsel_of({{"v", column}})).ok());
  }
  ASSERT_TRUE(writer.finish().ok());
  const ParsedFile file = parse_file(contents_of(image));
  ASSERT_EQ(file.directory.size(), 3u);
  // first_row is the running total of earlier rows: 0, then 5, then 5 again because the empty
  // group adds 0, and the header total is 5 + 0 + 7 = 12.
  EXPECT_EQ(file.directory[0].first_row, 0u);
  EXPECT_EQ(file.directory[1].first_row, 5u);
  EXPECT_EQ(file.directory[2].first_row, 5u);
  EXPECT_EQ(file.header.row_count, 12u);
  for (const RowGroupDirEntry& entry : file.directory) {
    // Each footer sits directly after its row group's data bytes, and the stored checksum covers
    // exactly footer_bytes from footer_offset.
    EXPECT_EQ(entry.footer_offset, entry.byte_offset + entry.byte_bytes);
    EXPECT_EQ(entry.footer_checksum,
              checksum_xxh3_64(image.data() + entry.footer_offset, entry.footer_bytes));
  }
}

// label becomes the test name suffix, later is the second row group's columns, and message is the
// exact refusal text expected.
struct SchemaCase {
  const char* label;
  std::vector<std::pair<std::string, RawVector>> later;
  const char* message;
};

// raw is taken by value, so the caller's vector keeps its own logical descriptor; only the kind
// varies, with dimension 0.
RawVector with_logical(RawVector raw, uint8_t kind) {
  raw.logical = logical_with_dimension(0, kind);
  return raw;
}

// The first row group of every case: a (int64 with a logical type of kind 1)
// and b (int64 without one).
std::vector<SchemaCase> schema_cases() {
  // Each case differs from the first row group in exactly one respect; the Type case shows int32
  // reported as type 3 and int64 as type 4.
  return {
      {"ColumnCount",
       {{"a", dense_i64({1})}},
       "row group 1 has 1 columns but the file's schema has 2 — "
       "every row group in a file must share one schema"},
      {"Name",
       {{"a", with_logical(dense_i64({1}), 1)}, {"c", dense_i64({1})}},
       "row group 1 has column 'c' where the file's schema has 'b' — "
       "every row group in a file must share one schema"},
      {"Type",
       {{"a", with_logical(dense_i64({1}), 1)},
        {"b", dense(BRISEL_INT32, std::vector<int32_t>{1})}},
       "row group 1: column 'b' is type 3 but the file's schema says 4"},
      {"LogicalOnlyInLater",
       {{"a", with_logical(dense_i64({1}), 1)}, {"b", with_logical(dense_i64({1}), 1)}},
       "row group 1: column 'b' carries a logical type descriptor "
       "but the file's schema does not one"},
      {"LogicalOnlyInSchema",
       {{"a", dense_i64({1})}, {"b", dense_i64({1})}},
       "row group 1: column 'a' lacks a logical type descriptor but the file's schema has one"},
      {"DifferentLogical",
       {{"a", with_logical(dense_i64({1}), 2)}, {"b", dense_i64({1})}},
       "row group 1: "
       "column 'a' carries a different logical type descriptor than the file's schema"},
  };
}

class SchemaAgreement : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(SchemaAgreement, LaterRowGroupIsHeldToTheSchema) {
  const SchemaCase& c = GetParam();
  ImageBuffer image;
  FileWriter writer;
  ASSERT_TRUE(writer.begin(WriteOptions(), &image).ok());
  ASSERT_TRUE(
      writer
          .add_row_group(morsel_of({{"a", with_logical(dense_i64({1}), 1)}, {"b", dense_i64({2})}}))
          .ok());
  // The schema check runs after the later row group's data sections are written, so the image
  // grows by the sum of its columns' data sizes but gains no footer or directory entry, and
  // row_group_count stays 1.
  const size_t before = image.size();
  const Status status = writer.add_row_group(morsel_of(c.later));
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, c.message);
  // A schema mismatch leaves the whole data region and no footer.
  size_t data_region = 0;
  for (const auto& column : c.later) data_region += column.second.data.size();
  EXPECT_EQ(image.size(), before + data_region);
  EXPECT_EQ(writer.row_group_count(), 1u);
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(parse_file(contents_of(image)).directory.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Mismatches, SchemaAgreement, ::testing::ValuesIn(schema_cases()),
                         [](const ::testing::TestParamInfo<SchemaCase>& info) {
                           return info.param.label;
                         });

// Field ids and child counts cannot differ between row groups of one writer
// (the ids are the file's options, and an ARRAY always has one child), so
// the comparison is exercised on its own.
TEST(SchemaAgreementCheck, FieldIdsChildrenAndDescendants) {
  // An ARRAY column with one INT64 child, both with field id 8; the schema built from it agrees
  // with it, and the row-group number only appears in messages.
  ColumnNode build;
  build.name = "L";
  build.descriptor.type = BRISEL_ARRAY;
  build.descriptor.field_id = 8;
  build.children.emplace_back();
  build.children[0].name = "L.element";
  build.children[0].descriptor.type = BRISEL_INT64;
  build.children[0].descriptor.field_id = 8;
  SchemaEntry schema = schema_node_from_column(build);
  EXPECT_TRUE(check_schema_agreement(schema, build, 3).ok());

  // Each copy of the schema alters one thing so a single check fires: the node's id, its child
  // count, then a child's type.
  SchemaEntry other_id = schema;
  other_id.field_id = 7;
  EXPECT_EQ(check_schema_agreement(other_id, build, 1).message,
            "row group 1: column 'L' has field_id 8 but the file's schema says 7");

  SchemaEntry no_children = schema;
  no_children.children.clear();
  EXPECT_EQ(check_schema_agreement(no_children, build, 2).message,
            "row group 2: column 'L' has 1 children but the file's schema says 0");

  SchemaEntry child_type = schema;
  child_type.children[0].type = BRISEL_INT32;
  EXPECT_EQ(check_schema_agreement(child_type, build, 4).message,
            "row group 4: column 'L.element' is type 4 but the file's schema says 3");
}

TEST_F(RowGroupAssembly, RefusedRowGroupsLeaveBytesThatNoEntryCovers) {
  ASSERT_TRUE(
      writer.add_row_group(morsel_of({{"a", dense_i64({1, 2})}, {"b", dense_i64({3, 4})}})).ok());
  // The first row group holds two rows, so the next accepted one starts at row 2.
  const size_t after_first = image.size();
  const Status status = writer.add_row_group(morsel_of({{"a", dense_i64({5, 6})}}));
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "row group 1 has 1 columns but the file's schema has 2 — "
            "every row group in a file must share one schema");
  // The 16 bytes are a's two int64 values (2 × 8) written before the column-count check refused
  // the morsel.
  EXPECT_EQ(image.size(), after_first + 16);  // a's data section stays
  ASSERT_TRUE(writer.add_row_group(morsel_of({{"a", dense_i64({7})}, {"b", dense_i64({8})}})).ok());
  EXPECT_EQ(writer.row_group_count(), 2u);
  ASSERT_TRUE(writer.finish().ok());
  const ParsedFile file = parse_file(contents_of(image));
  // The next accepted row group starts after the orphaned bytes, so no directory entry covers
  // them; the refused rows are not counted either, giving 2 + 1 = 3 rows in total.
  EXPECT_EQ(file.directory[1].byte_offset, after_first + 16);
  EXPECT_EQ(file.directory[1].first_row, 2u);
  EXPECT_EQ(file.header.row_count, 3u);
}

TEST_F(RowGroupAssembly, FailedFirstRowGroupDoesNotFixTheSchema) {
  // Column b fails after a's sections are written; the schema comes from the
  // row group that is accepted next.
  RawVector bad = dense(BRISEL_LOGICAL_INT64_SUMMED, std::vector<int64_t>{1});
  // The refused morsel's columns a and b never become the schema, so z alone is accepted as a new
  // first row group.
  ASSERT_FALSE(writer.add_row_group(morsel_of({{"a", dense_i64({1})}, {"b", bad}})).ok());
  ASSERT_TRUE(writer.add_row_group(morsel_of({{"z", dense_i64({1})}})).ok());
  ASSERT_TRUE(writer.finish().ok());
  const ParsedFile file = parse_file(contents_of(image));
  ASSERT_EQ(file.schema.size(), 1u);
  EXPECT_EQ(file.schema[0].name, "z");
}

}  // namespace
}  // namespace korvo::testing
