// The library's large blocks: where each use's blocks come from and go back
// to, which pages a range about to be written asks onto huge pages, and
// pages given back.
#include "core/vector/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/vector/page_cache.h"

namespace korvo {
namespace memory {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

class Memory : public ::testing::Test {
 protected:
  void SetUp() override { page_cache::clear_own(); }
  void TearDown() override { page_cache::clear_own(); }
};

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps;
// empty when there is no such file or mapping.
std::string mapping_flags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0;
    unsigned long long end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return std::string();
}

bool asked_onto_huge_pages(const void* address) {
  return mapping_flags(address).find(" hg") != std::string::npos;
}

// The AnonHugePages of the mapping that holds `address`, in KiB: the memory
// mapped there a huge page at a time.
size_t huge_pages_kib(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0;
    unsigned long long end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return std::stoul(line.substr(14));
    }
  }
  return 0;
}

// A counter of the system's memory events (/proc/vmstat), -1 when unknown.
long vm_event(const std::string& name) {
  std::ifstream vmstat("/proc/vmstat");
  std::string key;
  long value = 0;
  while (vmstat >> key >> value) {
    if (key == name) return value;
  }
  return -1;
}

// Whether the small page that holds `address` is resident.
bool resident(const void* address) {
  const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{kPageBytes - 1};
  unsigned char state = 0;
  if (mincore(reinterpret_cast<void*>(page), kPageBytes, &state) != 0) return true;
  return (state & 1) != 0;
}

// The first huge-page boundary at or after `offset` bytes into `block`.
size_t huge_boundary_after(const uint8_t* block, size_t offset) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(block) + offset;
  const uintptr_t boundary = (at + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  return boundary - reinterpret_cast<uintptr_t>(block);
}

// A fresh vector block, which may come back through the cache, is asked onto
// huge pages before its first touch, so that reusing it later re-dirties its
// lazily freed pages per huge page rather than per small page; an image's
// block asks for its pages as its data arrives instead.
// The blocks are larger than malloc ever takes from its heap, so each is a
// mapping of its own.
TEST_F(Memory, OnlyAFreshVectorBlockIsAskedOntoHugePagesAtOnce) {
  struct Case {
    Use use;
    bool asked;
  };
  for (const Case& c : {Case{Use::kVector, true}, Case{Use::kImage, false}}) {
    auto* block = static_cast<uint8_t*>(allocate(40 * kMiB, c.use));
    ASSERT_NE(block, nullptr);
    if (mapping_flags(block).empty()) {
      std::free(block);
      GTEST_SKIP() << "no /proc/self/smaps";
    }
    EXPECT_EQ(asked_onto_huge_pages(block + 20 * kMiB), c.asked) << static_cast<int>(c.use);
    std::free(block);
  }
}

// Only vector memory waits in the cache: an image's block goes back to free
// when released and never takes a cached block.
TEST_F(Memory, OnlyVectorBlocksGoThroughTheCache) {
  void* vector_block = allocate(4 * kMiB, Use::kVector);
  ASSERT_NE(vector_block, nullptr);
  release(vector_block, Use::kVector);
  EXPECT_EQ(page_cache::own_contents().blocks, 1u);
  void* image_block = allocate(4 * kMiB, Use::kImage);
  ASSERT_NE(image_block, nullptr);
  EXPECT_NE(image_block, vector_block);
  EXPECT_EQ(page_cache::own_contents().blocks, 1u);
  release(image_block, Use::kImage);
  EXPECT_EQ(page_cache::own_contents().blocks, 1u);
  EXPECT_EQ(allocate(4 * kMiB, Use::kVector), vector_block);
  release(vector_block, Use::kVector);
}

