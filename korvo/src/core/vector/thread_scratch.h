// Scratch memory of one thread for bytes that live only inside one call, such
// as a section's compressed form before it is copied into the file image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// Scratch blocks up to this size stay with their thread between calls; a
// larger one is given back by release_large_thread_scratch.
constexpr size_t kKeptScratchBytes = size_t{8} << 20;

// At least `bytes` bytes of this thread's scratch. The bytes are not
// initialised (the caller writes before it reads) and stay valid until the
// next call of either function on the same thread. A failed allocation throws
// std::bad_alloc.
uint8_t* thread_scratch(size_t bytes);

// Bytes of scratch the calling thread holds now.
size_t thread_scratch_bytes();

// Frees this thread's scratch when it is larger than kKeptScratchBytes, so a
// single large section does not keep its memory for the thread's life.
void release_large_thread_scratch();

}  // namespace korvo
