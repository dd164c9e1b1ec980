// What korvo::FileWriter::add_row_group checks and keeps around the sections
// of one row group.
#include "writer/row_group_assembly.h"

#include "core/error_status.h"

namespace korvo {

// Returns an error for the first column whose view length differs from row_count, naming it
// through morsel.names at the same index; a morsel with no columns passes.
Status check_column_lengths(const CxxMorsel& morsel, uint32_t row_count) {
  // A reader refuses a column whose length differs from its row group's row
  // count.
  for (size_t i = 0; i < morsel.columns.size(); ++i) {
    const uint32_t length = morsel.columns[i].view.length;
    if (length != row_count) {
      return writer_error(Malformed,
                          "column '%s' has %u rows but the row group has %u — "
                          "every column of a morsel must have the same length",
                          morsel.names[i].c_str(), length, row_count);
    }
  }
  return Status();
}

Status settle_schema(FileWriterState& state, const std::vector<ColumnNode>& builds,
                     uint32_t index) {
  // An empty directory means no row group has been accepted yet, so this row group's tree becomes
  // the schema; clearing first keeps it from being added to whatever the schema already held.
  if (state.directory.empty()) {
    state.schema.clear();
    for (const ColumnNode& build : builds) state.schema.push_back(schema_node_from_column(build));
    return Status();
  }
  // Comparing the column counts first keeps the index loop below in range for both vectors.
  if (state.schema.size() != builds.size()) {
    return writer_error(Malformed,
                        "row group %u has %zu columns but the file's schema has %zu — "
                        "every row group in a file must share one schema",
                        index, builds.size(), state.schema.size());
  }
  for (size_t i = 0; i < builds.size(); ++i) {
    // Each top-level column is compared with its schema node in order, and the first disagreement
    // anywhere in its subtree ends the check.
    KORVO_RETURN_IF_ERROR(check_schema_agreement(state.schema[i], builds[i], index));
  }
  return Status();
}

RowGroupFooterHeader row_group_footer_header(const WriteOptions& options, uint32_t row_count) {
  RowGroupFooterHeader header;
  header.row_count = row_count;
  header.file_uuid = options.file_uuid;
  header.created_at_unix_us = options.created_at_unix_us;
  return header;
}

Status check_section_tally(const std::vector<ColumnNode>& builds, size_t written, uint32_t index) {
  uint64_t claimed = 0;
  // Summed in 64 bits over each top-level tree; a mismatch means a section was written that no
  // descriptor counts, or a descriptor counts one that was never written.
  for (const ColumnNode& build : builds) claimed += count_sections(build);
  if (claimed != written) {
    return writer_error(
        Malformed, "internal: row group %u's column tree claims %u sections but %zu were written",
        index, static_cast<unsigned>(claimed), written);
  }
  return Status();
}

// Adds a node's own required and index sections to all of its descendants'. For example, a node
// with 2 required sections and 1 index section, plus one child with 3 required sections, counts 6.
uint32_t count_sections(const ColumnNode& build) {
  uint32_t count = build.descriptor.section_count + build.descriptor.index_section_count;
  for (const ColumnNode& child : build.children) count += count_sections(child);
  return count;
}

// Pushes one record for every node, with or without statistics, so record k belongs to the k-th
// node in pre-order.
void collect_statistics_records(const ColumnNode& build, std::vector<OptionalStatistics>& records) {
  records.push_back(build.statistics);
  for (const ColumnNode& child : build.children) collect_statistics_records(child, records);
}

}  // namespace korvo
