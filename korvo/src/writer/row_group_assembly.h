// The helpers of korvo::FileWriter::add_row_group: the schema every row group
// is held to, the checks around a row group's columns, and the records the
// file footer keeps of each accepted row group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/format/column_tree.h"
#include "korvo/brisel.h"
#include "korvo/options.h"
#include "korvo/status.h"
#include "writer/file_writer_state.h"

namespace korvo {

SchemaEntry schema_node_from_column(const ColumnNode& build);

// The first difference between the file's schema node and a later row
// group's column (recursively through children), as a code-7 failure.
Status check_schema_agreement(const SchemaEntry& schema, const ColumnNode& build,
                              uint32_t row_group);

// Every column of the morsel has the row group's row count.
Status check_column_lengths(const CxxMorsel& morsel, uint32_t row_count);

// The first accepted row group fixes the file's schema; later ones must
// match it.
Status settle_schema(FileWriterState& state, const std::vector<ColumnNode>& builds, uint32_t index);

// The row-group footer's header, its counts left to the footer's encoder.
RowGroupFooterHeader row_group_footer_header(const WriteOptions& options, uint32_t row_count);

// Every written section belongs to exactly one column's required or index
// slice; a failure names row group `index`.
Status check_section_tally(const std::vector<ColumnNode>& builds, size_t written, uint32_t index);

// Required and index sections of the node and its descendants.
uint32_t count_sections(const ColumnNode& build);

// One OptionalStatistics per node, in pre-order.
void collect_statistics_records(const ColumnNode& build, std::vector<OptionalStatistics>& records);

}  // namespace korvo
