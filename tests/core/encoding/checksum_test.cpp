#include "core/encoding/checksum.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding/checksum_kernels.h"
#include "support/kernel_levels.h"

namespace korvo {
namespace {

using testing::runnable_kernels;

TEST(Checksum, EmptyInputHasTheRecordedValueAndIsNotRead) {
  EXPECT_EQ(checksum_xxh3_64(nullptr, 0), 0x2D06800538D394C2ULL);
  EXPECT_EQ(kEmptyChecksum, 0x2D06800538D394C2ULL);
}

TEST(Checksum, IsXxh3WithSeedZero) {
  const std::string text = "korvo section bytes";
  EXPECT_EQ(checksum_xxh3_64(text.data(), text.size()),
            XXH3_64bits_withSeed(text.data(), text.size(), 0));
  // Covers exactly the given bytes: one byte fewer changes the value.
  EXPECT_NE(checksum_xxh3_64(text.data(), text.size() - 1),
            checksum_xxh3_64(text.data(), text.size()));
}

// Lengths around every size class of XXH3 (1-16, 17-128, 129-240, stripes,
// blocks) and the copy pieces, at odd alignments.
std::vector<size_t> awkward_lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 260; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4095u, 65535u, 65536u, 65537u, 200000u, 1u << 20})
    lengths.push_back(n);
  return lengths;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint64_t x = 88172645463325252ull;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

TEST(Checksum, EveryKernelEqualsTheSharedLibrary) {
  const std::vector<uint8_t> bytes = pattern((1u << 20) + 8);
  for (const auto& [level, kernel] : runnable_kernels(checksum_kernels_at)) {
    for (size_t length : awkward_lengths()) {
      for (size_t shift : {0u, 3u}) {
        const uint8_t* data = bytes.data() + shift;
        EXPECT_EQ(kernel->one_shot(data, length), XXH3_64bits(data, length)) << length;
      }
    }
  }
  EXPECT_EQ(checksum_xxh3_64(bytes.data(), bytes.size()), XXH3_64bits(bytes.data(), bytes.size()));
}

TEST(Checksum, StreamAndFusedCopyEqualTheOneShotValue) {
  const std::vector<uint8_t> bytes = pattern((1u << 20) + 8);
  for (size_t length : awkward_lengths()) {
    const uint8_t* data = bytes.data() + 1;
    const uint64_t expected = XXH3_64bits(data, length);
    ChecksumStream stream;
    for (size_t done = 0; done < length; done += 1000)
      stream.update(data + done, std::min<size_t>(1000, length - done));
    EXPECT_EQ(stream.digest(), expected) << length;
    std::vector<uint8_t> copy(length + 1);
    EXPECT_EQ(copy_and_checksum_xxh3_64(copy.data() + 1, data, length), expected) << length;
    EXPECT_TRUE(std::equal(copy.begin() + 1, copy.end(), data)) << length;
  }
  EXPECT_EQ(ChecksumStream().digest(), kEmptyChecksum);
  EXPECT_EQ(copy_and_checksum_xxh3_64(nullptr, nullptr, 0), kEmptyChecksum);
}

// What an inspector of a copy was handed: the bytes back to back, and how
// many pieces but the last were not a whole number of inspected pieces.
struct PiecesSeen {
  std::vector<uint8_t> bytes;
  size_t uneven_pieces = 0;
  bool last_was_uneven = false;
};

void note_piece(const uint8_t* piece, size_t length, void* context) {
  auto* seen = static_cast<PiecesSeen*>(context);
  if (seen->last_was_uneven) ++seen->uneven_pieces;
  seen->last_was_uneven = length % kInspectedPiece != 0;
  seen->bytes.insert(seen->bytes.end(), piece, piece + length);
}

// The fused copy of every kernel, on both sides of the size from which it
// streams its stores, at destination offsets inside a cache line and source
// offsets of their own: the copy is exact, nothing around it is written, and
// the digest is the checksum of the bytes.
TEST(Checksum, FusedCopyOfEveryKernelAroundTheStreamingSize) {
  struct Case {
    size_t length;
    size_t destination_shift;
    size_t source_shift;
  };
  const size_t at = kStreamingCopyBytes;
  const Case cases[] = {
      {kChecksumPiece + 1, 0, 0},
      {at - 1, 0, 0},
      {at - 1, 7, 3},
      {at, 0, 0},
      {at, 1, 0},
      {at, 63, 5},
      {at + 1, 32, 0},
      {at + 63, 33, 1},
      {at + 64, 0, 63},
      {at + 100000, 17, 2},
      {2 * at + 4097, 62, 9},
  };
  const std::vector<uint8_t> bytes = pattern(2 * at + 4097 + 64);
  constexpr size_t kGuard = 64;
  constexpr uint8_t kUntouched = 0xEE;
  for (const auto& [level, kernel] : runnable_kernels(checksum_kernels_at)) {
    for (const Case& c : cases) {
      const uint8_t* source = bytes.data() + c.source_shift;
      // A 64-byte-aligned start, then the shift, so the offset within a
      // cache line is the one the case names.
      std::vector<uint8_t> room(c.length + 3 * kGuard, kUntouched);
      uint8_t* line = room.data() + (kGuard - reinterpret_cast<uintptr_t>(room.data()) % kGuard);
      uint8_t* destination = line + c.destination_shift;
      const uint64_t digest = kernel->copy_one_pass(destination, source, c.length);
      EXPECT_EQ(digest, checksum_xxh3_64(source, c.length))
          << c.length << " +" << c.destination_shift;
      EXPECT_TRUE(std::equal(destination, destination + c.length, source))
          << c.length << " +" << c.destination_shift;
      EXPECT_TRUE(std::all_of(room.data(), destination, [](uint8_t b) { return b == kUntouched; }))
          << c.length;
      EXPECT_TRUE(std::all_of(destination + c.length, room.data() + room.size(), [](uint8_t b) {
        return b == kUntouched;
      })) << c.length;
      // The inspected copy: the same digest and bytes, and the inspector is
      // handed every byte once, in order, in whole inspected pieces.
      std::fill(room.begin(), room.end(), kUntouched);
      PiecesSeen seen;
      const uint64_t inspected_digest =
          kernel->copy_inspect_one_pass(destination, source, c.length, note_piece, &seen);
      EXPECT_EQ(inspected_digest, digest) << c.length;
      EXPECT_TRUE(std::equal(destination, destination + c.length, source)) << c.length;
      EXPECT_EQ(seen.bytes, std::vector<uint8_t>(source, source + c.length)) << c.length;
      EXPECT_EQ(seen.uneven_pieces, 0u) << c.length;
    }
  }
}

}  // namespace
}  // namespace korvo
