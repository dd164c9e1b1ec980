/*
 * Sizes a column's zone map and lays down its section bytes, with the header written and the chunk
 * records left zero for the statistics pass to fill.
 */
#include "writer/zone_map.h"

#include "core/format/format_rules.h"
#include "core/format/little_endian.h"
#include "core/index/statistics.h"
#include "korvo/format.h"

namespace korvo {

uint64_t zone_map_chunk_count(uint32_t length) {
  return zone_map_chunk_count(length, kZoneMapChunkRows);
}

bool wants_zone_map(const BriselVector& vector) {
  // The column must be strictly longer than one chunk, so a column of exactly kZoneMapChunkRows
  // rows gets no zone map.
  return vector.length > kZoneMapChunkRows && type_has_min_max(vector.type);
}

std::vector<uint8_t> new_zone_map_blob(uint32_t length) {
  // For example, 20000 rows at 8192 rows per chunk give 3 chunks, and the last one holds 3616
  // rows.
  const uint64_t chunk_count = zone_map_chunk_count(length);
  std::vector<uint8_t> bytes(static_cast<size_t>(zone_map_bytes(chunk_count)));
  store_u32(bytes.data(), kZoneMapChunkRows);
  store_u32(bytes.data() + 4,
            static_cast<uint32_t>(chunk_count));  // at most 2^19 for a 32-bit length
  return bytes;
}

}  // namespace korvo
