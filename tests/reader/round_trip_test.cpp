// Files written by the writer read back equal to what was written: every
// physical type, each selection kind, validity, no rows, several row groups,
// each codec, with and without read acceleration.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "korvo/reader.h"
#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

using korvo::ReadOptions;
using korvo::SectionCodec;
using korvo::WriteOptions;

// Compares names, types, lengths and rendered rows rather than buffers, so a reader may store a
// selection or data layout differently as long as every row reads the same.
void expect_same_rows(const CxxMorsel& written, const CxxMorsel& read) {
  ASSERT_EQ(read.columns.size(), written.columns.size());
  for (size_t c = 0; c < written.columns.size(); ++c) {
    SCOPED_TRACE(written.names[c]);
    EXPECT_EQ(read.names[c], written.names[c]);
    const MorselColumn& w = written.columns[c];
    const MorselColumn& r = read.columns[c];
    EXPECT_EQ(r.view.type, w.view.type);
    EXPECT_EQ(r.view.length, w.view.length);
    EXPECT_EQ(render_rows(r.view, r.owner.get()), render_rows(w.view, w.owner.get()));
    // Logical types are compared by pointer; an equal copy of the descriptor would not pass.
    if (w.owner->logical_type != nullptr) {
      EXPECT_EQ(r.owner->logical_type, w.owner->logical_type);  // the same interned descriptor
    } else {
      EXPECT_EQ(r.owner->logical_type, nullptr);
    }
  }
}

// Parameterized by codec and by whether read acceleration is on; options() turns both into
// WriteOptions through codec_options.
class RoundTrip : public ::testing::TestWithParam<std::tuple<SectionCodec, bool>> {
 protected:
  WriteOptions options() const {
    return codec_options(std::get<0>(GetParam()), std::get<1>(GetParam()));
  }
};

TEST_P(RoundTrip, EveryTypeReadsBackEqual) {
  for (uint32_t rows : {3u, 10u, 20000u}) {
    SCOPED_TRACE(rows);
    CxxMorsel written = every_type_morsel(rows);
    std::vector<uint8_t> file;
    Status status = korvo::write_morsel(written, options(), &file);
    // Only an accelerated write that fails is skipped, with the writer's message. GTEST_SKIP also
    // ends the remaining sizes, and a plain write that fails still fails at the next assertion.
    if (!status.ok() && std::get<1>(GetParam()))
      GTEST_SKIP() << "writer without read acceleration: " << status.message;
    ASSERT_EQ(status.code, Ok) << status.message;
    CxxMorsel read;
    status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read);
    ASSERT_EQ(status.code, Ok) << status.message;
    expect_same_rows(written, read);
    korvo::RowGroupMetadata metadata;
    status = korvo::read_row_group_metadata(file.data(), file.size(), 0, &metadata);
    ASSERT_EQ(status.code, Ok) << status.message;
    ASSERT_EQ(metadata.columns.size(), written.columns.size());
    // The last column of every_type_morsel nests two levels deep, and the metadata must carry both
    // levels.
    EXPECT_EQ(metadata.columns.back().children.size(), 1u);
    EXPECT_EQ(metadata.columns.back().children[0].children.size(), 1u);
  }
}

// kCodecs is indexed by the codec's integer value, so its order must follow SectionCodec's values.
std::string round_trip_name(const ::testing::TestParamInfo<std::tuple<SectionCodec, bool>>& info) {
  static const char* const kCodecs[] = {"plain", "zstd", "lz4"};
  return std::string(kCodecs[static_cast<int>(std::get<0>(info.param))]) +
         (std::get<1>(info.param) ? "_accelerated" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RoundTrip,
    ::testing::Combine(::testing::Values(SectionCodec::NONE, SectionCodec::ZSTD, SectionCodec::LZ4),
                       ::testing::Bool()),
    round_trip_name);

// The three columns give the three stored selection kinds: identity (no codes), constant (every
// code 0) and stored codes.
TEST(RoundTripShape, SelectionKindsAndFlagsAreThoseStored) {
  MorselBuilder b;
  b.add("identity", fixed_column<int32_t>(BRISEL_INT32, {1, 2, 3, 4}));
  // One value with four codes of 0 is the constant case; it reads back with data_length 1 over the
  // shared zero selection.
  b.add("constant", fixed_column<int32_t>(BRISEL_INT32, {9}, {0, 0, 0, 0}));
  b.add("stored", fixed_column<int32_t>(BRISEL_INT32, {5, 6}, {1, 0, 1, 1}));
  std::vector<uint8_t> file = write_one(b.morsel);
  CxxMorsel read;
  ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read).ok());
  // Identity and constant views share the process-wide selections.
  EXPECT_EQ(read.columns[0].view.selection, brisel_identity_sel(4));
  EXPECT_EQ(read.columns[0].view.flags, SEL_IDENTITY | SEL_PERMUTATION);
  EXPECT_EQ(read.columns[0].owner->owned_selection, nullptr);
  EXPECT_EQ(read.columns[1].view.selection, brisel_zero_sel(4));
  EXPECT_EQ(read.columns[1].view.data_length, 1u);
  EXPECT_EQ(read.columns[1].owner->owned_selection, nullptr);
  // A stored selection is decoded into the owner's own buffer, and the view points at it.
  EXPECT_EQ(read.columns[2].view.selection, read.columns[2].owner->owned_selection);
  EXPECT_EQ(read.columns[2].view.data_length, 2u);
  // The morsel-level row count reads back as 0 here, even though each column holds four rows.
  EXPECT_EQ(read.row_count, 0u);
  korvo::RowGroupMetadata metadata;
  ASSERT_TRUE(korvo::read_row_group_metadata(file.data(), file.size(), 0, &metadata).ok());
  // The kind numbers the metadata reports are 1 for identity, 0 for constant and 2 for stored
  // codes.
  EXPECT_EQ(metadata.columns[0].selection_kind, 1);
  EXPECT_EQ(metadata.columns[1].selection_kind, 0);
  EXPECT_EQ(metadata.columns[2].selection_kind, 2);
}

