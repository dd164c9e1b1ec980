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

// Faults in the pages of a fresh block that is about to be written whole
// (the copy of a finished image) in one call, which costs far less than one
// fault per page on the first touch of each. Only a hint: a kernel without
// MADV_POPULATE_WRITE refuses it and the writes fault as usual.
inline void prefault_for_writing(void* block, uint64_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  constexpr uintptr_t kPage = uintptr_t{4} << 10;
  if (size < 2 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace korvo
