// The section encoders: zstd (one frame, content size in its header) and LZ4
// (one raw block). They compress into a destination that the caller
// provides, so the section writer compresses straight into the file image,
// which is never zero-filled, and they decline whenever the codec cannot make
// the bytes strictly smaller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// A thread's zstd contexts are kept between calls up to this size; one whose
// workspace grew past it (the higher levels on large sections) is freed when
// its call returns.
constexpr size_t kKeptZstdContextBytes = size_t{8} << 20;

// Bytes held by the calling thread's zstd contexts between calls.
size_t zstd_thread_context_bytes();

// Destination bytes that zstd_encode_into needs for `length` source bytes
// (zstd's worst-case bound); 0 when the input is empty or beyond zstd's limit.
size_t zstd_encode_capacity(size_t length);

// One zstd frame of the `length` bytes at `source` at `level`, written to
// `destination`, which holds zstd_encode_capacity(length) bytes. Returns the
// frame's size when it is smaller than the source, else 0 (no saving, or a
// compressor error); the destination's contents are then unspecified.
size_t zstd_encode_into(const void* source, size_t length, int level, uint8_t* destination,
                        size_t capacity);

// As zstd_encode_capacity for one LZ4 block; 0 also for inputs above the
// largest block input.
size_t lz4_encode_capacity(size_t length);

// As zstd_encode_into for one raw LZ4 block at acceleration 1.
size_t lz4_encode_into(const void* source, size_t length, uint8_t* destination, size_t capacity);

}  // namespace korvo
