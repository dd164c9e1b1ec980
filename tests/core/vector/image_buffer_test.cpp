// The growing file image: appends keep every byte across growth, room is
// writable before it is committed, and a plugged-in storage is asked for
// what the buffer needs.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "korvo/image_buffer.h"

namespace korvo {
namespace {

// Storage in a vector that grants exactly what is needed and records every
// request, so each room past the end grows it.
class RecordingStorage final : public ImageStorage {
 public:
  ImageBlock current() override { return ImageBlock{bytes.data(), bytes.size()}; }
  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override {
    EXPECT_LE(kept, needed);
    EXPECT_GE(suggested, needed);
    if (fail_next) {
      fail_next = false;
      throw std::bad_alloc();
    }
    requests.push_back(needed);
    if (needed > bytes.size()) bytes.resize(needed);
    return current();
  }
  ImageBlock settle(size_t size, ImageBlock) override {
    settled.push_back(size);
    return current();
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> requests;
  std::vector<size_t> settled;
  bool fail_next = false;
};

std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 12));
  return bytes;
}

std::vector<uint8_t> contents(const ImageBuffer& image) {
  return std::vector<uint8_t>(image.data(), image.data() + image.size());
}

// Appends of many sizes, small ones and ones past the page cache's smallest
// block and past a first huge page, keep every earlier byte in place.
TEST(ImageBuffer, GrowthKeepsEveryByte) {
  const size_t lengths[] = {1, 15, 4096, 70000, size_t{3} << 20, 7, size_t{9} << 20, 0, 100};
  ImageBuffer image;
  std::vector<uint8_t> expected;
  uint8_t seed = 1;
  for (size_t length : lengths) {
    const std::vector<uint8_t> piece = pattern(length, seed++);
    image.append(piece.data(), piece.size());
    expected.insert(expected.end(), piece.begin(), piece.end());
    ASSERT_EQ(image.size(), expected.size());
    ASSERT_GE(image.capacity(), image.size());
  }
  EXPECT_TRUE(contents(image) == expected);
}

// Room is written in place and only committed bytes count; a room larger
// than what is then committed (a codec's bound) leaves the rest outside the
// image, and the next append starts right after the committed bytes.
TEST(ImageBuffer, RoomCountsOnlyCommittedBytes) {
  ImageBuffer image;
  uint8_t* room = image.room(1000);
  EXPECT_EQ(image.size(), 0u);
  std::memset(room, 0xAB, 1000);
  image.commit(10);
  const uint8_t tail[3] = {1, 2, 3};
  image.append(tail, sizeof tail);
  std::vector<uint8_t> expected(10, 0xAB);
  expected.insert(expected.end(), tail, tail + 3);
  EXPECT_TRUE(contents(image) == expected);
}

TEST(ImageBuffer, ClearKeepsTheStorage) {
  ImageBuffer image;
  const std::vector<uint8_t> bytes = pattern(size_t{2} << 20, 5);
  image.append(bytes.data(), bytes.size());
  const size_t capacity = image.capacity();
  const uint8_t* data = image.data();
  image.clear();
  EXPECT_EQ(image.size(), 0u);
  image.append(bytes.data(), 100);
  EXPECT_EQ(image.capacity(), capacity);
  EXPECT_EQ(image.data(), data);
}

TEST(ImageBuffer, PluggedStorageIsAskedForWhatIsNeeded) {
  RecordingStorage storage;
  ImageBuffer image(storage);
  const std::vector<uint8_t> first = pattern(10, 1);
  const std::vector<uint8_t> second = pattern(5000, 2);
  image.append(first.data(), first.size());
  image.append(second.data(), second.size());
  image.settle();
  ASSERT_EQ(storage.requests.size(), 2u);
  EXPECT_EQ(storage.requests[0], 10u);
  EXPECT_EQ(storage.requests[1], 5010u);
  EXPECT_EQ(storage.settled, std::vector<size_t>{5010});
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(std::vector<uint8_t>(storage.bytes.begin(), storage.bytes.begin() + 5010) ==
              expected);
}

// A storage that cannot grow leaves the image as it was.
TEST(ImageBuffer, FailedGrowthKeepsTheImage) {
  RecordingStorage storage;
  ImageBuffer image(storage);
  const std::vector<uint8_t> bytes = pattern(100, 3);
  image.append(bytes.data(), bytes.size());
  storage.fail_next = true;
  EXPECT_THROW(image.append(bytes.data(), bytes.size()), std::bad_alloc);
  EXPECT_TRUE(contents(image) == bytes);
  image.append(bytes.data(), 1);
  EXPECT_EQ(image.size(), 101u);
}

}  // namespace
}  // namespace korvo
