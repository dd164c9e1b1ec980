/*
 * Tests the bit-packed code section against a plain bit-by-bit reference packer. A section is a
 * little-endian 32-bit count, a width byte and three gap bytes, followed by every code at that
 * width, least significant bit first. The tests check the exact bytes of the encoder's output, the
 * rule that packing happens only when it is smaller than four bytes per code, and round trips at
 * every width from 0 to 32. They also check that every malformed header or short body gives a
 * Malformed status with a fixed message.
 */
#include "core/encoding/bitpack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/encoding/bit_reference.h"

namespace korvo {
namespace {

using testing_reference::low_bits;
using testing_reference::pack_bits;
using testing_reference::put_u32;

// A whole section as the reference packer lays it out.
std::vector<uint8_t> reference_section(const std::vector<uint32_t>& codes, unsigned width) {
  // Builds the header by hand and writes no body at width 0, so an all-zero column is exactly the
  // 8-byte header.
  std::vector<uint8_t> section;
  put_u32(section, static_cast<uint32_t>(codes.size()));
  section.insert(section.end(), {static_cast<uint8_t>(width), 0, 0, 0});
  if (width > 0) pack_bits(std::vector<uint64_t>(codes.begin(), codes.end()), width, section);
  return section;
}

// low_bits keeps the low `width` bits of each draw, so width 0 gives all zeros and width 32 the
// full 32 bits.
std::vector<uint32_t> random_codes(size_t count, unsigned width, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint32_t> codes(count);
  for (auto& c : codes) c = static_cast<uint32_t>(low_bits(rng(), width));
  // The top code of the width, so the width is really needed.
  if (count > 0 && width > 0)
    codes[count / 2] = static_cast<uint32_t>(low_bits(~uint64_t{0}, width));
  // The seed is a parameter, so every (width, count) pair gets its own repeatable codes.
  return codes;
}

Status decode(const std::vector<uint8_t>& section, uint32_t count, std::vector<uint32_t>& codes) {
  // Prefills every slot with one nonzero pattern, so a slot the decoder never writes shows up as a
  // mismatch rather than as a zero that happens to match.
  codes.assign(count, 0xDEADBEEF);
  return bitpack_decode_codes(section.data(), section.size(), count, codes.data());
}

TEST(BitsRequired, CountsSignificantBits) {
  EXPECT_EQ(bits_required(0), 0u);
  EXPECT_EQ(bits_required(1), 1u);
  EXPECT_EQ(bits_required(255), 8u);
  EXPECT_EQ(bits_required(256), 9u);
  EXPECT_EQ(bits_required(~uint64_t{0}), 64u);
}

// Cardinality 4 needs width 2. Codes 1,2,3,0,1 set bits 0, 3, 4, 5 and 8, so body byte 0 is
// 1+8+16+32 = 0x39 and byte 1 is 0x01.
TEST(Bitpack, PacksFiveCodesAtWidthTwo) {
  const std::vector<uint32_t> codes = {1, 2, 3, 0, 1};
  std::vector<uint8_t> section;
  ASSERT_TRUE(bitpack_encode_codes(codes.data(), 5, 4, section));
  EXPECT_EQ(section, (std::vector<uint8_t>{0x05, 0, 0, 0, 0x02, 0, 0, 0, 0x39, 0x01}));
  std::vector<uint32_t> decoded;
  ASSERT_TRUE(decode(section, 5, decoded).ok());
  EXPECT_EQ(decoded, codes);
}

// Cardinality 1 means width 0, so the section would be 8 header bytes against 2×4 = 8 raw bytes.
// That is not smaller, so the encoder declines and leaves the existing output byte untouched.
TEST(Bitpack, TwoCodesAreNeverPacked) {
  const std::vector<uint32_t> codes = {0, 0};
  std::vector<uint8_t> output = {7};
  EXPECT_FALSE(bitpack_encode_codes(codes.data(), 2, 1, output));
  EXPECT_EQ(output, std::vector<uint8_t>{7});
}

// Three codes at width 0 take 8 bytes against 12 raw bytes, so they are packed.
TEST(Bitpack, WidthZeroIsAHeaderAlone) {
  const std::vector<uint32_t> codes = {0, 0, 0};
  std::vector<uint8_t> section;
  ASSERT_TRUE(bitpack_encode_codes(codes.data(), 3, 1, section));
  EXPECT_EQ(section, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint32_t> decoded;
  ASSERT_TRUE(decode(section, 3, decoded).ok());
  EXPECT_EQ(decoded, (std::vector<uint32_t>{0, 0, 0}));
  // Cardinality 0 (no codes to tell apart) packs at width 0 too.
  ASSERT_TRUE(bitpack_encode_codes(codes.data(), 3, 0, section));
  // Offset 4 is the width byte.
  EXPECT_EQ(section[4], 0);
}

// At width 32 the body alone equals four bytes per code, so the 8-byte header can never make the
// section smaller.
TEST(Bitpack, Width32IsNeverPacked) {
  const auto codes = random_codes(100, 32, 1);
  std::vector<uint8_t> output;
  EXPECT_FALSE(bitpack_encode_codes(codes.data(), 100, 0xFFFFFFFF, output));
  EXPECT_TRUE(output.empty());
}

// Counts around the eight-value groups and the end of the word-load region.
const uint32_t kCounts[] = {3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 64, 65, 100, 1000, 4099};

class BitpackWidth : public ::testing::TestWithParam<unsigned> {};

// Widths 0 to 31 use cardinality 2^width. 2^32 does not fit in uint32_t, so width 32 uses
// 0xFFFFFFFF, which still needs 32 bits.
TEST_P(BitpackWidth, EncoderMatchesTheReferenceAndRoundTrips) {
  const unsigned width = GetParam();
  for (uint32_t count : kCounts) {
    const auto codes = random_codes(count, width, width * 7919 + count);
    const uint32_t cardinality =
        width == 32 ? 0xFFFFFFFF : static_cast<uint32_t>(uint64_t{1} << width);
    std::vector<uint8_t> section;
    const bool packed = bitpack_encode_codes(codes.data(), count, cardinality, section);
    const auto reference = reference_section(codes, width);
    // The packing rule, e.g. width 1 with 3 codes gives 8+1 = 9 < 12 bytes and is packed, while
    // width 31 with 3 codes gives 8+12 = 20 bytes and is not.
    ASSERT_EQ(packed, reference.size() < uint64_t{count} * 4)
        << "width " << width << " count " << count;
    if (packed) {
      ASSERT_EQ(section, reference) << "width " << width << " count " << count;
    }

    // The decoder reads every width, packed or not, from an exactly sized buffer.
    std::vector<uint32_t> decoded;
    // Decodes the reference section, not the encoder's output, so widths the encoder declines
    // still exercise the decoder.
    Status status = decode(reference, count, decoded);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(decoded, codes) << "width " << width << " count " << count;
  }
}

// Fills the three header gap bytes and 13 trailing bytes with ones. This shows the decoder ignores
// the gap and masks off bits past the last code.
TEST_P(BitpackWidth, BytesAfterTheBodyAndInTheHeaderGapAreIgnored) {
  const unsigned width = GetParam();
  const auto codes = random_codes(77, width, width);
  auto section = reference_section(codes, width);
  section[5] = section[6] = section[7] = 0xFF;
  section.insert(section.end(), 13, 0xFF);
  std::vector<uint32_t> decoded;
  ASSERT_TRUE(decode(section, 77, decoded).ok());
  EXPECT_EQ(decoded, codes);
}

// Every cut from the full 8-byte header up to one byte short of the body must fail with the same
// message.
TEST_P(BitpackWidth, EveryShortBodyIsRefused) {
  const unsigned width = GetParam();
  if (width == 0) return;  // no body to cut
  const auto codes = random_codes(70, width, width + 1);
  const auto section = reference_section(codes, width);
  for (size_t keep = 8; keep < section.size(); ++keep) {
    const std::vector<uint8_t> cut(section.begin(), section.begin() + keep);
    std::vector<uint32_t> decoded;
    Status status = decode(cut, 70, decoded);
    ASSERT_EQ(status.code, Malformed);
    ASSERT_EQ(status.message, "bit-packed body is shorter than its declared count and width");
  }
}

// Range is half-open, so this covers widths 0 to 32.
INSTANTIATE_TEST_SUITE_P(Widths, BitpackWidth, ::testing::Range(0u, 33u));

// Ten codes at width 2 make a 20-bit body, so `ten` is 8 + 3 bytes. `wide` is the same section
// with its width byte set to 33.
TEST(BitpackDecode, Refusals) {
  const std::vector<uint32_t> codes = {1, 2, 3, 0, 1, 2, 3, 0, 1, 2};
  auto ten = reference_section(codes, 2);
  auto wide = ten;
  wide[4] = 33;
  struct Case {
    std::vector<uint8_t> section;
    uint32_t count;
    const char* message;
  };
  const Case cases[] = {
      {{}, 0, "bit-packed section is too short for its header"},
      {{10, 0, 0, 0, 2, 0, 0}, 10, "bit-packed section is too short for its header"},
      // The count is compared before the width is looked at.
      {wide, 11, "bit-packed section holds 10 values but the column declares 11"},
      {ten, 11, "bit-packed section holds 10 values but the column declares 11"},
      {wide, 10, "bit-packed selection declares a width above 32 bits"},
      {{10, 0, 0, 0, 2, 0, 0, 0, 0x39},
       10,
       "bit-packed body is shorter than its declared count and width"},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> decoded;
    Status status = decode(c.section, c.count, decoded);
    EXPECT_EQ(status.code, Malformed) << c.message;
    EXPECT_EQ(status.message, c.message);
  }
}

// 0xFFFFFFFF codes × 32 bits is 137,438,953,440 bits, past the 32-bit range. The single-slot
// destination shows the header is refused before any code is written.
TEST(BitpackDecode, LargestCountAndWidthNeedNoOverflowingSizes) {
  // 2^32 - 1 codes at width 32 claim a 16 GiB body: refused from the header,
  // with no allocation or write.
  std::vector<uint8_t> section = {0xFF, 0xFF, 0xFF, 0xFF, 32, 0, 0, 0, 1, 2, 3};
  uint32_t untouched = 0x12345678;
  Status status = bitpack_decode_codes(section.data(), section.size(), 0xFFFFFFFF, &untouched);
  EXPECT_EQ(status.message, "bit-packed body is shorter than its declared count and width");
  EXPECT_EQ(untouched, 0x12345678u);
}

// Sections of 0–299 random bytes. When one holds a header, its count matches and its width byte
// ranges over 0–39, so both valid widths and widths above 32 reach the decoder. Only Ok or
// Malformed is accepted.
TEST(BitpackDecode, RandomAndTruncatedSectionsStayInBounds) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t count = rng() % 200;
    std::vector<uint8_t> section(rng() % 300);
    for (auto& b : section) b = static_cast<uint8_t>(rng());
    if (section.size() >= 5) {
      // Mostly plausible headers, so the body paths run too.
      for (int i = 0; i < 4; ++i) section[i] = static_cast<uint8_t>(count >> (8 * i));
      section[4] = static_cast<uint8_t>(rng() % 40);
    }
    std::vector<uint32_t> decoded;
    Status status = decode(section, count, decoded);
    ASSERT_TRUE(status.ok() || status.code == Malformed);
  }
}

}  // namespace
}  // namespace korvo
