// The one integrity hash of the file format: XXH3-64 with seed 0 and the
// default secret. It covers the file footer, every row-group footer and the
// stored bytes of every section.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// Checksum recorded for every empty byte range (a zero-length section).
constexpr uint64_t kEmptyChecksum = 0x2D06800538D394C2ULL;

// XXH3-64 of exactly `length` bytes at `data`; `data` is not read when
// `length` is 0 (it may then be null).
uint64_t checksum_xxh3_64(const void* data, size_t length);

}  // namespace korvo
