// The writer's per-column record of the tree being written in one row group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/format.h"

namespace korvo {

// An index section (kind 256 or above) queued until all required sections of
// the row group are written.
struct PendingSection {
  uint16_t kind = 0;
  std::vector<uint8_t> bytes;
};

// One node of a row group's column tree: what the row-group footer will say
// about the column, plus its queued index sections and its ARRAY child.
// Zero-initialised, so every field that encoding leaves alone (the reserved
// ones included) is written as 0.
struct ColumnBuild {
  ColumnDescriptor descriptor;
  std::string name;                // the morsel's name; "<parent>.element" for a child
  LogicalType logical{};           // copied when descriptor.has_logical is 1
  ColumnStatistics statistics;     // filled by read acceleration
  uint8_t has_statistics = 0;
  std::vector<PendingSection> pending_sections;  // in write order
  std::vector<ColumnBuild> children;             // the ARRAY child, once encoded
};

}  // namespace korvo
