// Column statistics and zone-map chunk ranges from one pass over the rows.
#pragma once

#include <cstdint>

#include "korvo/brisel.h"
#include "korvo/format.h"

namespace korvo {

// What the caller knows about the vector's selection, so the pass can read
// the values without a lookup or a branch per row.
enum class RowCodes : uint8_t {
  // Every row's code is below data_length, null rows' included.
  IN_RANGE,
  // selection[r] == r for every row (and so in range).
  IDENTITY,
  // Only non-null rows' codes are known to be in range.
  NON_NULL_IN_RANGE,
};

// The zone-map records of the rows, chunk c covering rows c * kZoneMapChunkRows
// up to the next chunk or the end: {min, max} ordinal of its valid rows as two
// little-endian i64 at records + kZoneMapChunkBytes * c, or {INT64_MAX,
// INT64_MIN} for a chunk without a valid row.
struct ZoneMapRecords {
  uint8_t* records = nullptr;  // room for the chunk count of the vector's length
  bool complete = false;       // out: every valid row had an ordinal
};

// Told about each chunk of rows just before the pass reads it, so a caller can
// do its own work on the chunk's values while they are in the cache.
class ChunkHook {
 public:
  // Rows [first, end) of the next chunk, in row order, every chunk once.
  virtual void before_chunk(uint32_t first, uint32_t end) = 0;

  // For a string column: the {min, max} ordinal of the valid rows of a chunk
  // already heard of ({INT64_MAX, INT64_MIN} when it has none), when the hook
  // took them in its own pass over the chunk's strings; false when it has
  // not, and then the statistics pass reads the rows itself.
  virtual bool string_range_of_chunk(uint64_t /*chunk*/, int64_t* /*min*/, int64_t* /*max*/) {
    return false;
  }

 protected:
  ~ChunkHook() = default;
};

// compute_statistics in one pass over the rows that also fills `zone_map`
// when it is given. The statistics are those compute_statistics gives; the
// records are only complete when the type keeps a minimum and maximum and
// every valid row has an ordinal (false for elided string payloads).
// `hook`, when given, hears of every chunk of the vector's rows, also those
// that the statistics need not read.
void compute_statistics_and_zone_map(const BriselVector& vector, const LogicalType* logical,
                                     RowCodes codes, const void* sorted_values,
                                     uint32_t sorted_count, ColumnStatistics* out,
                                     ZoneMapRecords* zone_map, ChunkHook* hook = nullptr);

}  // namespace korvo
