// Everything a korvo::FileWriter holds between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/format.h"
#include "korvo/options.h"

namespace korvo {

// One column of the file's schema, fixed by the first accepted row group.
struct SchemaNode {
  uint32_t field_id = 0;
  std::string name;
  uint32_t type = 0;
  bool has_logical = false;
  LogicalType logical{};  // bytes 6 and 7 zero
  std::vector<SchemaNode> children;
};

struct FileWriterState {
  WriteOptions options;
  std::vector<uint8_t>* out = nullptr;  // the caller's image, not owned
  bool begun = false;
  bool finished = false;
  std::vector<RowGroupDirEntry> directory;  // one per accepted row group
  uint64_t rows_written = 0;
  std::vector<SchemaNode> schema;
  // Per accepted row group, one record per column of the tree in pre-order.
  std::vector<std::vector<OptionalStatistics>> row_group_statistics;
};

}  // namespace korvo
