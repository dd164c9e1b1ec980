// The growing file image: appends keep every byte across growth, room is
// writable before it is committed, and a plugged-in storage is asked for
// what the buffer needs.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override {
    EXPECT_LE(kept, needed);
    EXPECT_GE(suggested, needed);
    if (fail_next) {
      fail_next = false;
      throw std::bad_alloc();
    }
    requests.push_back(needed);
    if (needed > bytes.size()) bytes.resize(needed);
    return ImageBlock{bytes.data(), bytes.size()};
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> requests;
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

// Appends that reserve their room first ask their pages onto huge pages,
// which splits the block's mapping; growing the block past them still keeps
// every byte.
TEST(ImageBuffer, ReservedAppendsKeepEveryByteAcrossGrowth) {
  const size_t lengths[] = {100, size_t{3} << 20, 5000, size_t{5} << 20, size_t{2} << 20, 1};
  ImageBuffer image;
  std::vector<uint8_t> expected;
  uint8_t seed = 7;
  for (size_t length : lengths) {
    const std::vector<uint8_t> piece = pattern(length, seed++);
    image.reserve_room(piece.size());
    image.append(piece.data(), piece.size());
    expected.insert(expected.end(), piece.begin(), piece.end());
    ASSERT_EQ(image.size(), expected.size());
  }
  EXPECT_TRUE(contents(image) == expected);
}

// The resident bytes of the pages over [begin, begin + length); SIZE_MAX
// when the system cannot tell.
size_t resident_bytes(const uint8_t* begin, size_t length) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(begin) + length;
  std::vector<unsigned char> pages((end - first + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char state : pages) resident += (state & 1) * page;
  return resident;
}

// A large image guessed far above what it then holds (a compressed file)
// is not mapped a huge page at a time where its appends are small: the huge
// page its last bytes land on would be resident whole, up to 2 MiB beyond
// the image. The image ends 4 KiB into a huge page of the block here.
TEST(ImageBuffer, SmallAppendsTouchOnlyThePagesTheyWrite) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  ImageBuffer image;
  image.append("head", 4);
  image.reserve(size_t{64} << 20);
  const uintptr_t start = reinterpret_cast<uintptr_t>(image.data());
  const size_t target = ((start + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage + 4096 - start;
  const std::vector<uint8_t> piece = pattern(64 << 10, 3);
  while (image.size() < target) {
    image.append(piece.data(), std::min(piece.size(), target - image.size()));
  }
  const size_t resident = resident_bytes(image.data(), image.capacity());
  if (resident == SIZE_MAX) GTEST_SKIP() << "mincore is not available";
  EXPECT_LE(resident, target + (size_t{256} << 10));
}

// A small image settled at its end keeps only the small pages its bytes
// reach: the huge page its last large append ended in (4 KiB into it here),
// mapped whole as the image grew, goes back, and the bytes before and after
// keep their place.
TEST(ImageBuffer, ASettledSmallImageKeepsOnlyThePagesItsBytesReach) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  ImageBuffer image;
  const std::vector<uint8_t> head = pattern(5000, 1);
  image.append(head.data(), head.size());
  image.reserve(size_t{64} << 20);
  const uintptr_t start = reinterpret_cast<uintptr_t>(image.data());
  const size_t target = ((start + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage + 4096 - start;
  const std::vector<uint8_t> piece = pattern(target - image.size(), 2);
  image.reserve_room(piece.size());
  image.append(piece.data(), piece.size());
  const std::vector<uint8_t> tail = pattern(100, 3);
  image.append(tail.data(), tail.size());
  settle_image_end(ImageBlock{image.data(), image.capacity()}, image.size());

  std::vector<uint8_t> expected = head;
  expected.insert(expected.end(), piece.begin(), piece.end());
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(contents(image) == expected);
  const size_t resident = resident_bytes(image.data(), image.capacity());
  if (resident == SIZE_MAX) GTEST_SKIP() << "mincore is not available";
  EXPECT_LE(resident, image.size() + (size_t{256} << 10));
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
  ASSERT_EQ(storage.requests.size(), 2u);
  EXPECT_EQ(storage.requests[0], 10u);
  EXPECT_EQ(storage.requests[1], 5010u);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(std::vector<uint8_t>(storage.bytes.begin(), storage.bytes.begin() + 5010) ==
              expected);
}

// A storage whose growth fails keeps its block, and the buffer keeps
// writing into it: whichever call asked for the room, the image is whole
// afterwards, the room it had is still writable, and the buffer goes on
// where it was once the storage can grow again.
TEST(ImageBuffer, FailedGrowthKeepsTheImage) {
  struct Case {
    const char* name;
    void (*grow)(ImageBuffer& image, const std::vector<uint8_t>& bytes);
  };
  const Case cases[] = {
      {"append",
       [](ImageBuffer& image, const std::vector<uint8_t>& bytes) {
         image.append(bytes.data(), bytes.size());
       }},
      {"room", [](ImageBuffer& image, const std::vector<uint8_t>&) { image.room(1000); }},
      {"reserve", [](ImageBuffer& image, const std::vector<uint8_t>&) { image.reserve(5000); }},
  };
  for (const Case& c : cases) {
    RecordingStorage storage;
    ImageBuffer image(storage);
    const std::vector<uint8_t> bytes = pattern(100, 3);
    image.append(bytes.data(), bytes.size());
    const uint8_t* data = image.data();
    const size_t capacity = image.capacity();
    storage.fail_next = true;
    EXPECT_THROW(c.grow(image, bytes), std::bad_alloc) << c.name;
    EXPECT_EQ(image.data(), data) << c.name;
    EXPECT_EQ(image.capacity(), capacity) << c.name;
    EXPECT_TRUE(contents(image) == bytes) << c.name;
    image.append(bytes.data(), 1);
    EXPECT_EQ(image.size(), 101u) << c.name;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.data())) << c.name;
  }
}

// The default storage takes the same rule from realloc: a request it cannot
// meet throws, and the image it had is still there and still grows.
TEST(ImageBuffer, DefaultStorageKeepsTheImageWhenItCannotGrow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a request it cannot meet";
#endif
  ImageBuffer image;
  const std::vector<uint8_t> bytes = pattern(size_t{3} << 20, 9);
  image.append(bytes.data(), bytes.size());
  const uint8_t* data = image.data();
  EXPECT_THROW(image.room(SIZE_MAX - image.size()), std::bad_alloc);
  EXPECT_EQ(image.data(), data);
  EXPECT_TRUE(contents(image) == bytes);
  image.append(bytes.data(), 10);
  EXPECT_EQ(image.size(), bytes.size() + 10);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.data()));
}

}  // namespace
}  // namespace korvo
