/*
 * Tests the zstd and lz4 section codecs. Frames and blocks are built with the libraries' own
 * compressors through support helpers, including hand-made zstd frames whose headers record chosen
 * sizes and block layouts. Encoders must decline empty, incompressible or oversized input by
 * returning a zero capacity or a zero length. Decoders must fill a destination of exactly the
 * declared plain size or return Malformed with a fixed message. zstd_check_recorded_size is the
 * check run before a destination is sized. zstd_decode_bounded grows its output only as far as the
 * frames prove, and the tests compare both decode paths against the same refusals.
 */
#include "core/encoding/codecs.h"

#include <gtest/gtest.h>

#include <lz4.h>
#include <zstd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/encoding/section_encoders.h"
#include "support/section_compression.h"
#include "support/zstd_frames.h"

namespace korvo {
namespace {

using testing::BlockType;
using testing::frame_of_blocks;
using testing::frame_recording;
using testing::joined;
using testing::lz4_compress;
using testing::sized_zstd_frame;
using testing::unsized_frame_of_blocks;
using testing::unsized_zstd_frame;
using testing::zstd_compress;

// Each value repeats for 16 bytes and cycles through 7 values (bytes 0–15 are 0, 16–31 are 1, …,
// 112 back to 0), so both codecs shrink it.
std::vector<uint8_t> compressible(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i / 16) % 7);
  return bytes;
}

// Seeded, so each call repeats its bytes. The low byte of each Mersenne Twister draw leaves
// nothing the codecs can shrink.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Covers fast and maximal levels. The frame must be smaller than the input and record the content
// size in its header, which zstd_decode relies on when it decodes into an exact destination.
TEST(ZstdCodec, RoundTripsAtSeveralLevels) {
  const auto plain = compressible(100000);
  for (int level : {1, 3, 19, 22}) {
    std::vector<uint8_t> frame;
    ASSERT_TRUE(zstd_compress(plain.data(), plain.size(), level, frame)) << level;
    ASSERT_LT(frame.size(), plain.size());
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), plain.size());
    std::vector<uint8_t> decoded(plain.size());
    Status status = zstd_decode(frame.data(), frame.size(), decoded.size(), decoded.data());
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(decoded, plain);
  }
}

// An lz4 block carries no size, so the decoder is told the plain length.
TEST(Lz4Codec, RoundTrips) {
  const auto plain = compressible(100000);
  std::vector<uint8_t> block;
  ASSERT_TRUE(lz4_compress(plain.data(), plain.size(), block));
  ASSERT_LT(block.size(), plain.size());
  std::vector<uint8_t> decoded(plain.size());
  Status status = lz4_decode(block.data(), block.size(), decoded.size(), decoded.data());
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(decoded, plain);
}

// An empty input needs no destination: both encoders decline it by their
// capacity alone, before any byte is read.
TEST(SectionEncoders, EmptyInputIsDeclined) {
  EXPECT_EQ(zstd_encode_capacity(0), 0u);
  EXPECT_EQ(lz4_encode_capacity(0), 0u);
}

// The destinations are non-empty, so a zero return here means the data was declined, not that
// there was no room.
TEST(SectionEncoders, IncompressibleInputIsDeclined) {
  const auto plain = random_bytes(16 * 1024, 7);
  std::vector<uint8_t> destination(zstd_encode_capacity(plain.size()));
  ASSERT_FALSE(destination.empty());
  EXPECT_EQ(zstd_encode_into(plain.data(), plain.size(), 3, destination.data(), destination.size()),
            0u);
  destination.assign(lz4_encode_capacity(plain.size()), 0);
  ASSERT_FALSE(destination.empty());
  EXPECT_EQ(lz4_encode_into(plain.data(), plain.size(), destination.data(), destination.size()),
            0u);
}