// Which huge pages a range about to be written asks for, in a fresh block
// of 64 MiB: `begin` and `end` are offsets from the block's first huge-page
// boundary. A large range asks every huge page it touches, the one it ends
// in included; a range too small for its kind asks none.
TEST_F(Memory, AWrittenRangeAsksForTheHugePagesItsSizeWarrants) {
  struct Case {
    const char* name;
    size_t begin;
    size_t end;
    Writing writing;
    bool asked;  // the huge page after `begin`'s, and the one `end` lies in
  };
  const size_t k = kHugePageBytes;
  const Case cases[] = {
      {"written whole", 4096, 2 * k + 4096, Writing::kWhole, true},
      {"a codec's room", 4096, 5 * k + 4096, Writing::kInPart, true},
      {"past 16 MiB", 20 * kMiB, 20 * kMiB + 2 * k + 4096, Writing::kWhole, true},
      {"under 1 MiB", 4096, kMiB, Writing::kWhole, false},
      {"a codec's room under 8 MiB", 4096, 2 * k + 4096, Writing::kInPart, false},
  };
  for (const Case& c : cases) {
    auto* block = static_cast<uint8_t*>(allocate(64 * kMiB, Use::kImage));
    ASSERT_NE(block, nullptr);
    if (mapping_flags(block).empty()) {
      std::free(block);
      GTEST_SKIP() << "no /proc/self/smaps";
    }
    const size_t base = huge_boundary_after(block, 0);
    advise_written(block, 64 * kMiB, base + c.begin, base + c.end, c.writing);
    EXPECT_EQ(asked_onto_huge_pages(block + huge_boundary_after(block, base + c.begin)), c.asked)
        << c.name;
    EXPECT_EQ(asked_onto_huge_pages(block + base + c.end), c.asked) << c.name;
    release(block, Use::kImage);
  }
}

// Giving back the rest of a huge page mapped whole, 8 KiB into it, keeps
// the bytes before it, and only the small pages they reach stay resident.
// The huge page is split at once (the system's count of such splits grows),
// not only unmapped past the bytes, which would keep all of its memory until
// the system runs short.
TEST_F(Memory, GivingBackPartOfAHugePageKeepsTheBytesBeforeIt) {
  auto* block = static_cast<uint8_t*>(allocate(64 * kMiB, Use::kImage));
  ASSERT_NE(block, nullptr);
  const size_t base = huge_boundary_after(block, 0);
  const size_t end = base + 2 * kHugePageBytes + 8192;
  advise_written(block, 64 * kMiB, 0, end, Writing::kWhole);
  for (size_t i = 0; i < end; ++i) block[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  const size_t huge_before = huge_pages_kib(block + end - 1);
  const long splits_before = vm_event("thp_split_page");
  give_back(block + end, huge_boundary_after(block, end) - end, GiveBack::kNow);
  for (size_t i = 0; i < end; ++i) {
    ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7 + (i >> 12))) << i;
  }
  EXPECT_TRUE(resident(block + end - 1));
  EXPECT_FALSE(resident(block + end + kPageBytes));
  if (huge_before > 0 && splits_before >= 0) {
    EXPECT_GT(vm_event("thp_split_page"), splits_before) << "the huge page was not split";
  }
  release(block, Use::kImage);
}

// Pages given back at once read as zero and are no longer resident; the
// bytes of the partial pages at either end are kept.
TEST_F(Memory, PagesGivenBackNowReadAsZero) {
  auto* block = static_cast<uint8_t*>(allocate(4 * kMiB, Use::kImage));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 4 * kMiB);
  const size_t base = (kPageBytes - reinterpret_cast<uintptr_t>(block) % kPageBytes) % kPageBytes;
  give_back(block + base + 100, 3 * kMiB, GiveBack::kNow);
  EXPECT_EQ(block[base + 100], 0x5A);  // its page is not whole within the range
  EXPECT_EQ(block[base + kPageBytes], 0);
  EXPECT_FALSE(resident(block + base + kMiB));
  EXPECT_EQ(block[base + 3 * kMiB + 100], 0x5A);
  release(block, Use::kImage);
}

}  // namespace
}  // namespace memory
}  // namespace korvo
