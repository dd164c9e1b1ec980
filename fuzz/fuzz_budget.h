// The harness's memory budget. A file may legitimately declare more rows
// than a fuzzing process can hold (a constant column of four billion rows is
// a few hundred bytes on disk); such files are skipped here, after reading
// their metadata, never refused by the library.
#pragma once

#include <cstdint>

#include "korvo/brisel.h"
#include "korvo/metadata.h"

namespace korvo_fuzz {

constexpr uint64_t kMorselBudgetBytes = uint64_t{192} << 20;

// What rebuilding the column can allocate at most: selections (owned or the
// shared ones), validity and data sized by the declared shape, and for
// strings the most their stored bytes can decode to.
inline uint64_t column_memory_bound(const korvo::ColumnMetadata& c) {
  const uint64_t rows = c.length;
  uint64_t bytes = 8 * rows + rows / 8 + 256;
  if (korvo::type_is_string(c.type)) {
    bytes += 3 * 65536 * c.byte_bytes;
  } else if (c.type == BRISEL_BOOL) {
    bytes += c.data_length / 8 + 8;
  } else if (c.type == BRISEL_ARRAY) {
    bytes += 4 * (rows + 1);
  } else {
    const LogicalType* logical = c.has_logical ? &c.logical : nullptr;
    bytes += static_cast<uint64_t>(c.data_length) * korvo::fixed_item_width(c.type, logical);
  }
  for (const korvo::ColumnMetadata& child : c.children) bytes += column_memory_bound(child);
  return bytes;
}

// A top-level column whose length is not the row group's row count is
// refused before that length sizes anything; only its string sections (sized
// by their own counts, before the selection is looked at) can cost memory.
inline uint64_t refused_column_memory_bound(const korvo::ColumnMetadata& c) {
  return 256 + (korvo::type_is_string(c.type) ? 3 * 65536 * c.byte_bytes : 0);
}

inline bool morsel_fits_budget(const korvo::RowGroupMetadata& metadata) {
  if (metadata.row_count > kMorselBudgetBytes)
    return false;  // a columnless morsel still counts rows
  uint64_t total = 0;
  for (const korvo::ColumnMetadata& c : metadata.columns) {
    total +=
        c.length == metadata.row_count ? column_memory_bound(c) : refused_column_memory_bound(c);
    if (total > kMorselBudgetBytes) return false;
  }
  return true;
}

}  // namespace korvo_fuzz
