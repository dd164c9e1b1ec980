// zstd frames in the layouts that a compressor may write, for the codec and
// reader tests: with the content size in the frame header (zstd_encode at
// level 3), or without it, as a streaming compressor writes it. A compressor
// failure throws.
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

// `second` appended to `first`: frames one after the other.
std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second);

}  // namespace korvo::testing
