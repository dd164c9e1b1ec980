// Sections compressed as the writer compresses them, into a byte vector: for
// the tests and benchmarks that build frames, blocks and files by hand. The
// writer itself compresses straight into the file image (section_encoders.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/encoding/section_encoders.h"

namespace korvo::testing {

// One zstd frame of the `length` bytes at `source` at `level`, with the
// content size in its header. True: `output` holds the frame, which is
// smaller than the source. False: the input was empty (output untouched) or
// did not shrink (output emptied).
inline bool zstd_compress(const void* source, size_t length, int level,
                          std::vector<uint8_t>& output) {
  const size_t capacity = zstd_encode_capacity(length);
  if (capacity == 0) return false;
  std::vector<uint8_t> frame(capacity);
  const size_t n = zstd_encode_into(source, length, level, frame.data(), capacity);
  frame.resize(n);
  output.swap(frame);
  return n != 0;
}

// One raw LZ4 block of the `length` bytes at `source`. True: `output` holds
// the block, which is smaller than the source. False: the input was empty or
// too large for a block (output untouched) or did not shrink (output
// emptied).
inline bool lz4_compress(const void* source, size_t length, std::vector<uint8_t>& output) {
  const size_t capacity = lz4_encode_capacity(length);
  if (capacity == 0) return false;
  std::vector<uint8_t> block(capacity);
  const size_t n = lz4_encode_into(source, length, block.data(), capacity);
  block.resize(n);
  output.swap(block);
  return n != 0;
}

}  // namespace korvo::testing
