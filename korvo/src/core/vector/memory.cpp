// The library's large blocks and their pages (see memory.h). Every request
// for pages that the library makes of the system is made here.
#include "core/vector/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "core/vector/page_cache.h"

namespace korvo {
namespace memory {

namespace {

// A range this large is asked for as a whole; a smaller one faults as it is
// touched, which costs little beside writing it.
constexpr size_t kAdvisedRangeBytes = size_t{1} << 20;
// A range written only in part is asked for only from this size: its end is
// not known, and the huge page its last bytes land on may stay mostly unused,
// at most a quarter of the range at this size.
constexpr size_t kAdvisedPartialRangeBytes = size_t{8} << 20;
// A block is asked onto huge pages as a whole only from this size, when at
// least one whole huge page lies inside it whatever its alignment.
constexpr size_t kHugePagedBlockBytes = 2 * kHugePageBytes;

uintptr_t address_of(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
uintptr_t round_down(uintptr_t at, uintptr_t unit) { return at & ~(unit - 1); }
uintptr_t round_up(uintptr_t at, uintptr_t unit) { return (at + unit - 1) & ~(unit - 1); }

void advise(uintptr_t begin, uintptr_t end, int advice) {
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Asks [begin, end), page-aligned, onto huge pages.
void ask_huge_pages(uintptr_t begin, uintptr_t end) { advise(begin, end, MADV_HUGEPAGE); }

// Faults in the whole small pages of [begin, end) in one call, which costs
// far less than a fault per page at first touch. A kernel without
// MADV_POPULATE_WRITE refuses it and the writes fault as usual.
void fault_in(uintptr_t begin, uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
  advise(round_up(begin, kPageBytes), round_down(end, kPageBytes), MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}

// The aligned interior of a fresh block: its first touch then faults once per
// huge page there.
void ask_huge_pages_inside(void* block, size_t size) {
  if (size < kHugePagedBlockBytes) return;
  const uintptr_t start = address_of(block);
  ask_huge_pages(round_up(start, kHugePageBytes), round_down(start + size, kHugePageBytes));
}

// Advice over part of a block splits its mapping, which mremap can then no
// longer move whole, so that growing it would copy it: the same advice over
// every page the block touches joins it again.
void join_for_growth(void* block, size_t capacity) {
  if (capacity < kHugePagedBlockBytes) return;
  const uintptr_t start = address_of(block);
  ask_huge_pages(round_down(start, kPageBytes), round_up(start + capacity, kPageBytes));
}

}  // namespace

void* allocate(size_t size, Use use) {
  if (use == Use::kImage || size < page_cache::kMinBlockBytes) return std::malloc(size);
  if (void* cached = page_cache::acquire(size)) return cached;
  void* block = std::malloc(size);
  if (block != nullptr) ask_huge_pages_inside(block, size);
  return block;
}

void* reallocate(void* block, size_t capacity, size_t size) {
  if (block == nullptr) return std::malloc(size);
  join_for_growth(block, capacity);
  // realloc keeps the old block when it fails, and moves a large one by
  // remapping (glibc uses mremap for the blocks it mapped itself).
  return std::realloc(block, size);
}

void release(void* block, Use use) {
  if (block == nullptr) return;
  if (use == Use::kVector) {
    const size_t usable = malloc_usable_size(block);
    if (usable >= page_cache::kMinBlockBytes && page_cache::release(block, usable)) return;
  }
  std::free(block);
}

void advise_written(void* block, size_t capacity, size_t begin, size_t end, Writing writing) {
  if (end > capacity || end < begin) return;
  const bool whole = writing == Writing::kWhole;
  if (end - begin < (whole ? kAdvisedRangeBytes : kAdvisedPartialRangeBytes)) return;
  const uintptr_t start = address_of(block);
  const uintptr_t from = start + begin;
  const uintptr_t to = start + end;
  // The huge pages the range touches that lie whole in the block; the others
  // can only be small pages.
  const uintptr_t first_huge = round_up(start, kHugePageBytes);
  const uintptr_t last_huge = round_down(start + capacity, kHugePageBytes);
  uintptr_t huge_from = round_down(from, kHugePageBytes);
  uintptr_t huge_to = round_up(to, kHugePageBytes);
  if (huge_from < first_huge) huge_from = first_huge;
  if (huge_to > last_huge) huge_to = last_huge;
  if (huge_from >= huge_to) {
    if (whole) fault_in(from, to);
    return;
  }
  ask_huge_pages(huge_from, huge_to);
  if (!whole) return;
  if (from < huge_from) fault_in(from, huge_from);
  if (to > huge_to) fault_in(huge_to, to);
}

void give_back(void* begin, size_t length, GiveBack when) {
  const uintptr_t from = round_up(address_of(begin), kPageBytes);
  const uintptr_t to = round_down(address_of(begin) + length, kPageBytes);
  if (to <= from) return;
  if (when == GiveBack::kUnderPressure) {
    advise(from, to, MADV_FREE);
    return;
  }
#ifdef MADV_COLD
  // A huge page only partly in the range would only be unmapped there and
  // keep all of its memory until the system runs short; deactivating its
  // part first splits it into small pages, so that those go at once. A
  // kernel that does not split it changes nothing else.
  const uintptr_t whole_from = round_up(from, kHugePageBytes);
  const uintptr_t whole_to = round_down(to, kHugePageBytes);
  if (whole_from >= whole_to) {
    advise(from, to, MADV_COLD);
  } else {
    advise(from, whole_from, MADV_COLD);
    advise(whole_to, to, MADV_COLD);
  }
#endif
  advise(from, to, MADV_DONTNEED);
}

}  // namespace memory
}  // namespace korvo
