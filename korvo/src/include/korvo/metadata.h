// What the reader reports about a file without rebuilding its columns: the
// file footer's schema, row groups and statistics (FileMetadata), and one row
// group's columns with their shapes, extents, zone maps and bloom filters
// (RowGroupMetadata).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/format.h"

namespace korvo {

// One column of the file's schema; an ARRAY column has exactly one child.
struct SchemaEntry {
  std::string name;
  uint32_t field_id = 0;
  uint32_t type = 0;  // BriselType
  bool has_logical = false;
  LogicalType logical{};  // all zero when has_logical is false
  std::vector<SchemaEntry> children;
};

// One row group of the file footer's directory.
struct RowGroupEntry {
  uint64_t row_count = 0;
  uint64_t first_row = 0;
  uint64_t byte_offset = 0;
  uint64_t byte_bytes = 0;
  uint64_t footer_offset = 0;
  uint32_t footer_bytes = 0;
  // One record per schema node, in pre-order (a column, then its children).
  std::vector<OptionalStatistics> column_statistics;
};

// The file footer, as read_metadata reports it.
struct FileMetadata {
  uint16_t version = 0;
  uint64_t row_count = 0;
  FileUuid file_uuid{};
  uint64_t created_at_unix_us = 0;
  std::string writer_tag;
  std::vector<SchemaEntry> columns;
  std::vector<RowGroupEntry> row_groups;
};

// One column of one row group, as read_row_group_metadata reports it.
struct ColumnMetadata {
  std::string name;
  uint32_t field_id = 0;
  uint32_t type = 0;  // BriselType
  uint8_t has_logical = 0;
  LogicalType logical{};
  uint32_t length = 0;
  uint32_t data_length = 0;
  uint8_t vector_flags = 0;
  uint8_t selection_kind = 0;  // as stored, not validated
  uint8_t value_order = 0;     // as stored, not validated
  // The smallest byte range covering the column's required sections and its
  // children's; both 0 when there are none.
  uint64_t byte_offset = 0;
  uint64_t byte_bytes = 0;
  OptionalStatistics statistics;
  uint32_t chunk_rows = 0;  // 0 when the column has no zone map
  std::vector<ZoneMapChunk> chunks;
  std::vector<uint8_t> bloom;  // the bloom filter blob; empty when there is none
  std::vector<ColumnMetadata> children;
};

struct RowGroupMetadata {
  uint64_t row_count = 0;
  std::vector<ColumnMetadata> columns;
};

}  // namespace korvo