// The size alone refuses an input past the largest LZ4 block: no
// destination is asked for and the source is never read.
TEST(Lz4Codec, InputPastTheBlockLimitIsDeclinedWithoutReadingIt) {
  // At exactly the limit the capacity exceeds the input, leaving room for lz4's worst-case growth.
  EXPECT_EQ(lz4_encode_capacity(kLz4MaxInputSize + 1), 0u);
  EXPECT_GT(lz4_encode_capacity(kLz4MaxInputSize), kLz4MaxInputSize);
}

// One refusal case, shared by the zstd and lz4 decoders.
struct DecodeRefusal {
  const char* name;
  std::vector<uint8_t> stored;
  // Lets a case claim far more stored bytes than the vector holds; only cases refused on the size
  // alone use this.
  size_t stored_length;  // passed instead of stored.size() when not 0
  size_t plain_length;
  std::string message;
};

// The 1 MiB cap serves only the 2^31 plain-byte case, whose destination of one byte is never
// written.
void expect_refusal(Status (*decode)(const void*, size_t, size_t, void*), const DecodeRefusal& c) {
  // The destination is only as large as the plain length claims (capped for the
  // cases whose claimed length is refused before anything is written).
  std::vector<uint8_t> destination(c.plain_length > (1u << 20) ? 1 : c.plain_length);
  const size_t stored_length = c.stored_length ? c.stored_length : c.stored.size();
  Status status = decode(c.stored.data(), stored_length, c.plain_length, destination.data());
  EXPECT_EQ(status.code, Malformed) << c.name;
  EXPECT_EQ(status.message, c.message) << c.name;
}

// Each layout decodes both into an exact destination and through the bounded decode. The bounded
// output starts as {9} and must end as the plain bytes alone, so the bounded decode replaces its
// output rather than appending to it.
TEST(ZstdCodec, EveryFrameLayoutThatDecodesToTheDeclaredSizeIsAccepted) {
  const auto plain = compressible(100);
  const std::vector<uint8_t> head(plain.begin(), plain.begin() + 40);
  const std::vector<uint8_t> tail(plain.begin() + 40, plain.end());
  // A skippable frame: its magic, a length of 4 and 4 bytes of payload.
  const std::vector<uint8_t> skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
  const auto large = compressible(1 << 20);
  const std::vector<uint8_t> repeated(300000, 7);  // RLE blocks
  const std::vector<uint8_t> one_byte = {'x'};
  struct Layout {
    const char* name;
    std::vector<uint8_t> stored;
    const std::vector<uint8_t>& plain;
  };
  // Covers layouts the frame header alone cannot size: frames with no recorded size, several
  // frames, a skippable frame, RLE blocks, and a raw block that exactly fills its record.
  const std::vector<Layout> layouts = {
      {"frame without a recorded size", unsized_zstd_frame(plain), plain},
      {"two frames", joined(sized_zstd_frame(head), sized_zstd_frame(tail)), plain},
      {"a sized and an unsized frame", joined(sized_zstd_frame(head), unsized_zstd_frame(tail)),
       plain},
      {"a skippable frame first", joined(skippable, sized_zstd_frame(plain)), plain},
      // Many times the first step of a bounded decode.
      {"large frame without a recorded size", unsized_zstd_frame(large), large},
      // Recorded sizes that the blocks can hold, up to the last byte.
      {"large frame with a recorded size", sized_zstd_frame(large), large},
      {"frame of one repeated byte", sized_zstd_frame(repeated), repeated},
      {"one raw block of the recorded size", frame_recording(1), one_byte},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<uint8_t> destination(l.plain.size());
    Status status =
        zstd_decode(l.stored.data(), l.stored.size(), destination.size(), destination.data());
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(destination, l.plain);
    std::vector<uint8_t> output = {9};
    status = zstd_decode_bounded(l.stored.data(), l.stored.size(), l.plain.size(), output);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(output, l.plain);
  }
}

