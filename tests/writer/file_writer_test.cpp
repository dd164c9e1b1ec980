// FileWriter's life cycle: begin's option checks, finish's, and the calls
// that each state refuses.
#include <gtest/gtest.h>

#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

// One begin() call's codec and level, with the exact error expected or nullptr when begin must
// succeed.
struct CodecCase {
  SectionCodec codec;
  int32_t level;
  const char* message;  // nullptr: accepted
};

// Zstd needs a level from 1 to 22, any other codec needs level 0, and codec value 3 is not a known
// codec.
TEST(FileWriterBegin, CodecAndLevelMustAgree) {
  const CodecCase cases[] = {
      {SectionCodec::ZSTD, 0, "codec is zstd but zstd_level is 0 — zstd levels run 1 to 22"},
      {SectionCodec::ZSTD, 1, nullptr},
      {SectionCodec::ZSTD, 22, nullptr},
      {SectionCodec::ZSTD, 23, "codec is zstd but zstd_level is 23 — zstd levels run 1 to 22"},
      {SectionCodec::ZSTD, -1, "codec is zstd but zstd_level is -1 — zstd levels run 1 to 22"},
      {SectionCodec::LZ4, 5,
       "zstd_level is 5 but the selected codec is not zstd — the level would be ignored"},
      {SectionCodec::NONE, 3,
       "zstd_level is 3 but the selected codec is not zstd — the level would be ignored"},
      {SectionCodec::LZ4, 0, nullptr},
      {SectionCodec::NONE, 0, nullptr},
      {static_cast<SectionCodec>(3), 0, "unknown section codec 3"},
  };
  for (const CodecCase& c : cases) {
    WriteOptions options;
    options.codec = c.codec;
    options.zstd_level = c.level;
    // Five 0xEE bytes already in the image show that a refused begin leaves the buffer alone while
    // an accepted one replaces it with the 16-byte head.
    const std::vector<uint8_t> before(5, 0xEE);
    ImageBuffer image;
    image.append(before.data(), before.size());
    FileWriter writer;
    const Status status = writer.begin(options, &image);
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(image.size(), 16u);
    } else {
      EXPECT_EQ(status.code, Malformed);
      EXPECT_EQ(status.message, c.message);
      EXPECT_EQ(contents_of(image), before);  // untouched
    }
  }
}

// Begin clears the earlier 1000 bytes but keeps the same storage: the data pointer and capacity do
// not change.
TEST(FileWriterBegin, EmptiesTheImageKeepingItsStorage) {
  const std::vector<uint8_t> earlier(1000, 0x11);
  ImageBuffer image;
  image.append(earlier.data(), earlier.size());
  const uint8_t* data = image.data();
  const size_t capacity = image.capacity();
  FileWriter writer;
  ASSERT_TRUE(writer.begin(WriteOptions(), &image).ok());
  ASSERT_EQ(image.size(), 16u);
  EXPECT_EQ(0, std::memcmp(image.data(), "KORV", 4));
  EXPECT_EQ(image.data(), data);
  EXPECT_EQ(image.capacity(), capacity);
  const std::vector<uint8_t> head = contents_of(image);
  // A second begin is refused and leaves the written head as it was.
  const Status again = writer.begin(WriteOptions(), &image);
  EXPECT_EQ(again.code, Malformed);
  EXPECT_EQ(again.message, "FileWriter::begin called twice");
  EXPECT_EQ(contents_of(image), head);
}

// Both write_morsel overloads give begin's own message for a null output, so a null output is
// caught by begin.
TEST(FileWriterBegin, NullOutput) {
  FileWriter writer;
  EXPECT_EQ(writer.begin(WriteOptions(), nullptr).message, "FileWriter::begin: out is null");
  EXPECT_EQ(write_morsel(CxxMorsel(), WriteOptions(), static_cast<ImageBuffer*>(nullptr)).message,
            "FileWriter::begin: out is null");
  EXPECT_EQ(write_morsel(CxxMorsel(), WriteOptions(), static_cast<std::vector<uint8_t>*>(nullptr))
                .message,
            "FileWriter::begin: out is null");
}

// Before begin, adding and finishing are refused; after begin, finish is refused until a row group
// exists; after finish, every call is refused and the image and count stay as they were.
TEST(FileWriterStates, EachStateRefusesWhatItMust) {
  ImageBuffer image;
  FileWriter writer;
  EXPECT_EQ(writer.row_group_count(), 0u);
  EXPECT_EQ(writer.add_row_group(CxxMorsel()).message, "FileWriter::add_row_group before begin()");
  EXPECT_EQ(writer.finish().message, "FileWriter::finish before begin()");
  ASSERT_TRUE(writer.begin(WriteOptions(), &image).ok());
  EXPECT_EQ(writer.finish().message,
            "FileWriter::finish with no row groups — "
            "a .korvo file with nothing in it describes no data "
            "and would read back as a schema-less object");
  // The refused finish writes nothing past the 16-byte head.
  EXPECT_EQ(image.size(), 16u);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(writer.add_row_group(morsel_of({{"x", dense_i64({i})}})).ok());
  // A group whose column is "y" rather than "x" is refused and is not counted.
  EXPECT_FALSE(writer.add_row_group(morsel_of({{"y", dense_i64({1})}})).ok());
  EXPECT_EQ(writer.row_group_count(), 3u);
  ASSERT_TRUE(writer.finish().ok());
  const std::vector<uint8_t> finished = contents_of(image);
  EXPECT_EQ(writer.finish().message, "FileWriter::finish called twice");
  EXPECT_EQ(writer.add_row_group(CxxMorsel()).message, "FileWriter::add_row_group after finish()");
  EXPECT_EQ(writer.begin(WriteOptions(), &image).message, "FileWriter::begin called twice");
  EXPECT_EQ(contents_of(image), finished);
  EXPECT_EQ(writer.row_group_count(), 3u);
  EXPECT_EQ(parse_file(finished).directory.size(), 3u);
}

// A failing column does not roll back: the head and the first column's 16-byte section (two int64
// values) stay in the image.
TEST(WriteMorsel, ColumnFailureLeavesTheHeadAndEarlierSections) {
  std::vector<uint8_t> image;
  const Status status =
      write_morsel(morsel_of({{"ok", dense_i64({1, 2})},
                              {"bad", dense(BRISEL_LOGICAL_INT64_40, std::vector<int64_t>{1, 2})}}),
                   WriteOptions(), &image);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'bad': physical type 40 requires a LogicalType descriptor and has none — "
            "the stored bits would be uninterpretable");
  EXPECT_EQ(image.size(), 16u + 16u);
}

// Zstd left at the default level fails begin's option check, so the three bytes already in the
// vector are kept.
TEST(WriteMorsel, OptionFailureLeavesTheOutputAsGiven) {
  std::vector<uint8_t> image = {1, 2, 3};
  WriteOptions options;
  options.codec = SectionCodec::ZSTD;
  EXPECT_EQ(write_morsel(CxxMorsel(), options, &image).code, Malformed);
  EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace korvo::testing
