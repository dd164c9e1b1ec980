// A hint for large freshly allocated column buffers.
#pragma once

#include <sys/mman.h>

#include <cstdint>

namespace korvo {

// Large column buffers are fresh mappings whose every page faults on first
// touch; asking for huge pages over the block's aligned interior cuts those
// faults by a factor of 512 where the system allows it. Only a hint: its
// failure changes nothing.
inline void prefer_huge_pages(void* block, uint64_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The same hint for a block that may later be grown by remapping (realloc
// of a large malloc block, a resized bytes object): the advice covers every
// page the block touches, so that a block that is a mapping of its own (as
// large malloc blocks are) stays one piece; a mapping split by advice on
// part of it can no longer be moved whole, and growing it would copy.
inline void prefer_huge_pages_growable(void* block, uint64_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  constexpr uintptr_t kPage = uintptr_t{4} << 10;
  if (size < 2 * kHugePage) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size + kPage - 1) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The same hint over the huge pages that [begin, end) touches, clipped to the
// block: for bytes about to be written whole into a block that was not asked
// onto huge pages at allocation. Asking only as the data arrives keeps the
// huge page at the end of a block's used part from being mapped whole when
// little of it is ever written. The advice splits the block's mapping where
// it ends; prefer_huge_pages_growable over the whole block joins it again.
inline void prefer_huge_pages_within(void* block, uint64_t capacity, uint64_t begin, uint64_t end) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  constexpr uintptr_t kPage = uintptr_t{4} << 10;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = start & ~(kPage - 1);
  const uintptr_t last = (start + capacity) & ~(kPage - 1);
  uintptr_t from = (start + begin) & ~(kHugePage - 1);
  uintptr_t to = (start + end + kHugePage - 1) & ~(kHugePage - 1);
  if (from < first) from = first;
  if (to > last) to = last;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The offset in the block of the start of the huge page that byte `offset`
// of it lies on, 0 when that page starts before the block.
inline uint64_t huge_page_start_within(const void* block, uint64_t offset) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t page = (start + offset) & ~(kHugePage - 1);
  return page > start ? page - start : 0;
}

// Faults in the whole small pages of [block, block + size) that are about to
// be written, in one call, which costs far less than one fault per page on
// the first touch of each. Only a hint: a kernel without MADV_POPULATE_WRITE
// refuses it and the writes fault as usual.
inline void populate_for_writing(void* block, uint64_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = uintptr_t{4} << 10;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

// The same for a fresh block of 4 MiB or more that is written whole (the copy
// of a finished image).
inline void prefault_for_writing(void* block, uint64_t size) {
  constexpr uint64_t kHugePage = uint64_t{2} << 20;
  if (size >= 2 * kHugePage) populate_for_writing(block, size);
}

}  // namespace korvo
