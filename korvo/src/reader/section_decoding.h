// Turning a found section's stored bytes into its plain bytes: plain copies,
// bit-packed codes, delta-coded values, zstd frames and LZ4 blocks. These
// take no checksum: the SectionReader verifies it and orders the failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/status.h"
#include "reader/section_lookup.h"

namespace korvo {

// Refuses, before anything is allocated for it, a section that no writer of
// this format produces and whose decoding could not be bounded by its
// destination: an encoding that its kind never uses (code 9), or a plain size
// that its stored bytes cannot expand to under its encoding (code 7).
// `item_width` is the width the column's type gives its data items (0 for
// byte streams, bool and ARRAY offsets).
Status check_section_decodable(const SectionRef& ref, const std::string& name, size_t item_width);

// The first half of check_section_decodable: the refusals judged on the
// directory entry alone, with no decode run (a zstd section's plain size is
// proved only by check_section_decodable).
Status check_section_bounds(const SectionRef& ref, const std::string& name, size_t item_width);

// Decodes into `destination`, which holds at least ref.plain_bytes bytes.
// `count` is the number of values the column declares for the section.
Status decode_section_into(const SectionRef& ref, const std::string& name, uint32_t count,
                           size_t item_width, void* destination);

// Looks at the bytes of a section as they are decoded; called with
// consecutive pieces whose sizes are multiples of kChecksumPiece (the last
// piece excepted), each while it is still in the processor's cache.
struct PieceInspector {
  void (*inspect)(const uint8_t* piece, size_t bytes, void* context) = nullptr;
  void* context = nullptr;
};

// Copies `length` plain bytes to `destination` piece by piece, hashing each
// piece and handing it to `inspector` while it is still in the cache from
// its copy; returns the checksum of the bytes, as checksum_xxh3_64 would.
uint64_t copy_checksum_and_inspect(uint8_t* destination, const uint8_t* source, size_t length,
                                   const PieceInspector& inspector);

// The plain bytes of a section of a kind stored only PLAIN (the index kinds),
// where they lie in the caller's buffer: nothing is copied. Any other encoding
// is refused as check_section_bounds refuses it.
Status plain_section_in_place(const SectionRef& ref, const std::string& name,
                              const uint8_t** bytes);

// Decodes a byte-stream section (slots, arena, bloom filter, zone map) into
// `out`, sized to exactly ref.plain_bytes.
Status decode_section_to_bytes(const SectionRef& ref, const std::string& name,
                               std::vector<uint8_t>* out);

}  // namespace korvo
