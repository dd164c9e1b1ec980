#include "core/vector/thread_scratch.h"

#include <memory>

#include "core/vector/huge_pages.h"

namespace korvo {

namespace {

struct Scratch {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

Scratch& this_thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

}  // namespace

uint8_t* thread_scratch(size_t bytes) {
  Scratch& scratch = this_thread_scratch();
  if (scratch.size < bytes) {
    scratch.bytes.reset();  // the old block first, so the two never coexist
    scratch.size = 0;
    // new[] without an initialiser: the pages are not touched here, so a
    // fresh block costs its page faults only where the caller writes.
    scratch.bytes.reset(new uint8_t[bytes]);
    scratch.size = bytes;
    prefer_huge_pages(scratch.bytes.get(), bytes);
  }
  return scratch.bytes.get();
}

size_t thread_scratch_bytes() { return this_thread_scratch().size; }

void release_large_thread_scratch() {
  Scratch& scratch = this_thread_scratch();
  if (scratch.size <= kKeptScratchBytes) return;
  scratch.bytes.reset();
  scratch.size = 0;
}

}  // namespace korvo