// Each case must be refused with the same message by both zstd_decode and zstd_decode_bounded.
TEST(ZstdCodec, Refusals) {
  const auto hundred = sized_zstd_frame(compressible(100));
  std::vector<uint8_t> two_frames =
      joined(sized_zstd_frame(compressible(50)), sized_zstd_frame(compressible(50)));
  const auto unsized = unsized_zstd_frame(compressible(100));
  const auto large_unsized =
      unsized_zstd_frame(compressible(500000));  // several steps of a bounded decode

  const std::vector<uint8_t> not_a_frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t scratch[8];
  // The expected text takes zstd's own error name for these bytes, so the test follows the
  // library's wording.
  const std::string not_a_frame_error =
      ZSTD_getErrorName(ZSTD_decompress(scratch, 8, not_a_frame.data(), not_a_frame.size()));

  std::vector<uint8_t> corrupt = hundred;
  // Flips every byte from offset 6 on, keeping the first six bytes.
  for (size_t i = 6; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;

  // The refusal when a frame would write past the declared size, with zstd's error name appended.
  const std::string too_small = "zstd section failed to decode: Destination buffer is too small";
  const std::vector<DecodeRefusal> cases = {
      {"frame larger than declared", hundred, 0, 99, too_small},
      {"frame smaller than declared", hundred, 0, 101,
       "zstd section decodes to 100 bytes but the directory declares 101"},
      {"not a frame", not_a_frame, 0, 8, "zstd section failed to decode: " + not_a_frame_error},
      // No frame at all decodes to nothing.
      {"empty", {}, 0, 8, "zstd section decodes to 0 bytes but the directory declares 8"},
      {"second frame overflows", two_frames, 0, 50, too_small},
      {"unsized frame larger than declared", unsized, 0, 99, too_small},
      {"unsized frame smaller than declared", unsized, 0, 101,
       "zstd section decodes to 100 bytes but the directory declares 101"},
      {"large unsized frame larger than declared", large_unsized, 0, 499999, too_small},
      {"large unsized frame smaller than declared", large_unsized, 0, 500001,
       "zstd section decodes to 500000 bytes but the directory declares 500001"},
      // A header that records more than the frame's blocks can hold is
      // refused before the recorded size is trusted.
      {"frame recording more than its block", frame_recording(1000), 0, 1000,
       "zstd section has a frame that records 1000 content bytes, but its blocks hold at most 1"},
      {"sound frame, then one recording more than its block",
       joined(sized_zstd_frame(compressible(50)), frame_recording(1000)), 0, 1050,
       "zstd section has a frame that records 1000 content bytes, but its blocks hold at most 1"},
  };
  for (const auto& c : cases) {
    expect_refusal(&zstd_decode, c);
    std::vector<uint8_t> output;
    Status status = zstd_decode_bounded(c.stored.data(), c.stored.size(), c.plain_length, output);
    EXPECT_EQ(status.code, Malformed) << c.name;
    EXPECT_EQ(status.message, c.message) << c.name;
  }

  // A damaged body behind an intact header fails inside the decompressor.
  std::vector<uint8_t> destination(100);
  Status status = zstd_decode(corrupt.data(), corrupt.size(), 100, destination.data());
  EXPECT_EQ(status.code, Malformed);
  // Only the prefix is checked, because which library error the flipped bytes raise is up to zstd.
  EXPECT_EQ(status.message.rfind("zstd section ", 0), 0u) << status.message;
}

// None of the sections can fill 1 GiB. After each refusal the output capacity must stay within 1
// MiB, so the declared size never sized the buffer.
TEST(ZstdCodec, BoundedDecodeNeverTakesMoreThanTheFramesProve) {
  // Each section declares 1 GiB; none of them can fill it, and the output
  // must never have been sized from the declaration.
  const size_t declared = size_t{1} << 30;
  const auto unsized = unsized_zstd_frame(compressible(100));
  std::vector<uint8_t> damaged = unsized_zstd_frame(compressible(3000));
  for (size_t i = 6; i < damaged.size(); ++i) damaged[i] ^= 0x5A;
  // Half of a 300,000-byte frame, so the decode ends partway through the frame.
  std::vector<uint8_t> cut = unsized_zstd_frame(compressible(300000));
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"unsized frame", unsized,
       "zstd section decodes to 100 bytes but the directory declares 1073741824"},
      {"damaged unsized frame", damaged, "zstd section failed to decode: "},
      {"cut unsized frame", cut, "zstd section failed to decode: "},
      {"not a frame", std::vector<uint8_t>(64, 7), "zstd section failed to decode: "},
      {"frame recording the declared size", frame_recording(declared),
       "zstd section has a frame that records 1073741824 content bytes, "
       "but its blocks hold at most 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> output;
    Status status = zstd_decode_bounded(c.stored.data(), c.stored.size(), declared, output);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message.rfind(c.message_start, 0), 0u) << status.message;
    EXPECT_LE(output.capacity(), size_t{1} << 20);
  }
}

