// Footers whose checksums are intact but whose layout no writer makes:
// slices that share or cover the whole section directory, entries that alias
// one run of bytes, row counts whose sum wraps, ARRAY columns with a
// selection. Each would otherwise cost work or memory out of proportion to
// the file, or hand a consumer offsets that do not exist. Layouts that cost
// nothing of the kind are read as the lookups find them.
#include <gtest/gtest.h>

#include <cstring>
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
  std::string metadata_message;  // empty: read_row_group_metadata succeeds
  std::string morsel_message;
};

// Columns that share directory entries are refused with the footer; entries
// of their own that describe the same bytes, when those bytes are decoded a
// second time. Either way no stored byte turns into output twice.
TEST(HostileLayout, FootersThatReuseSectionsAreRefused) {
  const File base = three_columns();
  const FileMap map = map_file(base);
  const RowGroupPlace& rg = map.row_groups[0];
  auto column = [&](size_t i, size_t field) { return rg.columns[i].descriptor + field; };
  auto entry = [&](size_t i, size_t field) {
    return rg.sections + i * korvo::kSectionEntryBytes + field;
  };
  constexpr size_t first_section = 28, section_count = 32, offset = 4;
  const std::string owned =
      std::string(" ") + kDash + " a directory entry belongs to one slice of one column";
  const std::string whole_directory =
      "row group 0: column 'b' has sections [0, 3), "
      "which share entries with the sections [0, 3) of column 'a'" +
      owned;
  const std::string shared_entry =
      "row group 0: column 'b' has sections [0, 1), "
      "which share entries with the sections [0, 1) of column 'a'" +
      owned;
  const std::vector<LayoutCase> cases = {
      {"every column's slice covers the whole directory",
       [&](File& f, const FileMap&) {
         for (size_t i = 0; i < 3; ++i) {
           put_u32(f, column(i, first_section), 0);
           put_u32(f, column(i, section_count), 3);
         }
       },
       whole_directory, whole_directory},
      {"columns share one section",
       [&](File& f, const FileMap&) {
         put_u32(f, column(1, first_section), 0);
         put_u32(f, column(2, first_section), 0);
       },
       shared_entry, shared_entry},
      {"entries alias the same bytes",
       [&](File& f, const FileMap&) {
         put_u64(f, entry(1, offset), rg.section_entries[0].offset);
         put_u64(f, entry(2, offset), rg.section_entries[0].offset);
       },
       "",
       std::string("column 'b': section kind 1 spans [16, 32), "
                   "bytes that section kind 1 of column 'a' already uses at [16, 32) ") +
           kDash + " a stored byte belongs to one section"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    File f = base;
    c.patch(f, map);
    reseal(f, map);
    CxxMorsel morsel;
    Status status = korvo::read_morsel(f.data(), f.size(), 0, korvo::ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, c.morsel_message);
    korvo::RowGroupMetadata metadata;
    status = korvo::read_row_group_metadata(f.data(), f.size(), 0, &metadata);
    EXPECT_EQ(status.code, c.metadata_message.empty() ? Ok : Malformed);
    EXPECT_EQ(status.message, c.metadata_message);
  }
}

// Index sections are decoded by read_row_group_metadata, so there two columns
// whose bloom filters describe the same bytes are refused.
TEST(HostileLayout, IndexSectionsThatAliasTheSameBytesAreRefused) {
  CraftedColumn a = int64_column("a", {1, 2});
  CraftedColumn b = int64_column("b", {3, 4});
  a.index.push_back(plain_section(256, std::vector<uint8_t>(40, 1)));
  b.index.push_back(plain_section(256, std::vector<uint8_t>(40, 1)));
  File f = FileCrafter().build({CraftedRowGroup{2, {a, b}}});
  const FileMap map = map_file(f);
  const RowGroupPlace& rg = map.row_groups[0];
  // Entries: a's data, b's data, a's bloom at 48, b's bloom at 88.
  put_u64(f, rg.sections + 3 * korvo::kSectionEntryBytes + 4, 60);
  reseal(f, map);
  korvo::RowGroupMetadata metadata;
  Status status = korvo::read_row_group_metadata(f.data(), f.size(), 0, &metadata);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            std::string("column 'b': section kind 256 spans [60, 100), "
                        "bytes that section kind 256 of column 'a' already uses at [48, 88) ") +
                kDash + " a stored byte belongs to one section");
}

