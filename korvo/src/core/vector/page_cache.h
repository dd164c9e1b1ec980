// The memory module's bounded cache of large freed vector blocks (see
// memory.h, the only user besides its tests), handed out again so that
// steady-state reads reuse warm pages instead of mapping, faulting and
// zeroing fresh ones. glibc maps every block above its mmap threshold
// anew and unmaps it on free, so without the cache each column buffer costs
// one page fault per 4 KiB on first touch.
//
// Every block in the cache is an ordinary malloc block: it may leave through
// acquire and be released with free, or come back through release.
// Fresh blocks of 4 MiB and more are asked onto huge pages (memory.cpp). The whole huge
// pages of a cached block are offered to the kernel with MADV_FREE, so under
// memory pressure they are reclaimed (they then read as zero, which is as good
// as the indeterminate contents of fresh malloc memory); its 4 KiB pages stay
// mapped, since re-dirtying lazily freed small pages costs nearly as much as
// faulting them.
//
// Thread-safe. Each copy of the library (each Python extension links one)
// has a cache of its own, but a copy that installed another module's vector
// model leaves its cache empty: it allocates and releases vector memory
// through that module (memory.h), so a process keeps one cache's worth.
#pragma once

#include <cstddef>

namespace korvo {
namespace page_cache {

// Smaller blocks stay with malloc, whose free lists keep them warm anyway.
constexpr size_t kMinBlockBytes = size_t{1} << 20;
// A larger block is freed at once: it alone would take half the cache.
constexpr size_t kMaxBlockBytes = size_t{128} << 20;
// Total usable bytes the cache holds at most.
constexpr size_t kCapacityBytes = size_t{256} << 20;
// Most blocks the cache holds at once.
constexpr size_t kMaxBlocks = 32;

// A cached block whose usable size is at least `size` and at most an eighth
// more, the best fit; null when none fits (also for sizes outside the cached
// range). The caller owns the block.
void* acquire(size_t size);

// Offers a malloc block of `usable` bytes (its malloc_usable_size) to the
// cache. True: the cache keeps it and the caller must not touch it again;
// false: the caller still owns it and frees it. Older blocks are freed to
// make room, so the cap always holds.
bool release(void* block, size_t usable);

// What this copy's own cache holds (for tests and diagnostics).
struct Contents {
  size_t blocks;
  size_t bytes;
};
Contents own_contents();

// Frees every block this copy's own cache holds.
void clear_own();

}  // namespace page_cache
}  // namespace korvo
