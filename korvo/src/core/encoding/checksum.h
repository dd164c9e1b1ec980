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

// XXH3-64 of bytes given piece by piece; the digest equals checksum_xxh3_64
// of the pieces back to back.
class ChecksumStream {
 public:
  ChecksumStream();
  void update(const void* data, size_t length);
  uint64_t digest() const;

  struct alignas(64) State {
    unsigned char bytes[640];
  };

 private:
  State state_;
};

// Bytes copied and hashed in pieces that stay in the cache between the copy
// and the hash.
constexpr size_t kChecksumPiece = 64 * 1024;

// Copies `length` bytes from `source` to `destination` (not overlapping) and
// returns checksum_xxh3_64 of them, in one pass over the source.
uint64_t copy_and_checksum_xxh3_64(void* destination, const void* source, size_t length);

// Pieces handed to an inspector of a copy are multiples of this many bytes
// (the last piece excepted); kChecksumPiece is one of them.
constexpr size_t kInspectedPiece = 1024;
static_assert(kChecksumPiece % kInspectedPiece == 0, "copied pieces hold whole inspected pieces");

// Looks at `length` bytes that a copy has just made.
using PieceCallback = void (*)(const uint8_t* piece, size_t length, void* context);

// As copy_and_checksum_xxh3_64, and in the same pass `inspect` is handed the
// copied bytes as consecutive pieces, in order from the first byte, each
// while it is still in the first-level cache from its copy (from the source
// or the destination, which hold the same bytes).
uint64_t copy_checksum_and_inspect(void* destination, const void* source, size_t length,
                                   PieceCallback inspect, void* context);

}  // namespace korvo
