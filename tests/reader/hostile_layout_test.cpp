// Footers whose checksums are intact but whose layout no writer makes:
// slices that share or cover the whole section directory, entries that alias
// one run of bytes, row counts whose sum wraps, ARRAY columns with a
// selection. Each would otherwise cost work or memory out of proportion to
// the file, or hand a consumer offsets that do not exist.
#include <gtest/gtest.h>

#include <functional>

#include "korvo/reader.h"
#include "support/crafted_files.h"
#include "support/file_patching.h"
#include "support/vectors.h"

namespace korvo::testing {
namespace {

using File = std::vector<uint8_t>;
const char* const kDash = "\xE2\x80\x94";

// Three int64 columns of two rows, one DATA section each: entries 0, 1, 2.
File three_columns() {
  std::vector<CraftedColumn> columns = {int64_column("a", {1, 2}), int64_column("b", {3, 4}),
                                        int64_column("c", {5, 6})};
  return FileCrafter().build({CraftedRowGroup{2, columns}});
}

struct LayoutCase {
  const char* name;
  std::function<void(File&, const FileMap&)> patch;
  std::string message;
};

TEST(HostileLayout, FootersThatReuseSectionsAreRefused) {
  const File base = three_columns();
  const FileMap map = map_file(base);
  const RowGroupPlace& rg = map.row_groups[0];
  auto column = [&](size_t i, size_t field) { return rg.columns[i].descriptor + field; };
  auto entry = [&](size_t i, size_t field) {
    return rg.sections + i * korvo::kSectionEntryBytes + field;
  };
  constexpr size_t first_section = 28, section_count = 32, offset = 4;
  const std::string gap =
      std::string(" ") + kDash +
      " each column's sections must follow the previous ones without gap or overlap";
  const std::vector<LayoutCase> cases = {
      {"every column's slice covers the whole directory",
       [&](File& f, const FileMap&) {
         for (size_t i = 0; i < 3; ++i) {
           put_u32(f, column(i, first_section), 0);
           put_u32(f, column(i, section_count), 3);
         }
       },
       "row group 0: column 'b' starts its required sections at entry 0 but the slices before it "
       "end at entry 3" +
           gap},
      {"columns share one section",
       [&](File& f, const FileMap&) {
         put_u32(f, column(1, first_section), 0);
         put_u32(f, column(2, first_section), 0);
       },
       "row group 0: column 'b' starts its required sections at entry 0 but the slices before it "
       "end at entry 1" +
           gap},
      {"entries alias the same bytes",
       [&](File& f, const FileMap&) {
         put_u64(f, entry(1, offset), rg.section_entries[0].offset);
         put_u64(f, entry(2, offset), rg.section_entries[0].offset);
       },
       std::string("row group 0: section 1 starts at offset 16 but section 0 starts at 16 and "
                   "stores 16 bytes ") +
           kDash + " sections must follow each other in file order without gap or overlap"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    File f = base;
    c.patch(f, map);
    reseal(f, map);
    CxxMorsel morsel;
    Status status = korvo::read_morsel(f.data(), f.size(), 0, korvo::ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(status.message, c.message);
    korvo::RowGroupMetadata metadata;
    EXPECT_EQ(korvo::read_row_group_metadata(f.data(), f.size(), 0, &metadata).message, c.message);
  }
}

TEST(HostileLayout, RowCountsWhoseSumWrapsAreRefused) {
  const uint64_t half = uint64_t{1} << 63;
  File f = FileCrafter().build({CraftedRowGroup{half, {}}, CraftedRowGroup{half, {}}});
  korvo::FileMetadata metadata;
  Status status = korvo::read_metadata(f.data(), f.size(), &metadata);
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(
      status.message,
      std::string("row group 1 declares 9223372036854775808 rows but the row groups before it "
                  "already hold 9223372036854775808 ") +
          kDash + " the file's row count would exceed 64 bits");
}

TEST(HostileLayout, LargestRowCountThatFitsIsRead) {
  File f = FileCrafter().build({CraftedRowGroup{UINT64_MAX - 1, {}}, CraftedRowGroup{1, {}}});
  korvo::FileMetadata metadata;
  Status status = korvo::read_metadata(f.data(), f.size(), &metadata);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(metadata.row_count, UINT64_MAX);
}

// An ARRAY column of two rows over a two-element child; its selection kind
// and data_length vary.
File array_file(uint8_t selection_kind, uint32_t data_length, std::vector<CraftedSection> extra) {
  CraftedColumn a;
  a.name = "a";
  a.descriptor.type = BRISEL_ARRAY;
  a.descriptor.selection_kind = selection_kind;
  a.descriptor.length = 2;
  a.descriptor.data_length = data_length;
  a.required.push_back(plain_section(1, bytes_of(std::vector<int32_t>{0, 1, 2})));
  for (CraftedSection& s : extra) a.required.push_back(std::move(s));
  a.children.push_back(int64_column("a.element", {7, 8}));
  return FileCrafter().build({CraftedRowGroup{2, {a}}});
}

TEST(HostileLayout, ArrayColumnsReadOnlyWithTheIdentitySelection) {
  struct Case {
    const char* name;
    File file;
    std::string message;
  };
  const std::string meaning =
      std::string(" ") + kDash +
      " its offsets are counted over rows, so a selection would address offsets that need "
      "not exist";
  const std::vector<Case> cases = {
      {"stored codes past the offsets",
       array_file(2, 100, {plain_section(2, bytes_of(std::vector<uint32_t>{50, 99}))}),
       "column 'a' is ARRAY with selection_kind 2, not IDENTITY (1), over 2 rows and 100 stored "
       "values" +
           meaning},
      {"constant", array_file(0, 1, {}),
       "column 'a' is ARRAY with selection_kind 0, not IDENTITY (1), over 2 rows and 1 stored "
       "values" +
           meaning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxxMorsel morsel;
    Status status =
        korvo::read_morsel(c.file.data(), c.file.size(), 0, korvo::ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(status.message, c.message);
  }
  const File identity = array_file(1, 2, {});
  CxxMorsel morsel;
  Status status =
      korvo::read_morsel(identity.data(), identity.size(), 0, korvo::ReadOptions{}, &morsel);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(morsel.columns[0].owner->child->view.length, 2u);
}

}  // namespace
}  // namespace korvo::testing
