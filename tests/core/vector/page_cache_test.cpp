#include "core/vector/page_cache.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/vector/memory.h"
#include "korvo/brisel.h"
#include "support/child_processes.h"

namespace korvo {
namespace page_cache {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Every case starts from an empty cache.
class PageCache : public ::testing::Test {
 protected:
  void SetUp() override { clear_own(); }
  void TearDown() override { clear_own(); }
};

bool released(void* block) { return release(block, malloc_usable_size(block)); }

// Vector memory, which goes through the cache.
void* allocate(size_t size) { return memory::allocate(size, memory::Use::kVector); }
void deallocate(void* block) { memory::release(block, memory::Use::kVector); }

TEST_F(PageCache, ABlockHandedOutAgainIsUsableAsFreshMemory) {
  void* block = std::malloc(4 * kMiB);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 4 * kMiB);
  ASSERT_TRUE(released(block));
  EXPECT_EQ(own_contents().blocks, 1u);

  uint8_t* again = static_cast<uint8_t*>(acquire(4 * kMiB));
  ASSERT_EQ(again, block);
  EXPECT_EQ(own_contents().blocks, 0u);
  for (size_t i = 0; i < 4 * kMiB; ++i) again[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < 4 * kMiB; i += 4093) ASSERT_EQ(again[i], static_cast<uint8_t>(i * 7));
  std::free(again);
}

TEST_F(PageCache, OnlyBlocksOfTheCachedRangeAreKept) {
  struct Case {
    size_t bytes;
    bool kept;
  };
  const Case cases[] = {
      {kMinBlockBytes / 2, false},
      {kMinBlockBytes, true},
      {kMaxBlockBytes - kMiB, true},
      {kMaxBlockBytes + 64 * kMiB, false},
  };
  for (const Case& c : cases) {
    void* block = std::malloc(c.bytes);
    ASSERT_NE(block, nullptr);
    const bool kept = released(block);
    EXPECT_EQ(kept, c.kept) << c.bytes;
    if (!kept) std::free(block);
  }
  EXPECT_EQ(acquire(kMinBlockBytes / 2), nullptr);
}

TEST_F(PageCache, ABlockServesOnlyRequestsItFitsClosely) {
  void* block = std::malloc(8 * kMiB);
  ASSERT_TRUE(released(block));
  EXPECT_EQ(acquire(8 * kMiB + 64 * 1024), nullptr);  // too small
  EXPECT_EQ(acquire(6 * kMiB), nullptr);              // would waste a quarter
  EXPECT_EQ(acquire(8 * kMiB - 512 * 1024), block);   // within an eighth
  std::free(block);
}

TEST_F(PageCache, TheBestFittingBlockIsHandedOut) {
  void* larger = std::malloc(8 * kMiB + 512 * 1024);
  void* exact = std::malloc(8 * kMiB);
  ASSERT_TRUE(released(larger));
  ASSERT_TRUE(released(exact));
  void* first = acquire(8 * kMiB);
  void* second = acquire(8 * kMiB);
  EXPECT_EQ(first, exact);
  EXPECT_EQ(second, larger);
  std::free(first);
  std::free(second);
}

TEST_F(PageCache, TheCapHoldsAndTheOldestBlocksLeaveFirst) {
  // 40 blocks of 16 MiB: more blocks and more bytes than the cache takes.
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) {
    blocks.push_back(std::malloc(16 * kMiB));
    ASSERT_NE(blocks.back(), nullptr);
    ASSERT_TRUE(released(blocks.back()));
    const Contents contents = own_contents();
    EXPECT_LE(contents.bytes, kCapacityBytes);
    EXPECT_LE(contents.blocks, kMaxBlocks);
  }
  EXPECT_GT(own_contents().bytes, kCapacityBytes - 16 * kMiB - 64 * 1024);
  void* newest = acquire(16 * kMiB);
  EXPECT_EQ(newest, blocks.back());  // of equal blocks the newest, still warm, leaves first
  std::free(newest);
}

TEST_F(PageCache, TheBlockCountCapHoldsWhenTheBytesWouldFit) {
  // 40 blocks of 1 MiB stay far below the byte cap: only the count limits them.
  for (int i = 0; i < 40; ++i) {
    void* block = std::malloc(kMiB);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(released(block));
  }
  EXPECT_EQ(own_contents().blocks, 32u);
}

TEST_F(PageCache, ConcurrentUseKeepsTheCap) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        const size_t bytes = (size_t{1} + static_cast<size_t>((t + i) % 24)) * kMiB;
        auto* block = static_cast<uint8_t*>(allocate(bytes));
        ASSERT_NE(block, nullptr);
        block[0] = 1;
        block[bytes - 1] = 2;
        deallocate(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(own_contents().bytes, kCapacityBytes);
  EXPECT_LE(own_contents().blocks, kMaxBlocks);
}

TEST_F(PageCache, AChildForkedWhileAnotherThreadUsesTheCacheCanUseItToo) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own allocator keeps a spin lock for large blocks that a
  // fork copies as it is: the child can hang in malloc itself, whatever the
  // cache does. The plain build runs the test.
  GTEST_SKIP() << "the address sanitizer's large-block allocator is not fork-safe";
#endif
  // One thread takes blocks from the cache and gives them back without a
  // pause, so forks land while it holds the cache; each child then takes and
  // releases a block of its own through the cache.
  const auto churn = [] {
    void* a = allocate(2 * kMiB);
    void* b = allocate(3 * kMiB);
    deallocate(a);
    deallocate(b);
  };
  const auto in_child = [] {
    void* block = allocate(2 * kMiB);
    deallocate(block);
    return block != nullptr ? 0 : 1;
  };
  EXPECT_EQ(korvo::testing::children_that_finish(300, churn, in_child), 300);
}

#if defined(__SANITIZE_ADDRESS__)
// A cached block stays poisoned, and a block handed out again is open only
// over the bytes asked for, so the sanitizer still sees both mistakes.
TEST_F(PageCache, TheSanitizerSeesUseAfterReleaseAndOverflow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* block = static_cast<volatile uint8_t*>(std::malloc(2 * kMiB));
  ASSERT_TRUE(released(const_cast<uint8_t*>(block)));
  EXPECT_DEATH(block[100] = 1, "use-after-poison");
  auto* again = static_cast<volatile uint8_t*>(acquire(2 * kMiB - 4096));
  ASSERT_EQ(again, block);
  again[2 * kMiB - 4097] = 1;
  EXPECT_DEATH(again[2 * kMiB - 4096] = 1, "use-after-poison");
  std::free(const_cast<uint8_t*>(again));
}
#endif

TEST_F(PageCache, TheAllocatorReusesLargeBlocks) {
  void* block = brisel_malloc(12 * kMiB);
  ASSERT_NE(block, nullptr);
  brisel_free(block);
  EXPECT_EQ(own_contents().blocks, 1u);
  void* again = brisel_malloc(12 * kMiB);
  EXPECT_EQ(again, block);
  std::memset(again, 0, 12 * kMiB);
  brisel_free(again);
}

}  // namespace
}  // namespace page_cache
}  // namespace korvo