// A column asked for twice reads its own sections twice: that is the
// caller's request, not bytes shared in the file.
TEST(HostileLayout, AColumnRequestedTwiceIsDecodedTwice) {
  const File f = three_columns();
  korvo::ReadOptions options;
  options.columns = {"b", "a", "b"};
  CxxMorsel morsel;
  Status status = korvo::read_morsel(f.data(), f.size(), 0, options, &morsel);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_EQ(morsel.names, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_NE(morsel.columns[0].view.data, morsel.columns[2].view.data);
  EXPECT_EQ(std::memcmp(morsel.columns[0].view.data, morsel.columns[2].view.data, 16), 0);
}

// Layouts whose outcome the lookups decide: entries that no lookup of the
// read uses are not judged, faults of a required section are reported when
// its column is read, and a slice's range is computed without wrapping.
TEST(HostileLayout, EntriesAreJudgedOnlyWhereTheyAreUsed) {
  struct Case {
    const char* name;
    File file;
    int32_t metadata_code;
    std::string metadata_message;
    int32_t morsel_code;
    std::string morsel_message;
  };
  auto patched = [](File f, size_t entry_index, size_t field, uint64_t value) {
    const FileMap map = map_file(f);
    put_u64(f, map.row_groups[0].sections + entry_index * korvo::kSectionEntryBytes + field, value);
    reseal(f, map);
    return f;
  };
  constexpr size_t offset = 4;
  constexpr size_t stored = 12;
  constexpr size_t plain = 20;
  // So many stored bytes that the room the region leaves after them wraps.
  constexpr uint64_t wrapping = ~uint64_t{0} - 7;

  CraftedColumn with_foreign_index = int64_column("a", {1, 2, 3});
  with_foreign_index.index.push_back(plain_section(300, {1, 2, 3}));
  CraftedColumn with_index_kind_required = int64_column("a", {1, 2, 3});
  with_index_kind_required.required.push_back(plain_section(256, {1, 2, 3}));
  const File head_data = FileCrafter().build(
      {CraftedRowGroup{3, {int64_column("a", {1, 2, 3}), int64_column("b", {4, 5, 6})}}});
  File wrapped_slice = three_columns();
  {
    const FileMap map = map_file(wrapped_slice);
    put_u32(wrapped_slice, map.row_groups[0].columns[1].descriptor + 28, 0xFFFFFFFFu);
    put_u32(wrapped_slice, map.row_groups[0].columns[1].descriptor + 32, 1);
    reseal(wrapped_slice, map);
  }
  const std::string slice_range =
      "column 'b' references sections [4294967295, 4294967296) but only 3 exist";
  const std::vector<Case> cases = {
      {"index entry of an unknown kind outside the region",
       patched(FileCrafter().build({CraftedRowGroup{3, {with_foreign_index}}}), 1, offset, 1000),
       Ok, "", Ok, ""},
      {"index kind in a required slice at a bogus offset",
       patched(FileCrafter().build({CraftedRowGroup{3, {with_index_kind_required}}}), 1, offset,
               uint64_t{1} << 62),
       Ok, "", Ok, ""},
      {"first_section 4294967295 with a count of 1", wrapped_slice, Malformed, slice_range,
       Malformed, slice_range},
      {"data section that starts inside the head", patched(head_data, 0, offset, 8), Ok, "",
       Malformed,
       "column 'a': section kind 1 spans [8, 32) "
       "which is outside this row group's region [16, 64)"},
      {"PLAIN data section of 2^64 - 8 stored bytes",
       patched(patched(head_data, 0, stored, wrapping), 0, plain, wrapping), Ok, "", Malformed,
       "column 'a': section kind 1 spans [16, 8) "
       "which is outside this row group's region [16, 64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvo::RowGroupMetadata metadata;
    Status status = korvo::read_row_group_metadata(c.file.data(), c.file.size(), 0, &metadata);
    EXPECT_EQ(status.code, c.metadata_code) << status.message;
    EXPECT_EQ(status.message, c.metadata_message);
    CxxMorsel morsel;
    status = korvo::read_morsel(c.file.data(), c.file.size(), 0, korvo::ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, c.morsel_code) << status.message;
    EXPECT_EQ(status.message, c.morsel_message);
  }
}

TEST(HostileLayout, RowCountsWhoseSumWrapsAreRefused) {
  const uint64_t half = uint64_t{1} << 63;
  File f = FileCrafter().build({CraftedRowGroup{half, {}}, CraftedRowGroup{half, {}}});
  korvo::FileMetadata metadata;
  Status status = korvo::read_metadata(f.data(), f.size(), &metadata);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            std::string("row group 1 declares 9223372036854775808 rows "
                        "but the row groups before it already hold 9223372036854775808 ") +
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
  const std::string meaning = std::string(" ") + kDash +
                              " its offsets are counted over rows, "
                              "so a selection would address offsets that need not exist";
  const std::vector<Case> cases = {
      {"stored codes past the offsets",
       array_file(2, 100, {plain_section(2, bytes_of(std::vector<uint32_t>{50, 99}))}),
       "column 'a' is ARRAY with selection_kind 2, not IDENTITY (1), "
       "over 2 rows and 100 stored values" +
           meaning},
      {"constant", array_file(0, 1, {}),
       "column 'a' is ARRAY with selection_kind 0, not IDENTITY (1), "
       "over 2 rows and 1 stored values" +
           meaning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxxMorsel morsel;
    Status status =
        korvo::read_morsel(c.file.data(), c.file.size(), 0, korvo::ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, Malformed);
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
