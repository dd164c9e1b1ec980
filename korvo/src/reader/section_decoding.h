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

// Decodes into `destination`, which holds at least ref.plain_bytes bytes.
// `count` is the number of values the column declares for the section.
Status decode_section_into(const SectionRef& ref, const std::string& name, uint32_t count,
                           size_t item_width, void* destination);

// Decodes a byte-stream section (slots, arena, bloom filter, zone map) into
// `out`, sized to exactly ref.plain_bytes.
Status decode_section_to_bytes(const SectionRef& ref, const std::string& name, std::vector<uint8_t>* out);

}  // namespace korvo
