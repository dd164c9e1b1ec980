// The pieces of one row group's footer and of the schema it is held to.
#pragma once

#include <cstdint>
#include <vector>

#include "korvo/status.h"
#include "writer/column_build.h"
#include "writer/file_writer_state.h"

namespace korvo {

SchemaEntry schema_node_from_column(const ColumnBuild& build);

// The first difference between the file's schema node and a later row
// group's column (recursively through children), as a code-7 failure.
Status check_schema_agreement(const SchemaEntry& schema, const ColumnBuild& build, uint32_t row_group);

// Column directory entries of the tree in pre-order: descriptor, name and,
// when present, the LogicalType.
void write_column_descriptors(std::vector<uint8_t>& out, const ColumnBuild& build);

// The 48-byte statistics records of the nodes that have them, in pre-order.
void write_column_statistics(std::vector<uint8_t>& out, const ColumnBuild& build);

// Required and index sections of the node and its descendants.
uint32_t count_sections(const ColumnBuild& build);

// One OptionalStatistics per node, in pre-order.
void collect_statistics_records(const ColumnBuild& build, std::vector<OptionalStatistics>& records);

}  // namespace korvo