// A header of a few bytes may record any size in front of a one-byte block:
// the check that callers run before sizing a destination refuses it as a
// malformed section, never as a size to allocate.
TEST(ZstdCodec, RecordedSizeTheBlocksCannotHoldIsRefusedBeforeAnyAllocation) {
  struct Case {
    uint64_t recorded;
    size_t stored_bytes;
  };
  // A 1 GiB record in front of 16 KiB of stored bytes, and a 32 GiB record in front of 512 KiB.
  const Case cases[] = {{uint64_t{1} << 30, 16 << 10}, {uint64_t{32} << 30, 512 << 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    const std::vector<uint8_t> stored = frame_recording(c.recorded, c.stored_bytes);
    // Set true first, so the refusal has to clear it.
    bool recorded = true;
    Status status = zstd_check_recorded_size(stored.data(), stored.size(),
                                             static_cast<size_t>(c.recorded), &recorded);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, "zstd section has a frame that records " +
                                  std::to_string(c.recorded) +
                                  " content bytes, but its blocks hold at most 1");
    EXPECT_FALSE(recorded);
  }
}

// What the check that runs before a destination is sized makes of each kind
// of block: a raw or RLE block yields its Block_Size up to the frame's block
// maximum, past which it is corrupt, and a compressed block too short to be
// decoded yields nothing. A recorded size below the declared one proves
// nothing: it is refused as the decode would refuse it.
TEST(ZstdCodec, TheSizeCheckCountsWhatEachBlockCanYield) {
  // 128 << 10 is 131072.
  constexpr uint32_t kMax = 128 << 10;  // the block maximum of frames of 128 KiB or more
  const std::string more_than_its_blocks = "zstd section has a frame that records ";
  const std::string oversized = "zstd section has a frame with ";
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    size_t declared;
    bool recorded;        // when the check passes
    std::string message;  // when it refuses
  };
  // In the second case the blocks add up to 2 × 131072 + 5 = 262149, the recorded size. In the
  // small-frame case the limit is the frame's recorded 1000 bytes, not 131072. 2^21 − 1 = 2097151
  // is the largest block size tried.
  const std::vector<Case> cases = {
      {"a compressor's RLE blocks", sized_zstd_frame(std::vector<uint8_t>(300000, 7)), 300000, true,
       ""},
      {"RLE blocks up to the block maximum",
       frame_of_blocks(2 * kMax + 5, {{BlockType::Rle, kMax, 2}, {BlockType::Rle, 5}}),
       2 * kMax + 5, true, ""},
      {"a sound frame that records no size", unsized_zstd_frame(compressible(100)), 100, false, ""},
      {"an RLE block short of the recorded size", frame_of_blocks(1000, {{BlockType::Rle, 999}}),
       1000, false, more_than_its_blocks + "1000 content bytes, but its blocks hold at most 999"},
      {"compressed blocks too short to be decoded",
       frame_of_blocks(kMax, {{BlockType::Compressed, 0, 3}, {BlockType::Compressed, 1}}), kMax,
       false, more_than_its_blocks + "131072 content bytes, but its blocks hold at most 0"},
      {"an RLE block past the block maximum",
       frame_of_blocks(kMax + 1, {{BlockType::Rle, kMax + 1}}), kMax + 1, false,
       oversized + "an RLE block of 131073 bytes, but its blocks hold at most 131072 bytes each"},
      {"an RLE block past a small frame's maximum", frame_of_blocks(1000, {{BlockType::Rle, 1001}}),
       1000, false,
       oversized + "an RLE block of 1001 bytes, but its blocks hold at most 1000 bytes each"},
      {"a raw block past the block maximum",
       frame_of_blocks(kMax + 1, {{BlockType::Raw, kMax + 1}}), kMax + 1, false,
       oversized + "a raw block of 131073 bytes, but its blocks hold at most 131072 bytes each"},
      {"an RLE block of the largest Block_Size in a frame that records no size",
       unsized_frame_of_blocks({{BlockType::Rle, (1u << 21) - 1}}), (1u << 21) - 1, false,
       oversized + "an RLE block of 2097151 bytes, but its blocks hold at most 131072 bytes each"},
      {"an oversized block after a frame that records no size",
       joined(unsized_zstd_frame(compressible(100)),
              frame_of_blocks(kMax + 1, {{BlockType::Rle, kMax + 1}})),
       100 + kMax + 1, false,
       oversized + "an RLE block of 131073 bytes, but its blocks hold at most 131072 bytes each"},
      {"a recorded size below the declared one", sized_zstd_frame(compressible(100)), 101, false,
       "zstd section decodes to 100 bytes but the directory declares 101"},
      {"recorded sizes adding up to less than declared",
       joined(sized_zstd_frame(compressible(50)), sized_zstd_frame(compressible(50))), 101, false,
       "zstd section decodes to 100 bytes but the directory declares 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at the opposite of the expected value, so the check must write it.
    bool recorded = !c.recorded;
    const Status status =
        zstd_check_recorded_size(c.stored.data(), c.stored.size(), c.declared, &recorded);
    if (!c.message.empty()) {
      EXPECT_EQ(status.code, Malformed);
      EXPECT_EQ(status.message, c.message);
      EXPECT_FALSE(recorded);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(recorded, c.recorded);
    // A passing check must mean the full decode into the declared size succeeds.
    std::vector<uint8_t> destination(c.declared);
    const Status decoded =
        zstd_decode(c.stored.data(), c.stored.size(), destination.size(), destination.data());
    EXPECT_TRUE(decoded.ok()) << decoded.message;
  }
}

// Every prefix, from empty to one byte short, must fail.
TEST(ZstdCodec, TruncatedFramesAreRefused) {
  const auto plain = compressible(5000);
  const auto frame = sized_zstd_frame(plain);
  for (size_t keep = 0; keep < frame.size(); ++keep) {
    std::vector<uint8_t> cut(frame.begin(), frame.begin() + keep);
    std::vector<uint8_t> destination(plain.size());
    Status status = zstd_decode(cut.data(), cut.size(), plain.size(), destination.data());
    EXPECT_EQ(status.code, Malformed) << keep;
  }
}

TEST(Lz4Codec, Refusals) {
  const auto plain = compressible(1000);
  std::vector<uint8_t> block;
  ASSERT_TRUE(lz4_compress(plain.data(), plain.size(), block));

  // 2^31 is the first size past the 2 GB ceiling. The stored-length case claims 2^31 bytes over a
  // 1000-byte vector, so it is refused on the numbers before any byte is read.
  const std::vector<DecodeRefusal> cases = {
      {"stored past ceiling", block, size_t{1} << 31, 1000,
       "lz4 section declares 2147483648 stored / 1000 plain bytes, "
       "past the codec's 2GB block ceiling"},
      {"plain past ceiling",
       {1},
       0,
       size_t{1} << 31,
       "lz4 section declares 1 stored / 2147483648 plain bytes, "
       "past the codec's 2GB block ceiling"},
      {"zero plain bytes", block, 0, 0, "lz4 section declares zero plain bytes"},
      {"declares more than the block holds", block, 0, 1001,
       "lz4 section decodes to 1000 bytes but the directory declares 1001"},
  };
  for (const auto& c : cases) expect_refusal(&lz4_decode, c);

  // Zero plain bytes is refused whatever the stored bytes are.
  EXPECT_EQ(lz4_decode(nullptr, 0, 0, nullptr).message, "lz4 section declares zero plain bytes");
}

TEST(Lz4Codec, CorruptAndTruncatedBlocksCarryTheCodecsError) {
  const auto plain = compressible(5000);
  std::vector<uint8_t> block;
  ASSERT_TRUE(lz4_compress(plain.data(), plain.size(), block));
  for (size_t keep = 0; keep < block.size(); ++keep) {
    std::vector<uint8_t> cut(block.begin(), block.begin() + keep);
    std::vector<uint8_t> destination(plain.size());
    Status status = lz4_decode(cut.data(), cut.size(), plain.size(), destination.data());
    ASSERT_EQ(status.code, Malformed) << keep;
    // Runs lz4 itself on the same cut. A negative result must appear as the error code, and a
    // short decode as its byte count against the declared 5000.
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(cut.data()),
                                      reinterpret_cast<char*>(destination.data()),
                                      static_cast<int>(cut.size()), static_cast<int>(plain.size()));
    const std::string expected =
        n < 0 ? "lz4 section failed to decode (error " + std::to_string(n) + ")"
              : "lz4 section decodes to " + std::to_string(n) +
                    " bytes but the directory declares 5000";
    EXPECT_EQ(status.message, expected) << keep;
  }
}

