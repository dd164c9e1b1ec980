/*
 * Checks the delta bit-packing codec for 4- and 8-byte integer columns against a reference layout
 * built in this file. A section is a 4-byte little-endian value count, then a byte for the item
 * width, a byte for the delta bit width and two unused bytes, then the first value at item width,
 * then each following delta cut to the bit width and packed from the low bit. reference_section
 * lays that out from u64 values, and values_with_width makes values whose widest delta needs an
 * exact bit width. The encoder must match the reference byte for byte. The decoder gets reference
 * sections, cut ones, altered headers and random bytes.
 */
#include "core/encoding/delta.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/encoding/bit_reference.h"

namespace korvo {
namespace {

using testing_reference::low_bits;
using testing_reference::pack_bits;
using testing_reference::put_le;
using testing_reference::put_u32;

// Values of one item width, held as u64 and laid out as little-endian bytes.
std::vector<uint8_t> as_bytes(const std::vector<uint64_t>& values, size_t item_width) {
  std::vector<uint8_t> bytes;
  // Each value takes item_width bytes, so four values at width 4 make the 16-byte plain input that
  // FourAscendingValues encodes.
  for (uint64_t v : values) put_le(bytes, v, item_width);
  return bytes;
}

// A whole section as the reference packer lays it out, at the given width
// (deltas are cut to the bit width).
std::vector<uint8_t> reference_section(const std::vector<uint64_t>& values, size_t item_width,
                                       unsigned width) {
  std::vector<uint8_t> section;
  // Header: the count in 4 bytes, then item width, bit width and two zero bytes; an empty input
  // ends after these 8 bytes.
  put_u32(section, static_cast<uint32_t>(values.size()));
  section.insert(section.end(),
                 {static_cast<uint8_t>(item_width), static_cast<uint8_t>(width), 0, 0});
  if (values.empty()) return section;
  // The first value is stored whole; only the differences after it are packed.
  put_le(section, values[0], item_width);
  std::vector<uint64_t> deltas;
  for (size_t i = 1; i < values.size(); ++i) {
    // Differences wrap at the item width: at 4 bytes, 1 - 3 becomes 0xFFFFFFFE, not a 64-bit wrap.
    uint64_t delta = low_bits(values[i] - values[i - 1], unsigned(item_width * 8));
    // Bits above a 4-byte item are noise that the wrap-around must drop.
    if (item_width == 4) delta |= uint64_t{0xA5A5A5A5} << 32;
    // The noise survives this cut only when width exceeds 32, which makes the decoder drop it; at
    // width 32 or less it vanishes here.
    deltas.push_back(low_bits(delta, width));
  }
  // At width 0 there is no body at all, whatever the count.
  if (width > 0) pack_bits(deltas, width, section);
  return section;
}

// Ascending values (with wrap-around) whose largest delta needs exactly
// `width` bits at the item width.
std::vector<uint64_t> values_with_width(size_t count, size_t item_width, unsigned width,
                                        uint32_t seed) {
  std::mt19937_64 rng(seed);
  const unsigned item_bits = unsigned(item_width * 8);
  std::vector<uint64_t> values(count);
  // The first value may be any item-sized number.
  values[0] = low_bits(rng(), item_bits);
  for (size_t i = 1; i < count; ++i) {
    // Each delta is below 2^width, so none needs more than width bits.
    uint64_t delta = low_bits(rng(), width);
    // Setting the top bit of the middle delta makes the widest exactly width bits; with count 1
    // the loop never runs, so there are no deltas.
    if (i == count / 2 && width > 0) delta |= uint64_t{1} << (width - 1);
    // Sums wrap at the item width, so a run may pass the top and go on from near zero.
    values[i] = low_bits(values[i - 1] + delta, item_bits);
  }
  return values;
}

// Sizes the destination to exactly count * item_width bytes of 0xCD, so tests can see which bytes
// the decoder left unwritten.
Status decode(const std::vector<uint8_t>& section, uint32_t count, size_t item_width,
              std::vector<uint8_t>& out) {
  out.assign(count * item_width, 0xCD);
  return delta_bitpack_decode(section.data(), section.size(), count, item_width, out.data());
}

// Deltas 1, 2 and 3 need 2 bits, so the header says width 2 and the body is one byte: 01, 10 and
// 11 packed from the low bit give 0b111001, which is 0x39. That is 13 bytes against 16 plain, so
// the encoder takes it.
TEST(Delta, FourAscendingValues) {
  const auto plain = as_bytes({10, 11, 13, 16}, 4);
  std::vector<uint8_t> section;
  ASSERT_TRUE(delta_bitpack_encode(plain.data(), 4, 4, section));
  EXPECT_EQ(section, (std::vector<uint8_t>{0x04, 0, 0, 0, 0x04, 0x02, 0, 0, 0x0A, 0, 0, 0, 0x39}));
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(decode(section, 4, 4, decoded).ok());
  EXPECT_EQ(decoded, plain);
}

// Equal values give zero deltas, width 0 and no body: 8 header bytes plus the 8-byte first value,
// 16 bytes against 24 plain.
TEST(Delta, EqualValuesNeedNoBody) {
  const auto plain = as_bytes({5, 5, 5}, 8);
  std::vector<uint8_t> section;
  ASSERT_TRUE(delta_bitpack_encode(plain.data(), 3, 8, section));
  EXPECT_EQ(section, (std::vector<uint8_t>{3, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(decode(section, 3, 8, decoded).ok());
  EXPECT_EQ(decoded, plain);
}

// Each case must make the encoder return false and leave the output vector exactly as it was,
// holding the single byte 42.
TEST(Delta, EncoderDeclines) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plain;
    uint32_t count;
    size_t item_width;
  };
  // The first three would not shrink their input: 1 - 3 wraps to 0xFFFFFFFE, giving 8 + 4 + 4
  // bytes for 8 plain; one 8-byte value costs 16; no values still cost the 8-byte header. The rest
  // use item widths the codec never takes.
  const Case cases[] = {
      {"wrapped delta needs 32 bits", as_bytes({3, 1}, 4), 2, 4},
      {"a single value", as_bytes({7}, 8), 1, 8},
      {"no values", {}, 0, 4},
      {"1-byte items", std::vector<uint8_t>(64, 1), 64, 1},
      {"2-byte items", std::vector<uint8_t>(64, 1), 32, 2},
      {"16-byte items", std::vector<uint8_t>(64, 1), 4, 16},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> output = {42};
    EXPECT_FALSE(delta_bitpack_encode(c.plain.data(), c.count, c.item_width, output)) << c.name;
    EXPECT_EQ(output, std::vector<uint8_t>{42}) << c.name;
  }
}

// Count 1 has no deltas; the others give 1 to 1000 deltas, so bodies end at many different bit
// offsets within their last byte.
const uint32_t kCounts[] = {1, 2, 3, 8, 9, 10, 17, 33, 100, 1001};

struct WidthCase {
  size_t item_width;
  unsigned width;
};

class DeltaWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DeltaWidth, EncoderMatchesTheReferenceAndDecoderRoundTrips) {
  const auto [item_width, width] = GetParam();
  // Widths above the item's bits (33 to 64 at 4 bytes) never come out of the encoder; those cases
  // test decoding only.
  const bool encodable = width <= item_width * 8;
  for (uint32_t count : kCounts) {
    // Unencodable cases get deltas spread over the full item width; the seed changes with width
    // and count so each case sees different values.
    const auto values =
        values_with_width(count, item_width, encodable ? width : unsigned(item_width * 8),
                          unsigned(width * 131 + count));
    const auto plain = as_bytes(values, item_width);
    // A single value has no deltas, so the encoder is expected to write width 0 whatever the
    // case's width.
    const unsigned needed = count == 1 ? 0 : width;
    const auto reference = reference_section(values, item_width, needed);
    if (encodable) {
      std::vector<uint8_t> section;
      const bool coded = delta_bitpack_encode(plain.data(), count, item_width, section);
      // The encoder must write exactly when the section is strictly smaller than the plain bytes,
      // and decline otherwise.
      ASSERT_EQ(coded, reference.size() < plain.size()) << "width " << width << " count " << count;
      if (coded) {
        ASSERT_EQ(section, reference) << "width " << width << " count " << count;
      }
    }
    // A section whose deltas are wider than the item (never written, but
    // legal) still decodes modulo the item width.
    std::vector<uint8_t> decoded;
    // Decodes a section built at the case's own width rather than needed, so a count of 1 also
    // carries a nonzero width in its header.
    Status status =
        decode(reference_section(values, item_width, width), count, item_width, decoded);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(decoded, plain) << "width " << width << " count " << count;
  }
}

// Every length from just after the first value up to one byte short of the whole section must give
// the body error, and leave the first value written and nothing after it.
TEST_P(DeltaWidth, EveryShortBodyIsRefusedAfterTheFirstValue) {
  const auto [item_width, width] = GetParam();
  // Width 0 has no body to cut.
  if (width == 0) return;
  // For widths above the item's bits the values use 8-bit deltas, while the header still declares
  // the full width.
  const auto values = values_with_width(40, item_width, width <= item_width * 8 ? width : 8, width);
  const auto section = reference_section(values, item_width, width);
  // keep starts after the 8 header bytes and the first value; 39 deltas at width 1 or more need at
  // least 5 body bytes, so every case checks some cuts.
  for (size_t keep = 8 + item_width; keep < section.size(); ++keep) {
    const std::vector<uint8_t> cut(section.begin(), section.begin() + keep);
    std::vector<uint8_t> decoded;
    Status status = decode(cut, 40, item_width, decoded);
    ASSERT_EQ(status.message, "bit-packed body is shorter than its declared count and width");
    // Only the first value has been written.
    ASSERT_EQ(std::memcmp(decoded.data(), section.data() + 8, item_width), 0);
    ASSERT_EQ(decoded[item_width], 0xCD);
  }
}

// Both delta-coded item widths, each with every bit width from 0 to 64: 130 cases.
std::vector<WidthCase> all_widths() {
  std::vector<WidthCase> cases;
  for (size_t item_width : {4, 8}) {
    for (unsigned width = 0; width <= 64; ++width) cases.push_back({item_width, width});
  }
  return cases;
}

// Names each case like item4_width17.
INSTANTIATE_TEST_SUITE_P(Widths, DeltaWidth, ::testing::ValuesIn(all_widths()),
                         [](const ::testing::TestParamInfo<WidthCase>& info) {
                           return "item" + std::to_string(info.param.item_width) + "_width" +
                                  std::to_string(info.param.width);
                         });

// Sets header bytes 6 and 7 and 9 bytes after the body to 0xEE; neither change may alter the
// result.
TEST(DeltaDecode, HeaderGapAndTrailingBytesAreIgnored) {
  const auto values = values_with_width(50, 8, 20, 5);
  auto section = reference_section(values, 8, 20);
  section[6] = section[7] = 0xEE;
  section.insert(section.end(), 9, 0xEE);
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(decode(section, 50, 8, decoded).ok());
  EXPECT_EQ(decoded, as_bytes(values, 8));
}

// Width 0 means every value equals the first, so the two 0xFF bytes after it are never read.
TEST(DeltaDecode, WidthZeroIgnoresTheBytesAfterTheFirstValue) {
  std::vector<uint8_t> section = {3, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF};
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(decode(section, 3, 4, decoded).ok());
  EXPECT_EQ(decoded, as_bytes({9, 9, 9}, 4));
}

// Each section must be refused with Malformed and its exact message. The second case also declares
// width 65, so the count mismatch is reported before the width check. In the body case, 3 deltas
// at width 2 need one byte and none follows the first value.
TEST(DeltaDecode, Refusals) {
  struct Case {
    std::vector<uint8_t> section;
    uint32_t count;
    size_t item_width;
    const char* message;
  };
  const Case cases[] = {
      {{4, 0, 0, 0, 4, 2, 0}, 4, 4, "delta section is too short for its header"},
      {{4, 0, 0, 0, 4, 65, 0, 0}, 5, 4, "delta section holds 4 values but the column declares 5"},
      {{4, 0, 0, 0, 8, 2, 0, 0},
       4,
       4,
       "delta section declares 8-byte items but the column's type is 4-byte"},
      {{4, 0, 0, 0, 4, 65, 0, 0}, 4, 4, "delta section declares a width above 64 bits"},
      {{4, 0, 0, 0, 4, 255, 0, 0}, 4, 4, "delta section declares a width above 64 bits"},
      {{4, 0, 0, 0, 4, 2, 0, 0, 10, 0, 0},
       4,
       4,
       "delta section is too short to hold its first value"},
      {{4, 0, 0, 0, 4, 2, 0, 0, 10, 0, 0, 0},
       4,
       4,
       "bit-packed body is shorter than its declared count and width"},
      // Item widths that are never delta-coded, matching a column of that width.
      {{4, 0, 0, 0, 1, 0, 0, 0, 1},
       4,
       1,
       "delta section declares 1-byte items; only 4- and 8-byte items are delta-coded"},
      {{4, 0, 0, 0, 2, 0, 0, 0, 1, 0},
       4,
       2,
       "delta section declares 2-byte items; only 4- and 8-byte items are delta-coded"},
      {std::vector<uint8_t>{2, 0, 0, 0, 16, 0,  0,  0,  1,  2,  3,  4,
                            5, 6, 7, 8, 9,  10, 11, 12, 13, 14, 15, 16},
       2, 16, "delta section declares 16-byte items; only 4- and 8-byte items are delta-coded"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> decoded;
    Status status = decode(c.section, c.count, c.item_width, decoded);
    EXPECT_EQ(status.code, Malformed) << c.message;
    EXPECT_EQ(status.message, c.message);
    // For item widths the codec never takes, the destination must stay all 0xCD.
    if (std::string(c.message).find("only 4- and 8-byte") != std::string::npos) {
      EXPECT_EQ(decoded, std::vector<uint8_t>(c.count * c.item_width, 0xCD))
          << "destination written";
    }
  }
}

// Width 64 is the highest accepted; each delta then fills a whole 8-byte word.
TEST(DeltaDecode, Width64IsAccepted) {
  const auto values = values_with_width(5, 8, 64, 3);
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(decode(reference_section(values, 8, 64), 5, 8, decoded).ok());
  EXPECT_EQ(decoded, as_bytes(values, 8));
}

// A count of 0 needs only the header: no first value, and the declared width 64 requires no body.
TEST(DeltaDecode, ZeroValuesDecodeToNothing) {
  const std::vector<uint8_t> section = {0, 0, 0, 0, 8, 64, 0, 0};
  std::vector<uint8_t> decoded;
  EXPECT_TRUE(decode(section, 0, 8, decoded).ok());
}

// 20000 random sections may only be accepted or refused with Malformed; any other status code
// fails.
TEST(DeltaDecode, RandomAndTruncatedSectionsStayInBounds) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t count = rng() % 150;
    // Item widths include 1, 2 and 16, which are never delta-coded.
    const size_t item_width = (size_t[]){1, 2, 4, 8, 16}[rng() % 5];
    std::vector<uint8_t> section(rng() % 400);
    for (auto& b : section) b = static_cast<uint8_t>(rng());
    // Seven rounds in eight, when there are at least 6 bytes, the header's count matches, its item
    // width matches half the time, and the bit width ranges over 0 to 69, so decoding often gets
    // past the first checks.
    if (section.size() >= 6 && rng() % 8 != 0) {
      for (int i = 0; i < 4; ++i) section[i] = static_cast<uint8_t>(count >> (8 * i));
      section[4] = static_cast<uint8_t>(rng() % 2 ? item_width : rng() % 20);
      section[5] = static_cast<uint8_t>(rng() % 70);
    }
    std::vector<uint8_t> decoded;
    Status status = decode(section, count, item_width, decoded);
    ASSERT_TRUE(status.ok() || status.code == Malformed);
  }
}

}  // namespace
}  // namespace korvo
