// Zone maps: the minimum and maximum ordinal of the valid rows of every chunk
// of 8192 consecutive rows, so that a reader can skip chunks by comparing
// plain signed integers.
#pragma once

#include <cstdint>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {

// Chunks of kZoneMapChunkRows rows that cover `length` rows (the last one may
// be short). Computed in 64 bits, so no 32-bit length overflows it.
uint64_t zone_map_chunk_count(uint32_t length);

// Replaces *blob with the ZONE_MAP section bytes of the vector and returns
// true; false (blob untouched) when the type keeps no minimum and maximum or
// some valid row's value has no ordinal (a string column whose payloads were
// elided). The vector must have passed the column encoder's checks: a
// selection when it has rows, every valid row's code below data_length, a
// sound string body. The row count decides nothing here: the caller decides
// which columns get a zone map.
bool build_zone_map(const BriselVector& vector, const LogicalType* logical, std::vector<uint8_t>* blob);

}  // namespace korvo
