// The rules of the format that the writer keeps and the reader holds a file
// to: the section bytes a column's shape implies, which encodings each
// section kind may be stored under, which required kinds exist, and the
// checks of ARRAY offsets and of vector flags against the selection. Both
// sides call these, so what one side lays down is what the other accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvo/brisel.h"
#include "korvo/format.h"
#include "korvo/status.h"

namespace korvo {

// ---- Section sizes implied by a column's shape --------------------------------

constexpr uint64_t kStringSlotBytes = sizeof(StringSlot);
static_assert(kStringSlotBytes == 16, "string slots are 16 bytes on disk");

// One bit per value, the last byte partly used: validity over `count` rows,
// or the data of `count` bool values.
inline constexpr uint64_t bitmap_bytes(uint64_t count) { return (count + 7) / 8; }

// The i32 offsets of an ARRAY column: one per row and one more.
inline constexpr uint64_t array_offsets_bytes(uint32_t length) {
  return 4 * (static_cast<uint64_t>(length) + 1);
}

// The plain bytes of a SELECTION section: one u32 code per row.
inline constexpr uint64_t selection_bytes(uint32_t length) {
  return 4 * static_cast<uint64_t>(length);
}

// Chunks that cover `length` rows at `chunk_rows` rows per chunk (not 0), and
// the bytes of a zone map of that many chunks.
inline constexpr uint64_t zone_map_chunk_count(uint32_t length, uint32_t chunk_rows) {
  return (static_cast<uint64_t>(length) + chunk_rows - 1) / chunk_rows;
}
inline constexpr uint64_t zone_map_bytes(uint64_t chunk_count) {
  return kZoneMapHeaderBytes + kZoneMapChunkBytes * chunk_count;
}

// ---- Section kinds and encodings ---------------------------------------------

// Kinds 1 to 5 are the required kinds; 0 and 6 to 255 are reserved for
// required kinds to come, which a reader cannot do without.
inline constexpr bool is_reserved_required_kind(uint16_t kind) {
  return kind == 0 || (kind > to_underlying(SectionKind::ARENA) && !is_index_section_kind(kind));
}

constexpr uint32_t encoding_bit(SectionEncoding encoding) { return 1u << to_underlying(encoding); }

// Plain and compressed bytes suit every required kind.
constexpr uint32_t kEncodingsOfRequiredKinds = encoding_bit(SectionEncoding::PLAIN) |
                                               encoding_bit(SectionEncoding::ZSTD) |
                                               encoding_bit(SectionEncoding::LZ4);

// The encodings a section of `kind` may be stored under: selections may also
// be bit-packed and data delta-coded. Any other pairing could make a decoder
// write more bytes than the destination that the column's shape sized.
// Index sections are stored PLAIN only: nothing in the row group bounds the
// size of a bloom filter or of a zone map, so under a codec a few stored
// bytes could stand for an index of any size; read in place, an index is
// never larger than the file bytes it occupies.
inline constexpr uint32_t encodings_of_kind(uint16_t kind) {
  if (is_index_section_kind(kind)) return encoding_bit(SectionEncoding::PLAIN);
  if (kind == to_underlying(SectionKind::SELECTION)) {
    return kEncodingsOfRequiredKinds | encoding_bit(SectionEncoding::BITPACK);
  }
  if (kind == to_underlying(SectionKind::DATA)) {
    return kEncodingsOfRequiredKinds | encoding_bit(SectionEncoding::DELTA_BITPACK);
  }
  return kEncodingsOfRequiredKinds;
}

// Whether `encoding` is one of the encodings of `kind`, whatever its items.
inline constexpr bool kind_takes_encoding(uint16_t kind, uint16_t encoding) {
  return encoding <= kLargestSectionEncoding && (encodings_of_kind(kind) & (1u << encoding)) != 0;
}

// Delta coding takes items of 4 and 8 bytes only.
inline constexpr bool delta_item_width_supported(size_t item_width) {
  return item_width == 4 || item_width == 8;
}

// Whether a section of `kind` may be stored under `encoding`, its data items
// being `item_width` bytes (0 for byte streams, bool and ARRAY offsets).
inline constexpr bool encoding_fits_kind(uint16_t kind, uint16_t encoding, size_t item_width) {
  if (!kind_takes_encoding(kind, encoding)) return false;
  return encoding != to_underlying(SectionEncoding::DELTA_BITPACK) ||
         delta_item_width_supported(item_width);
}

// ---- Column rules --------------------------------------------------------------

// The length + 1 signed 32-bit offsets of an ARRAY column of `length` rows, at
// any alignment: none negative, none below the one before it, none past the
// child's rows. `child_length` null skips the last test (the writer, before
// it knows whether the child exists). Messages name the column and are
// formatted into `buffer`.
Status check_array_offsets(const uint8_t* offsets, uint32_t length, const uint32_t* child_length,
                           const std::string& name, MessageBuffer buffer);

// The vector flags that a selection kind other than IDENTITY contradicts:
// SEL_IDENTITY, and SEL_PERMUTATION with data_length != length.
Status check_flags_against_selection(uint8_t vector_flags, uint8_t selection_kind,
                                     uint32_t data_length, uint32_t length, const std::string& name,
                                     MessageBuffer buffer);

}  // namespace korvo