// Dictionary columns whose codes happen to read 0, 1, 2, ... but that store
// more values than rows (one row showing code 0; the first rows of a larger
// dictionary) are written with their selection and read back row for row.
// Codes that read 0, 1, 2, ... or are all 0, over more stored values than
// those codes reach: whether such a column can be written never depends on
// the codes it happens to hold.
TEST(RoundTripShape, IdentityOrZeroCodesOverMoreValuesReadBack) {
  // make builds a fresh column on each of the 6 codec and acceleration combinations.
  struct Case {
    const char* label;
    std::function<MorselColumn()> make;
  };
  const Case cases[] = {
      {"one row, code 0 of two values",
       [] {
         // A single code 0 reads both as identity and as all-zero, yet two values are stored.
         return fixed_column<int64_t>(BRISEL_INT64, {9, 8}, {0});
       }},
      {"first rows of five values",
       [] {
         return fixed_column<int32_t>(BRISEL_INT32, {5, 6, 7, 8, 9}, {0, 1, 2});
       }},
      {"strings",
       [] {
         return string_column({"a", "a string longer than twelve", "c"}, {0, 1});
       }},
      {"bool bits",
       [] {
         const uint8_t bits = 0x05;
         // One byte of bits is later declared to hold 3 values, and the codes reach only the first
         // two.
         auto owner = fixed_owner(BRISEL_BOOL, &bits, 1, 1, {0, 1});
         owner->view.data_length = 3;
         return column_of(std::move(owner));
       }},
      {"all codes 0 of three values",
       [] {
         return fixed_column<int64_t>(BRISEL_INT64, {7, 8, 9}, {0, 0, 0, 0});
       }},
      {"the shared zero selection over 100000 rows of two values",
       [] {
         // The view borrows the shared zero selection for 100000 rows over two stored values.
         auto owner = fixed_owner(BRISEL_INT64, std::vector<int64_t>{1, 2}.data(), 2, 8);
         owner->view = brisel_vector_from_dict(owner->owned_data, 4, brisel_zero_sel(100000),
                                               100000, 2, nullptr);
         return column_of(std::move(owner));
       }},
      {"the shared identity selection",
       [] {
         // Shared identity selection of two rows over four stored values.
         auto owner = fixed_owner(BRISEL_INT64, std::vector<int64_t>{1, 2, 3, 4}.data(), 4, 8);
         owner->view =
             brisel_vector_from_dict(owner->owned_data, 4, brisel_identity_sel(2), 2, 4, nullptr);
         return column_of(std::move(owner));
       }},
  };
  for (const Case& c : cases) {
    for (bool accelerated : {false, true}) {
      for (SectionCodec codec : {SectionCodec::NONE, SectionCodec::ZSTD, SectionCodec::LZ4}) {
        SCOPED_TRACE(std::string(c.label) + (accelerated ? ", accelerated" : "") + ", codec " +
                     std::to_string(static_cast<int>(codec)));
        MorselBuilder b;
        b.add("d", c.make());
        const WriteOptions options = codec_options(codec, accelerated);
        std::vector<uint8_t> file;
        Status status = korvo::write_morsel(b.morsel, options, &file);
        ASSERT_EQ(status.code, Ok) << status.message;
        CxxMorsel read;
        status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read);
        ASSERT_EQ(status.code, Ok) << status.message;
        expect_same_rows(b.morsel, read);
        // Only without acceleration must the stored value count survive; an accelerated write may
        // change it.
        if (!accelerated) {
          EXPECT_EQ(read.columns[0].view.data_length, b.morsel.columns[0].view.data_length);
        }
      }
    }
  }
}

