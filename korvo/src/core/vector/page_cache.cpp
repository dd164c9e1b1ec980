// The bounded cache of large freed malloc blocks (see page_cache.h).
#include "core/vector/page_cache.h"
#include "core/made_once.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/vector/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_PAGE_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_PAGE_CACHE_ASAN 1
#endif
#endif
#ifdef KORVO_PAGE_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace korvo {
namespace page_cache {
namespace {

// Under AddressSanitizer a cached block is poisoned, so a use after release
// is still reported (as a use after poison), and only the bytes asked for are
// unpoisoned when it is handed out again, so overflows past them are too.
void poison(void* block, size_t bytes) {
#ifdef KORVO_PAGE_CACHE_ASAN
  ASAN_POISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

void unpoison(void* block, size_t bytes) {
#ifdef KORVO_PAGE_CACHE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// Lets the kernel take the block's whole huge pages when it runs short of
// memory; until then they stay mapped, and a write takes them back without a
// fault. Only the block's 2 MiB-aligned interior is offered, the part that
// the memory module asked to sit on huge pages: a lazily freed page costs a page-table
// update at its next first write, once per 2 MiB on a huge page but once per
// 4 KiB page otherwise, which on small pages measured about two thirds of a
// copy's time. The 4 KiB pages outside that interior (the ends of a large
// block, all of a block under 4 MiB) therefore stay with the block. Kernels
// without MADV_FREE refuse it, which changes nothing.
void offer_pages_to_kernel(void* block, size_t usable) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t mask = memory::kHugePageBytes - 1;
  const uintptr_t begin = (start + mask) & ~mask;
  const uintptr_t end = (start + usable) & ~mask;
  if (end > begin) {
    memory::give_back(reinterpret_cast<void*>(begin), end - begin,
                      memory::GiveBack::kUnderPressure);
  }
}

// Whether a cached block of `usable` bytes may serve a request of `size`:
// large enough, and wasting at most an eighth of the request.
bool fits(size_t usable, size_t size) { return usable >= size && usable - size <= size / 8; }

struct CachedBlock {
  void* block;
  size_t usable;
};

// The blocks in the order they were released, oldest first, so that making
// room frees the blocks least likely to be asked for again.
class Cache {
 public:
  void* acquire(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Newest first, so that of equal blocks the one released last, whose
    // pages are likeliest still in the processor's caches, is taken.
    size_t best = count_;
    for (size_t i = count_; i-- > 0;) {
      if (fits(blocks_[i].usable, size) &&
          (best == count_ || blocks_[i].usable < blocks_[best].usable)) {
        best = i;
      }
    }
    if (best == count_) return nullptr;
    void* block = blocks_[best].block;
    remove(best);
    unpoison(block, size);
    return block;
  }

  // Called with the block already offered to the kernel: once it is in the
  // list another thread may take it and write to it.
  bool release(void* block, size_t usable) {
    CachedBlock evicted[kMaxBlocks];
    size_t evicted_count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (count_ > 0 && (count_ == kMaxBlocks || bytes_ + usable > kCapacityBytes)) {
        evicted[evicted_count++] = blocks_[0];
        remove(0);
      }
      blocks_[count_++] = CachedBlock{block, usable};
      bytes_ += usable;
    }
    free_blocks(evicted, evicted_count);
    return true;
  }

  Contents contents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Contents{count_, bytes_};
  }

  // Held across fork() (see own_cache), so the child's copy of the mutex is
  // never one that another thread held at that moment.
  void hold_for_fork() { mutex_.lock(); }
  void release_after_fork() { mutex_.unlock(); }

  void clear() {
    CachedBlock evicted[kMaxBlocks];
    size_t evicted_count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (count_ > 0) {
        evicted[evicted_count++] = blocks_[0];
        remove(0);
      }
    }
    free_blocks(evicted, evicted_count);
  }

 private:
  void remove(size_t index) {
    bytes_ -= blocks_[index].usable;
    for (size_t i = index + 1; i < count_; ++i) blocks_[i - 1] = blocks_[i];
    --count_;
  }

  static void free_blocks(const CachedBlock* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      unpoison(blocks[i].block, blocks[i].usable);
      std::free(blocks[i].block);
    }
  }

  std::mutex mutex_;
  CachedBlock blocks_[kMaxBlocks] = {};
  size_t count_ = 0;
  size_t bytes_ = 0;
};

Cache& own_cache();

void hold_cache_for_fork() { own_cache().hold_for_fork(); }
void release_cache_after_fork() { own_cache().release_after_fork(); }

// A fork copies the mutex as it is: had another thread held it then, the
// child's first large allocation or release would wait for it forever. The
// fork waits for the mutex instead (it is only ever held for a walk over at
// most kMaxBlocks entries, calling nothing that locks), and parent and child
// each release their copy right after.
Cache* make_cache() {
  Cache* cache = new Cache();
  ::pthread_atfork(hold_cache_for_fork, release_cache_after_fork, release_cache_after_fork);
  return cache;
}

// Made on first use, also in a child forked while another thread made it.
// Never destroyed: blocks are released into it until the process ends, also
// from other objects' destructors. The blocks it still holds stay reachable
// from here, so leak checkers do not count them.
Cache& own_cache() { return *made_once<Cache*, make_cache>(); }

bool cached_size(size_t size) { return size >= kMinBlockBytes && size <= kMaxBlockBytes; }

}  // namespace

void* acquire(size_t size) {
  if (!cached_size(size)) return nullptr;
  return own_cache().acquire(size);
}

bool release(void* block, size_t usable) {
  if (block == nullptr || !cached_size(usable)) return false;
  offer_pages_to_kernel(block, usable);
  poison(block, usable);
  return own_cache().release(block, usable);
}

Contents own_contents() { return own_cache().contents(); }

void clear_own() { own_cache().clear(); }

}  // namespace page_cache
}  // namespace korvo
