// The library's large blocks: where a block comes from and where it goes back
// for each use, how the pages of a range about to be written are asked for,
// and how pages are given back to the system. Every other part of the library
// leaves pages to this module.
//
// Pages: the system maps memory in small pages of 4 KiB, each faulted in at
// its first touch, or, over an aligned 2 MiB of a range that asks for it, in
// one huge page at once (512 times fewer faults). A huge page is resident
// whole as soon as any byte of it is touched.
//
// Freed memory: large freed vector blocks wait in one page cache of at most
// page_cache::kCapacityBytes (256 MiB) for the next allocation that fits
// them. There is one cache per process: every copy of the library in a
// process that installed another module's vector model (korvo/brisel.h)
// allocates and releases vector memory through that module, and so through
// its cache. No other use keeps freed memory.
#pragma once

#include <cstddef>

namespace korvo {
namespace memory {

constexpr size_t kPageBytes = size_t{4} << 10;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// What a block is for, which decides where it comes from, where it goes back
// and when its pages are asked onto huge pages.
enum class Use {
  // Vector memory (brisel_malloc): a large block comes from the page cache
  // when one fits, and goes back to it. A fresh large block is asked onto
  // huge pages over its aligned interior before its first touch, so that a
  // reuse re-dirties its lazily freed pages a huge page at a time.
  kVector,
  // A growing file image: a malloc block that grows by reallocate and asks
  // for its pages range by range as its data arrives (advise_written), since
  // its end is not known. It comes from malloc and goes back to free: an
  // image is handed on or written out, and its pages are often given back
  // already (move_image_bytes).
  kImage,
};

// A block of `size` bytes, contents indeterminate, or null when none can be
// had. Released with release() for the same use.
void* allocate(size_t size, Use use);

// The kImage block at `block` (null: none yet), which holds `capacity`
// bytes, grown or shrunk to `size` bytes with its first min(capacity, size)
// bytes kept; null when that cannot be had, and the block is then untouched.
// A large block is moved by remapping its pages, not by copying them.
void* reallocate(void* block, size_t capacity, size_t size);

// Releases a block of `use` (null is ignored).
void release(void* block, Use use);

// How the bytes of a range will be written.
enum class Writing {
  kWhole,   // every byte, front to back (a copy)
  kInPart,  // perhaps only the front (a codec's room, sized for the worst case)
};

// Bytes [begin, end) of the block at `block`, which holds `capacity` bytes
// and has its bytes before `begin` written, are about to be written: asks
// their pages from the system as fits a range of this size. Only a hint: it
// changes no byte, and where the system refuses it nothing changes.
//
// A range under 1 MiB (8 MiB written in part, where its end is not known) is
// left to fault as it is touched. A larger one asks every huge page it
// touches that lies whole in the block, the one it ends in included, so that
// the next range finds that one there: a growing block's written part may go
// on past any range. Its small pages in the huge pages at the block's ends,
// which cannot be huge, are faulted in at once (when written whole). Where
// the written part ends for good, the rest of the huge page it ends in may
// be given back (give_back).
void advise_written(void* block, size_t capacity, size_t begin, size_t end, Writing writing);

// When pages given back leave.
enum class GiveBack {
  // At once; they read as zero afterwards.
  kNow,
  // Only when the system runs short of memory: until then they stay mapped,
  // and a write takes them back without a fault; once taken they read as
  // zero.
  kUnderPressure,
};

// Gives the whole small pages of [begin, begin + length) back to the system.
// The block they belong to stays allocated, and its bytes outside them are
// kept: a huge page only partly in the range is split into small pages
// first, so that its pages in the range go at once as well. Only a hint:
// where the system refuses it the pages stay as they were.
void give_back(void* begin, size_t length, GiveBack when);

}  // namespace memory
}  // namespace korvo
