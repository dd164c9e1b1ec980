#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/vector/shared_buffer.h"
#include "korvo/brisel.h"
#include "support/child_processes.h"

namespace korvo {
namespace detail {
namespace {

bool holds_identity(const void* buffer, uint32_t count) {
  const uint32_t* entries = static_cast<const uint32_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i] != i) return false;
  }
  return true;
}

bool holds_zero_bytes(const void* buffer, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The process-wide buffers already carry whatever earlier tests asked of
// them, so growth is observed on fresh buffers of the tests' own. Like the
// library's, they are never destroyed, so outgrown buffers stay reachable.
SharedBuffer& fresh_buffer(size_t unit_bytes, BufferFill fill) {
  static auto* kept = new std::vector<SharedBuffer*>();
  kept->push_back(new SharedBuffer(unit_bytes, fill));
  return *kept->back();
}

TEST(SharedBuffer, GrowsFrom1024ByDoublingAndKeepsOldBuffers) {
  SharedBuffer& identity = fresh_buffer(sizeof(uint32_t), BufferFill::Identity);
  const void* first = identity.get(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(identity.capacity(), 1024u);
  EXPECT_TRUE(holds_identity(first, 1024));

  EXPECT_EQ(identity.get(1000), first);
  EXPECT_EQ(identity.get(1024), first);

  const void* second = identity.get(1025);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(identity.capacity(), 2048u);
  EXPECT_TRUE(holds_identity(second, 2048));
  EXPECT_TRUE(holds_identity(first, 1024));

  const void* third = identity.get(5000);
  EXPECT_EQ(identity.capacity(), 8192u);
  EXPECT_TRUE(holds_identity(third, 8192));
  EXPECT_TRUE(holds_identity(first, 1024));
  EXPECT_TRUE(holds_identity(second, 2048));
}

TEST(SharedBuffer, ZeroValidityByteCounts) {
  EXPECT_EQ(zero_validity_bytes(1), 8u);
  EXPECT_EQ(zero_validity_bytes(64), 8u);
  EXPECT_EQ(zero_validity_bytes(65), 16u);
  EXPECT_EQ(zero_validity_bytes(8193), 1032u);
  EXPECT_EQ(zero_validity_bytes(kMaxZeroValidityRows), uint32_t{1} << 29);

  SharedBuffer& validity = fresh_buffer(1, BufferFill::Zero);
  ASSERT_NE(validity.get(zero_validity_bytes(1)), nullptr);
  EXPECT_EQ(validity.capacity(), 1024u);
  const void* grown = validity.get(zero_validity_bytes(8193));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(validity.capacity(), 2048u);
  EXPECT_TRUE(holds_zero_bytes(grown, 2048));
}

TEST(SharedBuffer, RequestBeyondLargestCapacityIsRefused) {
  SharedBuffer buffer(sizeof(uint32_t), BufferFill::Identity);
  EXPECT_EQ(buffer.get(kMaxSharedCapacity + 1), nullptr);
  EXPECT_EQ(buffer.get(UINT32_MAX), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(SharedBuffer, FailedAllocationGivesNullAndKeepsTheBuffer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocation sizes";
#else
  // Units so large that the first 1024 of them cannot be allocated.
  SharedBuffer buffer(size_t{1} << 50, BufferFill::Zero);
  EXPECT_EQ(buffer.get(1), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
#endif
}

void hammer(SharedBuffer& buffer, BufferFill fill, std::atomic<bool>& failed) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&buffer, fill, &failed, t] {
      std::vector<std::pair<const void*, uint32_t>> seen;
      uint32_t state = 12345u + static_cast<uint32_t>(t);
      for (int i = 0; i < 2000; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t n = 1 + (state >> 8) % (uint32_t{1} << (8 + i / 200));  // up to 2^17
        const void* p = buffer.get(n);
        const uint32_t* entries = static_cast<const uint32_t*>(p);
        const uint32_t expect_last = fill == BufferFill::Identity ? n - 1 : 0;
        if (p == nullptr || entries[0] != 0 || entries[n - 1] != expect_last) failed = true;
        if (i % 100 == 0) seen.emplace_back(p, n);
      }
      // Every pointer handed out earlier still holds its full content.
      for (const auto& [p, n] : seen) {
        const bool ok = fill == BufferFill::Identity ? holds_identity(p, n)
                                                     : holds_zero_bytes(p, size_t{n} * 4);
        if (!ok) failed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(SharedBuffer, ConcurrentCallersAlwaysSeeAFilledBufferLargeEnough) {
  SharedBuffer& threaded_identity = fresh_buffer(sizeof(uint32_t), BufferFill::Identity);
  SharedBuffer& threaded_zero = fresh_buffer(sizeof(uint32_t), BufferFill::Zero);
  std::atomic<bool> failed{false};
  hammer(threaded_identity, BufferFill::Identity, failed);
  hammer(threaded_zero, BufferFill::Zero, failed);
  EXPECT_FALSE(failed.load());
  EXPECT_GE(threaded_identity.capacity(), uint32_t{1} << 16);
}

TEST(BriselSharedBuffers, ZeroRowsGiveOneStaticZeroArea) {
  const void* identity = brisel_identity_sel(0);
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(static_cast<const void*>(brisel_zero_sel(0)), identity);
  EXPECT_EQ(static_cast<const void*>(brisel_zero_validity(0)), identity);
  EXPECT_TRUE(holds_zero_bytes(identity, 16));
  // Growing the buffers does not move the static area.
  ASSERT_NE(brisel_identity_sel(3000), nullptr);
  EXPECT_EQ(static_cast<const void*>(brisel_identity_sel(0)), identity);
}

TEST(BriselSharedBuffers, ContentsAndSizes) {
  const uint32_t* identity = brisel_identity_sel(5000);
  ASSERT_NE(identity, nullptr);
  EXPECT_TRUE(holds_identity(identity, 5000));

  const uint32_t* zeros = brisel_zero_sel(3000);
  ASSERT_NE(zeros, nullptr);
  EXPECT_TRUE(holds_zero_bytes(zeros, 3000 * sizeof(uint32_t)));

  const uint8_t* validity = brisel_zero_validity(8193);
  ASSERT_NE(validity, nullptr);
  EXPECT_TRUE(holds_zero_bytes(validity, 1032));

  // The three buffers are distinct.
  EXPECT_NE(static_cast<const void*>(identity), static_cast<const void*>(zeros));
  EXPECT_NE(static_cast<const void*>(zeros), static_cast<const void*>(validity));
}

TEST(BriselSharedBuffers, CountsOutsideTheInterfaceGiveNull) {
  EXPECT_EQ(brisel_identity_sel(kMaxSharedCapacity + 1), nullptr);
  EXPECT_EQ(brisel_zero_sel(UINT32_MAX), nullptr);
  EXPECT_EQ(brisel_zero_validity(kMaxZeroValidityRows + 1), nullptr);
  EXPECT_EQ(brisel_zero_validity(UINT32_MAX), nullptr);
}

struct ForkCase {
  const char* name;
  const void* (*take)(uint32_t rows);
  bool identity;  // else all zero
  bool validity;  // one bit a row, else four bytes
};

const void* take_identity(uint32_t n) { return brisel_identity_sel(n); }
const void* take_zero_sel(uint32_t n) { return brisel_zero_sel(n); }
const void* take_zero_validity(uint32_t n) { return brisel_zero_validity(n); }

// Whether the buffer handed out for `rows` rows holds its content; only the
// ends of large buffers are looked at, the rest is checked elsewhere.
bool holds_content(const ForkCase& c, const void* buffer, uint32_t rows) {
  if (buffer == nullptr) return false;
  const uint32_t check = rows < 4096 ? rows : 4096;
  if (!c.identity) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const size_t total = c.validity ? zero_validity_bytes(rows) : size_t{rows} * 4;
    return holds_zero_bytes(bytes, check / 8) && holds_zero_bytes(bytes + total - 8, 8);
  }
  const uint32_t* entries = static_cast<const uint32_t*>(buffer);
  return holds_identity(entries, check) && entries[rows - 1] == rows - 1;
}

// In a process of its own (so that the buffers start from this process's
// sizes each time): a thread grows the buffer to `rows_in_thread`, and a
// child is forked while it fills. The child takes a size the buffer already
// had and one that makes it grow. 0 when the child finished; the child's
// failure code, or 100 when it hung.
int fork_during_growth(const ForkCase& c, uint32_t rows_in_thread, uint32_t rows_in_child) {
  std::atomic<bool> started{false};
  std::thread grower([&] {
    started = true;
    (void)c.take(rows_in_thread);
  });
  while (!started) {
  }
  // Gives the thread time to get into its fill, which takes far longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  const pid_t child = fork();
  if (child == 0) {
    if (!holds_content(c, c.take(1000), 1000)) _exit(1);
    if (!holds_content(c, c.take(rows_in_child), rows_in_child)) _exit(2);
    _exit(0);
  }
  const int code = child < 0 ? 3 : korvo::testing::bounded_exit_code(child, 20);
  grower.join();
  return code == -1 ? 100 : code;
}

TEST(BriselSharedBuffers, AChildForkedWhileAThreadGrowsABufferTakesAndGrowsIt) {
#if defined(__SANITIZE_ADDRESS__)
  // A fork landing inside the sanitizer's own allocation of the large buffer
  // copies its allocator's lock as held. The plain build runs the test.
  GTEST_SKIP() << "the address sanitizer's large-block allocator is not fork-safe";
#endif
  // Large enough that the thread's fill lasts tens of milliseconds (128 MiB),
  // the child's growth a quarter of that.
  const ForkCase cases[] = {
      {"identity selection", take_identity, true, false},
      {"zero selection", take_zero_sel, false, false},
      {"zero validity", take_zero_validity, false, true},
  };
  for (const ForkCase& c : cases) {
    const uint32_t rows_in_thread = c.validity ? uint32_t{1} << 30 : uint32_t{1} << 25;
    const uint32_t rows_in_child = rows_in_thread / 4;
    for (int round = 0; round < 3; ++round) {
      const pid_t driver = fork();
      ASSERT_GE(driver, 0);
      if (driver == 0) _exit(fork_during_growth(c, rows_in_thread, rows_in_child));
      const int code = korvo::testing::bounded_exit_code(driver, 60);
      EXPECT_EQ(code, 0) << c.name << ", round " << round;
      if (code != 0) break;  // one hung child tells enough; spare the others' wait
    }
  }
}

}  // namespace
}  // namespace detail
}  // namespace korvo
