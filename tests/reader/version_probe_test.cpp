// Probing a file's format version from its first bytes.
#include "korvo/probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {
namespace {

// Sentinel showing that probe_version left its output alone.
constexpr uint16_t kUntouched = 0xBEEF;

// Puts the magic in bytes 0 to 3 and the version little-endian in bytes 4 and 5. For example,
// 0x1234 gives 0x34 then 0x12. The 0xFF filler covers any size down to 0.
std::vector<uint8_t> head_bytes(const char magic[4], uint16_t version, size_t size = 16) {
  std::vector<uint8_t> bytes(size, 0xFF);  // whatever follows the version is not read
  for (size_t i = 0; i < 4 && i < size; ++i) bytes[i] = static_cast<uint8_t>(magic[i]);
  if (size > 4) bytes[4] = static_cast<uint8_t>(version & 0xFF);
  if (size > 5) bytes[5] = static_cast<uint8_t>(version >> 8);
  return bytes;
}

// Eight bytes are enough. Every version, including 0 and ones this build cannot read, is reported
// with an empty message.
TEST(ProbeVersion, ReportsAnyVersionOfAKorvoHead) {
  for (uint16_t version : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{7}, uint16_t{0x1234}}) {
    const std::vector<uint8_t> head = head_bytes("KORV", version, 8);
    uint16_t got = kUntouched;
    const Status status = probe_version(head.data(), head.size(), &got);
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_TRUE(status.message.empty());
    EXPECT_EQ(got, version);
  }
}

// Checks run in this order: a null output first, then fewer than 8 bytes, then the magic. A null
// buffer is judged only by the length it comes with: with length 12 it is still Truncated and
// names 12. Three bytes of a wrong magic fail on length before the magic is compared.
TEST(ProbeVersion, FailuresInOrder) {
  const std::vector<uint8_t> korv = head_bytes("KORV", 1);
  const std::vector<uint8_t> other = head_bytes("KORI", 1);
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t length;
    bool null_output;
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {"null output before a null buffer", nullptr, 0, true, Malformed,
       "probe_version: out_version is null"},
      {"null buffer", nullptr, 0, false, Truncated, "probe_version: need at least 8 bytes, got 0"},
      {"null buffer names the given length", nullptr, 12, false, Truncated,
       "probe_version: need at least 8 bytes, got 12"},
      {"seven bytes", korv.data(), 7, false, Truncated,
       "probe_version: need at least 8 bytes, got 7"},
      {"empty", korv.data(), 0, false, Truncated, "probe_version: need at least 8 bytes, got 0"},
      {"short buffer before its magic", other.data(), 3, false, Truncated,
       "probe_version: need at least 8 bytes, got 3"},
      {"wrong magic", other.data(), other.size(), false, NotKorvo,
       "probe_version: not a .korvo file (magic mismatch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t got = kUntouched;
    const Status status = probe_version(c.data, c.length, c.null_output ? nullptr : &got);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    // No failure writes the version.
    EXPECT_EQ(got, kUntouched);
  }
}

}  // namespace
}  // namespace korvo
