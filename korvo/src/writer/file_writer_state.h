// Everything a korvo::FileWriter holds between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/format.h"
#include "korvo/image_buffer.h"
#include "korvo/metadata.h"
#include "korvo/options.h"

namespace korvo {

struct FileWriterState {
  WriteOptions options;
  ImageBuffer* out = nullptr;  // the caller's image, not owned
  bool begun = false;
  bool finished = false;
  std::vector<RowGroupDirEntry> directory;  // one per accepted row group
  uint64_t rows_written = 0;
  std::vector<SchemaEntry> schema;  // fixed by the first accepted row group
  // Per accepted row group, one record per column of the tree in pre-order.
  std::vector<std::vector<OptionalStatistics>> row_group_statistics;
};

}  // namespace korvo