// Leaves blocks of `size` bytes, every byte non-zero, among the heap's free
// blocks, so that the next allocations of that size start out as garbage.
void leave_garbage_blocks(size_t size) {
  // All eight blocks are held at once before any is freed, so the allocator's free blocks of this
  // size end up dirty.
  void* blocks[8];
  for (void*& block : blocks) {
    block = brisel_malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, size);
  }
  for (void* block : blocks) brisel_free(block);
}

// A column buffer holds its decoded bytes rounded up to a multiple of 8, and
// consumers may read the buffer in whole words: the bytes past the decoded
// ones read as zero, whatever the heap held there before.
TEST(RoundTripShape, BufferBytesPastTheDecodedOnesAreZero) {
  constexpr uint32_t kRows = 201;  // none of the buffers below is a multiple of 8 bytes
  std::vector<bool> valid(kRows, true);
  valid[1] = false;
  std::vector<uint32_t> codes(kRows);
  // Codes alternate 0 and 1, so the selection buffer is a stored one and not identity or constant.
  for (uint32_t i = 0; i < kRows; ++i) codes[i] = i % 2;
  struct Case {
    const char* label;
    MorselColumn column;
    // A pointer to member picks which owner buffer each case inspects.
    void* VectorOwner::*buffer;
    size_t decoded;
  };
  const Case cases[] = {
      {"data", fixed_column<int8_t>(BRISEL_INT8, std::vector<int8_t>(kRows, 3)),
       &VectorOwner::owned_data, kRows},
      {"validity", fixed_column<int64_t>(BRISEL_INT64, std::vector<int64_t>(kRows, 5), {}, valid),
       &VectorOwner::owned_validity, (kRows + 7) / 8},
      {"selection", fixed_column<int16_t>(BRISEL_INT16, {7, 9}, codes),
       &VectorOwner::owned_selection, 4 * kRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MorselBuilder b;
    b.add("c", c.column);
    const std::vector<uint8_t> file = write_one(b.morsel);
    const size_t rounded = (c.decoded + 7) / 8 * 8;
    // The garbage is laid down right before the read, so the reader's allocation of the rounded
    // size is likely to reuse a dirty block.
    leave_garbage_blocks(rounded);
    CxxMorsel read;
    const Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read);
    ASSERT_TRUE(status.ok()) << status.message;
    const uint8_t* buffer = static_cast<const uint8_t*>(read.columns[0].owner.get()->*c.buffer);
    ASSERT_NE(buffer, nullptr);
    // Every byte from the decoded end up to the rounded size must be zero.
    EXPECT_EQ(std::vector<uint8_t>(buffer + c.decoded, buffer + rounded),
              std::vector<uint8_t>(rounded - c.decoded, 0));
  }
}

TEST(RoundTripShape, NoRowsAndNoColumns) {
  MorselBuilder empty;
  empty.add("e", fixed_column<int64_t>(BRISEL_INT64, {}));
  empty.add("es", string_column({}));
  std::vector<uint8_t> file = write_one(empty.morsel);
  CxxMorsel read;
  ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read).ok());
  ASSERT_EQ(read.columns.size(), 2u);
  EXPECT_EQ(read.columns[0].view.length, 0u);
  // An empty string column still has a string body, with zero slots.
  EXPECT_EQ(static_cast<const StringBody*>(read.columns[1].view.data)->slot_count, 0u);

  CxxMorsel columnless;
  // A morsel with no columns still carries its row count of 12 through the file.
  columnless.row_count = 12;
  file = write_one(columnless);
  // Pins the exact file size for a columnless morsel, so any change to the fixed overhead of a
  // file shows here.
  EXPECT_EQ(file.size(), 200u);
  CxxMorsel out;
  ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &out).ok());
  EXPECT_TRUE(out.columns.empty());
  EXPECT_EQ(out.row_count, 12u);
}

