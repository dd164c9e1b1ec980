// The header and chunks of a ZONE_MAP section's plain bytes.
#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

// Header layout: chunk_rows as a u32 at byte 0, then chunk_count as a u32 at byte 4, staged in a
// buffer of kZoneMapHeaderBytes and appended.
void encode_zone_map_header(const ZoneMapHeader& header, std::vector<uint8_t>& out) {
  uint8_t b[kZoneMapHeaderBytes];
  store_u32(b + 0, header.chunk_rows);
  store_u32(b + 4, header.chunk_count);
  append_bytes(out, b, sizeof b);
}

// Reads without a bounds check: the caller must have kZoneMapHeaderBytes readable at p.
ZoneMapHeader decode_zone_map_header(const uint8_t* p) {
  ZoneMapHeader header;
  header.chunk_rows = load_u32(p + 0);
  header.chunk_count = load_u32(p + 4);
  return header;
}

// Chunk layout: min_ordinal as a signed 64-bit value at byte 0, max_ordinal at byte 8.
void encode_zone_map_chunk(const ZoneMapChunk& chunk, std::vector<uint8_t>& out) {
  uint8_t b[kZoneMapChunkBytes];
  store_i64(b + 0, chunk.min_ordinal);
  store_i64(b + 8, chunk.max_ordinal);
  append_bytes(out, b, sizeof b);
}

// The order min ≤ max is not checked here.
ZoneMapChunk decode_zone_map_chunk(const uint8_t* p) {
  ZoneMapChunk chunk;
  chunk.min_ordinal = load_i64(p + 0);
  chunk.max_ordinal = load_i64(p + 8);
  return chunk;
}

}  // namespace korvo
