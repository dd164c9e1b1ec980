// zstd frames in the layouts that a compressor may write, for the codec and
// reader tests: with the content size in the frame header (as the writer
// stores it, at level 3), or without it, as a streaming compressor writes
// it. A compressor failure throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo::testing {

std::vector<uint8_t> sized_zstd_frame(const std::vector<uint8_t>& plain);
std::vector<uint8_t> unsized_zstd_frame(const std::vector<uint8_t>& plain);

// A single-segment frame whose header records `recorded` content bytes in
// front of one raw block of one byte: a size its bytes never yield.
std::vector<uint8_t> frame_recording(uint64_t recorded);
// The same frame padded to `stored_bytes` by a skippable frame after it.
std::vector<uint8_t> frame_recording(uint64_t recorded, size_t stored_bytes);
// `frames` padded to `stored_bytes` (at least 8 more than they hold) by a
// skippable frame after them.
std::vector<uint8_t> padded(std::vector<uint8_t> frames, size_t stored_bytes);

// A run of `count` blocks of one type and Block_Size: a raw block carries
// `size` bytes 'x', an RLE block the one byte 'x' (to be repeated `size`
// times), a compressed block `size` zero bytes.
enum class BlockType : uint8_t { Raw = 0, Rle = 1, Compressed = 2 };
struct BlockRun {
  BlockType type;
  uint32_t size;
  size_t count = 1;
};
// A single-segment frame whose header records `recorded` content bytes in
// front of the runs' blocks, the last of them marked last; its block maximum
// is min(128 KiB, recorded).
std::vector<uint8_t> frame_of_blocks(uint64_t recorded, const std::vector<BlockRun>& runs);
// The same without a recorded size, in a window of 1 MiB: a block maximum of
// 128 KiB.
std::vector<uint8_t> unsized_frame_of_blocks(const std::vector<BlockRun>& runs);

// `second` appended to `first`: frames one after the other.
std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second);

}  // namespace korvo::testing
