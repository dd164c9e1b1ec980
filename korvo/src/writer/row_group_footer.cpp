// The column directory and statistics records of a row-group footer, and the
// per-row-group records kept for the file footer.
#include "core/format_records.h"
#include "core/little_endian.h"
#include "writer/row_group_assembly.h"

namespace korvo {

// Appends each node's descriptor, then its name's raw bytes, then its logical type only when the
// descriptor flags one, and then does the same for its children in pre-order.
void write_column_descriptors(std::vector<uint8_t>& out, const ColumnBuild& build) {
  encode_column_descriptor(build.descriptor, out);
  append_bytes(out, build.name.data(), build.name.size());
  if (build.descriptor.has_logical) encode_logical_type(build.logical, out);
  for (const ColumnBuild& child : build.children) write_column_descriptors(out, child);
}

void write_column_statistics(std::vector<uint8_t>& out, const ColumnBuild& build) {
  // Nodes without statistics add no bytes, so only nodes with has_statistics appear in the output,
  // still in pre-order.
  if (build.has_statistics) encode_column_statistics(build.statistics, out);
  for (const ColumnBuild& child : build.children) write_column_statistics(out, child);
}

uint32_t count_sections(const ColumnBuild& build) {
  uint32_t count = build.descriptor.section_count + build.descriptor.index_section_count;
  for (const ColumnBuild& child : build.children) count += count_sections(child);
  return count;
}

void collect_statistics_records(const ColumnBuild& build, std::vector<OptionalStatistics>& records) {
  OptionalStatistics record;
  // Every node yields a record; a node without statistics gets present 0 and leaves the record's
  // statistics at their default value.
  record.present = build.has_statistics ? 1 : 0;
  if (build.has_statistics) record.statistics = build.statistics;
  records.push_back(record);
  for (const ColumnBuild& child : build.children) collect_statistics_records(child, records);
}

}  // namespace korvo