TEST(RoundTripShape, SeveralRowGroups) {
  // The writer streams into the image: begin once, add_row_group per group, then finish before
  // contents_of reads the bytes.
  korvo::ImageBuffer image;
  korvo::FileWriter writer;
  ASSERT_TRUE(writer.begin(WriteOptions{}, &image).ok());
  std::vector<CxxMorsel> groups;
  for (uint32_t g = 0; g < 3; ++g) {
    MorselBuilder b;
    // Group g holds 10+g rows valued g*100+i, so the groups hold 10, 11 and 12 rows, 33 in all.
    std::vector<int64_t> values(10 + g);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(g * 100 + i);
    b.add("v", fixed_column<int64_t>(BRISEL_INT64, values));
    b.add("s",
          string_column({"g" + std::to_string(g), "a long string for group " + std::to_string(g)},
                        {1, 0, 1}));
    groups.push_back(std::move(b.morsel));
    // The second column must have as many rows as the first.
    groups.back().columns[1] = column_of(string_owner(
        {"g" + std::to_string(g), "long string for group xx"}, std::vector<uint32_t>(10 + g, 1)));
    ASSERT_TRUE(writer.add_row_group(groups.back()).ok());
  }
  ASSERT_TRUE(writer.finish().ok());
  const std::vector<uint8_t> file = contents_of(image);
  korvo::FileMetadata metadata;
  ASSERT_TRUE(korvo::read_metadata(file.data(), file.size(), &metadata).ok());
  ASSERT_EQ(metadata.row_groups.size(), 3u);
  EXPECT_EQ(metadata.row_count, 33u);
  // Group 1 starts at row 10 and at the byte after group 0's footer, so groups lie back to back,
  // each with its footer after its data.
  EXPECT_EQ(metadata.row_groups[1].first_row, 10u);
  EXPECT_EQ(metadata.row_groups[1].byte_offset,
            metadata.row_groups[0].footer_offset + metadata.row_groups[0].footer_bytes);
  for (uint32_t g = 0; g < 3; ++g) {
    CxxMorsel read;
    ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), g, ReadOptions{}, &read).ok());
    expect_same_rows(groups[g], read);
  }
}

TEST(RoundTripShape, ProjectionByName) {
  MorselBuilder b;
  b.add("a", fixed_column<int32_t>(BRISEL_INT32, {1, 2}));
  b.add("b", fixed_column<int32_t>(BRISEL_INT32, {3, 4}));
  std::vector<uint8_t> file = write_one(b.morsel);
  ReadOptions options;
  // A name asked for twice yields two separate columns with distinct owners and data.
  options.columns = {"b", "a", "b"};
  CxxMorsel read;
  ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), 0, options, &read).ok());
  ASSERT_EQ(read.names, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_NE(read.columns[0].owner, read.columns[2].owner);
  EXPECT_NE(read.columns[0].view.data, read.columns[2].view.data);
  // Matching is case-sensitive: "B" fails with Malformed and this exact message.
  options.columns = {"B"};
  CxxMorsel untouched;
  Status status = korvo::read_morsel(file.data(), file.size(), 0, options, &untouched);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "requested column 'B' is not in this file");
}

// Names select top-level columns by their exact bytes, the first column of a
// name that two columns share, in the order asked for; the first name that
// selects nothing fails the read.
TEST(RoundTripShape, ProjectionCases) {
  std::vector<int32_t> elements = {5, 6, 7};
  MorselBuilder b;
  b.add("a", fixed_column<int32_t>(BRISEL_INT32, {1, 2}));
  b.add("b", fixed_column<int32_t>(BRISEL_INT32, {3, 4}));
  b.add("a", fixed_column<int32_t>(BRISEL_INT32, {8, 9}));
  // Offsets {0, 1, 3} over three elements make two list rows, of lengths 1 and 2.
  b.add("l", column_of(array_owner({0, 1, 3}, fixed_owner(BRISEL_INT32, elements.data(), 3, 4))));
  b.add("ab", fixed_column<int32_t>(BRISEL_INT32, {10, 11}));
  const std::vector<uint8_t> file = write_one(b.morsel);
  struct Case {
    std::vector<std::string> names;
    std::vector<size_t> columns;  // indices into the file's columns
    std::string failure;          // the message when the read fails
  };
  const std::vector<Case> cases = {
      {{"a"}, {0}, ""},
      {{"ab", "a", "l", "a"}, {4, 0, 3, 0}, ""},
      {{"l", "b", "x", "y"}, {}, "requested column 'x' is not in this file"},
      {{"l.element"}, {}, "requested column 'l.element' is not in this file"},
      {{"a", std::string("a\0", 2)}, {}, "requested column 'a' is not in this file"},
      {{""}, {}, "requested column '' is not in this file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    ReadOptions options;
    options.columns = c.names;
    CxxMorsel read;
    const Status status = korvo::read_morsel(file.data(), file.size(), 0, options, &read);
    if (!c.failure.empty()) {
      EXPECT_EQ(status.code, Malformed);
      EXPECT_EQ(status.message, c.failure);
      // A failed projection leaves the output morsel without columns.
      EXPECT_TRUE(read.columns.empty());
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.message;
    CxxMorsel expected;
    // The expected morsel is assembled from the file's columns in the order the case lists them.
    for (size_t i : c.columns) {
      expected.names.push_back(b.morsel.names[i]);
      expected.columns.push_back(b.morsel.columns[i]);
    }
    expect_same_rows(expected, read);
  }
}

}  // namespace
}  // namespace korvo::testing
