/*
 * Tests for Status. They cover the default success value, printf-style messages from
 * format_status, how long messages are cut for each MessageBuffer kind, io_error_status messages
 * of the form "what 'path': reason", and status_code_name. The cut tests run once per buffer kind,
 * with the byte count each kind cuts to. io_error_status takes its reason from errno, so each test
 * sets errno just before the call.
 */
#include "korvo/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvo {
namespace {

TEST(Status, DefaultIsSuccessWithEmptyMessage) {
  Status status;
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.code, Ok);
  EXPECT_TRUE(status.message.empty());
}

TEST(Status, FormatsPrintfStyle) {
  Status status = format_status(MessageBuffer::Reader, Malformed, "column '%s': %d rows", "a", 7);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "column 'a': 7 rows");
}

// Pairs a buffer kind with the exact byte length a too-long message from it is cut to.
struct CutCase {
  MessageBuffer buffer;
  size_t longest;
};

class StatusCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(StatusCut, LongMessageKeepsItsFirstBytes) {
  const std::string name(650, 'n');
  Status status = format_status(GetParam().buffer, Malformed, "column '%s' is bad", name.c_str());
  const std::string full = "column '" + name + "' is bad";
  ASSERT_EQ(status.message.size(), GetParam().longest);
  EXPECT_EQ(status.message, full.substr(0, GetParam().longest));
}

// The cut counts bytes and ignores character boundaries. With Writer, 510 'x' bytes plus the dash
// makes the message exactly 511 bytes, ending on the lone lead byte 0xE2.
TEST_P(StatusCut, CutInsideUtf8SequenceKeepsPartialBytes) {
  // A three-byte dash placed so that the cut falls after its first byte.
  std::string text(GetParam().longest - 1, 'x');
  text += "\xE2\x80\x94 tail";
  Status status = format_status(GetParam().buffer, Malformed, "%s", text.c_str());
  ASSERT_EQ(status.message.size(), GetParam().longest);
  EXPECT_EQ(static_cast<unsigned char>(status.message.back()), 0xE2);
}

INSTANTIATE_TEST_SUITE_P(Variants, StatusCut,
                         ::testing::Values(CutCase{MessageBuffer::Reader, 639},
                                           CutCase{MessageBuffer::Writer, 511}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return info.param.buffer == MessageBuffer::Reader ? "Reader" : "Writer";
                         });

TEST(Status, EmptyFormatKeepsCodeAndEmptyMessage) {
  Status status = format_status(MessageBuffer::Writer, Truncated, "%s", "");
  EXPECT_EQ(status.code, Truncated);
  EXPECT_TRUE(status.message.empty());
  EXPECT_FALSE(status.ok());
}

TEST(Status, IoErrorUsesCurrentErrno) {
  errno = ENOENT;
  Status status = io_error_status("cannot open", "/no/such/file");
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, std::string("cannot open '/no/such/file': ") + std::strerror(ENOENT));
}

// The message is at most 511 bytes, while the path here is 4095. The test expects the first 150
// bytes of the path, then "...", then the last 150 bytes and the full reason.
TEST(Status, IoErrorKeepsTheReasonForPathsTooLongForTheMessage) {
  // A path as long as open() accepts, with a two-byte character at each
  // place where it could be cut.
  std::string path = "/" + std::string(4094, 'p');
  // Each replacement covers two bytes at an even offset, so every pair in these two ranges becomes
  // one whole é.
  for (size_t at = 200; at < 300; at += 2) path.replace(at, 2, "\xc3\xa9");
  for (size_t at = 3800; at < 3900; at += 2) path.replace(at, 2, "\xc3\xa9");
  errno = ENAMETOOLONG;
  const Status status = io_error_status("cannot create", path);
  const std::string reason = std::string("': ") + std::strerror(ENAMETOOLONG);
  ASSERT_LE(status.message.size(), 511u);
  ASSERT_GE(status.message.size(), reason.size());
  EXPECT_EQ(status.message.substr(status.message.size() - reason.size()), reason);
  EXPECT_EQ(status.message.rfind("cannot create '" + path.substr(0, 150), 0), 0u);
  const std::string end_of_path = path.substr(path.size() - 150);
  EXPECT_NE(status.message.find("..."), std::string::npos);
  EXPECT_NE(status.message.find(end_of_path + reason), std::string::npos);
  // Every character is whole: no byte of a two-byte one stands alone.
  const std::string named = status.message.substr(15, status.message.size() - 15 - reason.size());
  for (size_t i = 0; i < named.size(); ++i) {
    if (named[i] == '\xc3') {
      EXPECT_EQ(named[i + 1], '\xa9') << i;
    }
    if (named[i] == '\xa9') {
      EXPECT_EQ(named[i - 1], '\xc3') << i;
    }
  }
  // A message that fits is left whole, however close to the limit.
  errno = ENOENT;
  // 15 bytes of prefix, the path, 3 bytes of "': " and the reason add up to exactly 511 bytes.
  const std::string fitting(511 - 15 - 3 - std::strlen(std::strerror(ENOENT)), 'f');
  EXPECT_EQ(io_error_status("cannot create", fitting).message,
            "cannot create '" + fitting + "': " + std::strerror(ENOENT));
}

TEST(Status, CodeNames) {
  EXPECT_STREQ(status_code_name(1), "NotKorvo");
  EXPECT_STREQ(status_code_name(6), "ChecksumMismatch");
  EXPECT_STREQ(status_code_name(11), "OutOfMemory");
  // Zero and twelve both give nullptr, even though zero is Ok.
  EXPECT_EQ(status_code_name(0), nullptr);
  EXPECT_EQ(status_code_name(12), nullptr);
}

}  // namespace
}  // namespace korvo
