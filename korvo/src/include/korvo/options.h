// Options of one korvo file as the writer applies them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/format.h"  // FileUuid

namespace korvo {

// Compression the writer offers large plain sections.
enum class SectionCodec : uint8_t {
  NONE = 0,
  ZSTD = 1,
  LZ4 = 2,
};

struct WriteOptions {
  // Order columns, compute statistics, write zone maps and bloom filters.
  bool read_acceleration = false;
  SectionCodec codec = SectionCodec::NONE;
  // 1 to 22 with codec ZSTD, 0 with any other codec (checked by FileWriter::begin).
  int32_t zstd_level = 0;
  // Columns that get a bloom filter; empty selects every eligible column.
  std::vector<std::string> bloom_columns;
  double bloom_false_positive_rate = 0.05;
  // One field id per top-level column, or empty for none.
  std::vector<uint32_t> field_ids;
  FileUuid file_uuid{};
  uint64_t created_at_unix_us = 0;
  std::string writer_tag;
};

}  // namespace korvo