TEST(SectionDecoders, RandomInputNeverEscapesTheDestination) {
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    // 0–63 stored bytes against a plain length of 1–256. Both decoders share one destination and
    // may only return Ok or Malformed.
    const auto stored = random_bytes(rng() % 64, rng());
    const size_t plain_length = 1 + rng() % 256;
    std::vector<uint8_t> destination(plain_length);
    Status zstd = zstd_decode(stored.data(), stored.size(), plain_length, destination.data());
    Status lz4 = lz4_decode(stored.data(), stored.size(), plain_length, destination.data());
    EXPECT_TRUE(zstd.ok() || zstd.code == Malformed);
    EXPECT_TRUE(lz4.ok() || lz4.code == Malformed);
  }
}

TEST(SectionDecoders, DamagedFramesNeverEscapeTheDestination) {
  const auto plain = compressible(3000);
  const auto frame = sized_zstd_frame(plain);
  std::vector<uint8_t> block;
  ASSERT_TRUE(lz4_compress(plain.data(), plain.size(), block));
  std::mt19937 rng(17);
  for (int round = 0; round < 2000; ++round) {
    auto damaged_frame = frame;
    auto damaged_block = block;
    for (int flips = 0; flips < 3; ++flips) {
      // XOR with 1–255 always changes the chosen byte. The three flips may land on the same
      // position.
      damaged_frame[rng() % damaged_frame.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      damaged_block[rng() % damaged_block.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    std::vector<uint8_t> destination(plain.size());
    Status zstd =
        zstd_decode(damaged_frame.data(), damaged_frame.size(), plain.size(), destination.data());
    Status lz4 =
        lz4_decode(damaged_block.data(), damaged_block.size(), plain.size(), destination.data());
    EXPECT_TRUE(zstd.ok() || zstd.code == Malformed);
    EXPECT_TRUE(lz4.ok() || lz4.code == Malformed);
  }
}

}  // namespace
}  // namespace korvo
