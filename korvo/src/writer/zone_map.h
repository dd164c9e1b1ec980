// Zone maps: the minimum and maximum ordinal of the valid rows of every chunk
// of 8192 consecutive rows, so that a reader can skip chunks by comparing
// plain signed integers. The records are filled by the statistics pass
// (compute_statistics_and_zone_map), which reads the rows once for both.
#pragma once

#include <cstdint>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {

// Chunks of kZoneMapChunkRows rows that cover `length` rows (the last one may
// be short). Computed in 64 bits, so no 32-bit length overflows it.
uint64_t zone_map_chunk_count(uint32_t length);

// Whether a column gets a zone map: only one longer than a chunk (for shorter
// ones the statistics say the same) whose type keeps a minimum and maximum.
bool wants_zone_map(const BriselVector& vector);

// The ZONE_MAP section bytes for `length` rows, allocated once at their final
// size: the header (chunk_rows, chunk_count) written, the chunk records zero
// until the statistics pass fills them from byte kZoneMapHeaderBytes on.
std::vector<uint8_t> new_zone_map_blob(uint32_t length);

}  // namespace korvo
