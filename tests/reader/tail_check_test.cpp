// The tail check, the footer location and the version texts.
#include "reader/tail_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/format/format_records.h"
#include "korvo/format.h"
#include "korvo/probe.h"

namespace korvo {
namespace {

// Sentinel value: any output still equal to it after a call was never written.
constexpr uint64_t kUntouched = 0xDEADBEEFCAFEF00Dull;

const char kNewerV2[] =
    "file is v2 but this build writes v1 and reads v1..v1. The file is NEWER than this build "
    "\xE2\x80\x94 "
    "upgrade korvo; no retained older binary can read it.";
const char kOlderV0[] =
    "file is v0 but this build reads v1..v1. "
    "Migrate it forward one version at a time using the retained korvo binaries: "
    "run the binary that writes v1 first, then each version up to v1 (1 migration step in total). "
    "No single binary can do this in one hop.";
const char kReadableV1[] = "file is v1; this build reads v1..v1 \xE2\x80\x94 no migration needed";

// A tail that passes check_tail: version 1, the file magic and a fixed footer checksum, with all
// other fields left at their defaults.
FileTail good_tail(uint32_t footer_bytes) {
  FileTail tail;
  tail.footer_bytes = footer_bytes;
  tail.footer_checksum = 0x0123456789ABCDEFull;
  tail.version = 1;
  tail.magic = kFileMagic;
  return tail;
}

// The head takes 16 bytes and the tail 24, so a 1000-byte object leaves 960 bytes for the footer.
// A 960-byte footer starts at 1000 - 24 - 960 = 16. An empty footer sits at 1000 - 24 = 976.
TEST(CheckTail, AcceptsTheLargestFooterAndPlacesItAfterTheHead) {
  const uint64_t size = 1000;
  uint64_t offset = kUntouched;
  const Status status = check_tail(good_tail(static_cast<uint32_t>(size - 40)), size, &offset);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(offset, 16u);

  ASSERT_TRUE(check_tail(good_tail(0), size, &offset).ok());
  EXPECT_EQ(offset, size - 24);
}

// Each case damages two fields. The expected status names the field checked first, which fixes the
// order: magic, version, endianness, checksum algorithm, reserved, then footer length. A failure
// never writes the offset.
TEST(CheckTail, FirstFailingCheckDecides) {
  const uint64_t size = 1000;
  struct Case {
    const char* name;
    std::function<void(FileTail&)> damage;
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {"magic before version",
       [](FileTail& t) {
         t.magic = kFileFooterMagic;
         t.version = 2;
       },
       NotKorvo, "not a .korvo file (tail magic mismatch)"},
      {"newer version before endianness",
       [](FileTail& t) {
         t.version = 2;
         t.endianness = 1;
       },
       UnsupportedVersion, kNewerV2},
      {"older version", [](FileTail& t) { t.version = 0; }, UnsupportedVersion, kOlderV0},
      {"endianness before checksum algorithm",
       [](FileTail& t) {
         t.endianness = 1;
         t.checksum_algorithm = 1;
       },
       WrongEndianness,
       "file declares endianness 1; this build reads only little-endian (0). "
       "The format copies buffers verbatim, so byte-swapping is not a correct recovery."},
      {"checksum algorithm before reserved",
       [](FileTail& t) {
         t.checksum_algorithm = 3;
         t.reserved = 1;
       },
       UnknownChecksum,
       "file uses checksum algorithm 3; this build implements only 0 (XXH3-64), "
       "so its integrity cannot be verified"},
      {"reserved before footer length",
       [](FileTail& t) {
         t.reserved = 5;
         t.footer_bytes = 0xFFFFFFFFu;
       },
       Malformed,
       "tail reserved bytes are 5, not 0 \xE2\x80\x94 "
       "either the file is corrupt or it was written by a version this build has misidentified"},
      {"footer one byte too long", [](FileTail& t) { t.footer_bytes = 961; }, Truncated,
       "footer claims 961 bytes but only 960 are available between the head and the tail"},
      {"largest footer length", [](FileTail& t) { t.footer_bytes = 0xFFFFFFFFu; }, Truncated,
       "footer claims 4294967295 bytes but only 960 are available between the head and the tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTail tail = good_tail(100);
    c.damage(tail);
    uint64_t offset = kUntouched;
    const Status status = check_tail(tail, size, &offset);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(offset, kUntouched);
  }
}

// A 30-byte object is smaller than the 40 bytes of head and tail. The available space is reported
// as 0, not as a wrapped unsigned difference.
TEST(CheckTail, ObjectSmallerThanHeadAndTailHoldsNoFooter) {
  // Callers refuse such objects first; the check still must not wrap.
  uint64_t offset = kUntouched;
  const Status status = check_tail(good_tail(1), 30, &offset);
  EXPECT_EQ(status.code, Truncated);
  EXPECT_EQ(status.message,
            "footer claims 1 bytes but only 0 are available between the head and the tail");
  EXPECT_EQ(offset, kUntouched);
}

// For each unsupported version, unsupported_version_status, migration_advice and check_tail all
// produce the same text. That includes check_tail on a 96-byte object, whose empty footer fits.
TEST(UnsupportedVersionStatus, CarriesTheAdvice) {
  for (uint16_t version : {uint16_t{0}, uint16_t{2}, uint16_t{65535}}) {
    const Status status = unsupported_version_status(version);
    char advice[448];
    migration_advice(version, advice, sizeof advice);
    EXPECT_EQ(status.code, UnsupportedVersion);
    EXPECT_EQ(status.message, advice);

    FileTail tail = good_tail(0);
    tail.version = version;
    uint64_t offset = 0;
    const Status from_tail = check_tail(tail, 96, &offset);
    EXPECT_EQ(from_tail.code, status.code);
    EXPECT_EQ(from_tail.message, status.message);
  }
}

// An object image of the given size whose last 24 bytes are the tail.
std::vector<uint8_t> object_with_tail(const FileTail& tail, size_t size) {
  // The body is object size minus 24 bytes of filler; encode_file_tail then appends the 24-byte
  // tail.
  std::vector<uint8_t> bytes(size - kFileTailBytes, 0x5A);
  encode_file_tail(tail, bytes);
  return bytes;
}

// For a 400-byte object with a 137-byte footer, the footer starts at 400 - 24 - 137 = 239.
TEST(FooterExtent, LocatesTheFooterFromTheTailAlone) {
  const std::vector<uint8_t> object = object_with_tail(good_tail(137), 400);
  uint64_t offset = kUntouched, nbytes = kUntouched;
  const uint8_t* last = object.data() + object.size() - kFileTailBytes;
  ASSERT_TRUE(footer_extent(last, kFileTailBytes, object.size(), &offset, &nbytes).ok());
  EXPECT_EQ(offset, 400u - 24 - 137);
  EXPECT_EQ(nbytes, 137u);

  // The whole object, or any longer run that ends with the tail, reads the same.
  for (size_t given : {size_t{25}, size_t{100}, object.size()}) {
    // Runs of 25, 100 or all 400 bytes that end with the tail all give the same extent, so only
    // the run's last 24 bytes are read.
    uint64_t o = 0, n = 0;
    const uint8_t* start = object.data() + object.size() - given;
    ASSERT_TRUE(footer_extent(start, given, object.size(), &o, &n).ok());
    EXPECT_EQ(o, offset);
    EXPECT_EQ(n, nbytes);
  }
}

// Checks run in this order: null outputs, a null tail or fewer than 24 bytes, an object under 96
// bytes, then check_tail itself. A null tail still reports the given length, 24. With 96 bytes,
// offset 72 is the tail and 56 bytes are available, so 57 fails.
TEST(FooterExtent, FailuresInOrder) {
  const std::vector<uint8_t> object = object_with_tail(good_tail(20), 96);
  FileTail bad_magic_tail = good_tail(20);
  bad_magic_tail.magic = 0;
  const std::vector<uint8_t> bad_magic = object_with_tail(bad_magic_tail, 96);
  const std::vector<uint8_t> long_footer = object_with_tail(good_tail(57), 96);
  const uint8_t* tail = object.data() + object.size() - kFileTailBytes;
  uint64_t out_offset = kUntouched, out_nbytes = kUntouched;
  struct Case {
    const char* name;
    const uint8_t* tail;
    size_t tail_len;
    uint64_t object_size;
    uint64_t* offset;
    uint64_t* nbytes;
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {"null offset", nullptr, 0, 0, nullptr, &out_nbytes, Malformed, "footer_extent: null output"},
      {"null nbytes", tail, 24, 96, &out_offset, nullptr, Malformed, "footer_extent: null output"},
      {"null tail", nullptr, 24, 96, &out_offset, &out_nbytes, Truncated,
       "footer_extent: need the last 24 bytes, got 24"},
      {"23 bytes before the object size", tail + 1, 23, 10, &out_offset, &out_nbytes, Truncated,
       "footer_extent: need the last 24 bytes, got 23"},
      {"95-byte object", tail, 24, 95, &out_offset, &out_nbytes, Truncated,
       "footer_extent: object is 95 bytes; the smallest well-formed .korvo file is 96"},
      {"tail check failure passes through", bad_magic.data() + 72, 24, 96, &out_offset, &out_nbytes,
       NotKorvo, "not a .korvo file (tail magic mismatch)"},
      {"footer longer than the object allows", long_footer.data() + 72, 24, 96, &out_offset,
       &out_nbytes, Truncated,
       "footer claims 57 bytes but only 56 are available between the head and the tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = footer_extent(c.tail, c.tail_len, c.object_size, c.offset, c.nbytes);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    // The outputs are shared across cases, so this also proves that no failing case writes either
    // one.
    EXPECT_EQ(out_offset, kUntouched);
    EXPECT_EQ(out_nbytes, kUntouched);
  }
}

// A 200-byte buffer whose last 24 bytes are the tail is read as a 96-byte object. The 56-byte
// footer therefore lands at 96 - 24 - 56 = 16.
TEST(FooterExtent, TailLengthIsNotComparedWithObjectSize) {
  // A caller may pass more bytes than it says the object has; only the last
  // 24 count, and the object size alone bounds the footer.
  const std::vector<uint8_t> bytes = object_with_tail(good_tail(56), 200);
  uint64_t offset = 0, nbytes = 0;
  ASSERT_TRUE(footer_extent(bytes.data(), bytes.size(), 96, &offset, &nbytes).ok());
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(nbytes, 56u);
}

// The smallest image the writer makes: head, empty data region, a 48-byte
// row-group footer, a 112-byte file footer and the tail, 200 bytes in all.
TEST(FooterExtent, SmallestWrittenFileLayout) {
  // The head ends at 16. The empty row-group footer header ends at 64, so it is 48 bytes. The file
  // footer header plus one directory entry makes 112 bytes. With the 24-byte tail, that totals
  // 200.
  std::vector<uint8_t> file;
  FileHead head;
  head.magic = kFileMagic;
  head.version = kFormatVersionWritten;
  encode_file_head(head, file);
  const size_t footer_offset = file.size();
  encode_row_group_footer_header(RowGroupFooterHeader{}, file);
  const size_t file_footer_offset = file.size();
  FileFooterHeader footer;
  footer.magic = kFileFooterMagic;
  footer.layout_version = kFooterLayoutVersion;
  footer.row_group_count = 1;
  encode_file_footer_header(footer, file);
  RowGroupDirEntry entry;
  // The data region is empty: the row group's bytes and its footer both start at 16, right after
  // the head.
  entry.byte_offset = 16;
  entry.footer_offset = footer_offset;
  entry.footer_bytes = static_cast<uint32_t>(kRowGroupFooterHeaderBytes);
  encode_row_group_dir_entry(entry, file);
  // The footer length runs from the file footer header through the directory entry, stopping
  // before the tail.
  const uint32_t footer_bytes = static_cast<uint32_t>(file.size() - file_footer_offset);
  encode_file_tail(good_tail(footer_bytes), file);
  ASSERT_EQ(file.size(), 200u);
  EXPECT_EQ(footer_bytes, 112u);

  uint16_t version = 0;
  ASSERT_TRUE(probe_version(file.data(), file.size(), &version).ok());
  EXPECT_EQ(version, 1);
  uint64_t offset = 0, nbytes = 0;
  // footer_extent finds the file footer at 64 from the tail alone, and its magic decodes there.
  ASSERT_TRUE(
      footer_extent(file.data() + file.size() - 24, 24, file.size(), &offset, &nbytes).ok());
  EXPECT_EQ(offset, 64u);
  EXPECT_EQ(nbytes, 112u);
  EXPECT_EQ(decode_file_footer_header(file.data() + offset).magic, kFileFooterMagic);
}

TEST(MigrationAdvice, TextsByVersion) {
  char text[448];
  migration_advice(1, text, sizeof text);
  EXPECT_STREQ(text, kReadableV1);
  migration_advice(2, text, sizeof text);
  EXPECT_STREQ(text, kNewerV2);
  migration_advice(0, text, sizeof text);
  EXPECT_STREQ(text, kOlderV0);
  // Only the opening of the v65535 text is fixed; the rest is not checked.
  migration_advice(65535, text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("file is v65535 but this build writes v1 and reads v1..v1.", 0),
            0u);
}

// With a size of 10, the call writes 9 characters and a terminator and leaves byte 10 at '#'. With
// a size of 0 it writes nothing, and a null buffer with a nonzero size is also called.
TEST(MigrationAdvice, CutsToTheBuffer) {
  char text[16];
  std::memset(text, '#', sizeof text);
  migration_advice(2, text, 10);
  EXPECT_STREQ(text, std::string(kNewerV2, 9).c_str());
  EXPECT_EQ(text[10], '#');

  // Nothing is written without room for even the terminator.
  std::memset(text, '#', sizeof text);
  migration_advice(2, text, 0);
  EXPECT_EQ(text[0], '#');
  migration_advice(2, nullptr, 10);
}

// Eight threads call the function at once. Every call, including one on the main thread
// afterwards, returns the same pointer to one shared text.
TEST(SupportedVersionsString, OneTextForEveryCaller) {
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = supported_versions_string(); });
  }
  for (std::thread& thread : threads) thread.join();
  const char* text = supported_versions_string();
  EXPECT_STREQ(text, "korvo format: writes v1, reads v1..v1");
  EXPECT_EQ(std::set<const char*>(seen.begin(), seen.end()), std::set<const char*>{text});
}

}  // namespace
}  // namespace korvo
