// One row group rebuilt as the columns of a morsel, narrowed to the requested
// columns. Nothing is published until every column has been rebuilt, so a
// failing read leaves the caller's morsel as it was.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "korvo/reader.h"
#include "reader/checked_readers.h"
#include "reader/column_name_index.h"
#include "reader/column_reconstruction.h"
#include "reader/reader_status.h"
#include "reader/row_group_footer.h"
#include "reader/section_reader.h"

namespace korvo {
namespace v1 {

namespace {

// The first top-level column named `wanted`, in directory order.
const ColumnNode* scan_for_column(const RowGroupFooter& footer, const std::string& wanted) {
  for (const ColumnNode& column : footer.columns) {
    if (column.name == wanted) return &column;
  }
  return nullptr;
}

Status not_in_file(const std::string& wanted) {
  return reader_error(Malformed, "requested column '%s' is not in this file", wanted.c_str());
}

// The top-level descriptors to read, in the order asked for; every name is
// resolved before any column is decoded. Several names go through an index
// of the column names (ColumnNameIndex), which finds the column a scan in
// directory order finds; one name is found by that scan, which costs less
// than building the index.
Status select_columns(const RowGroupFooter& footer, const ReadOptions& options,
                      std::vector<const ColumnNode*>* selected) {
  if (options.columns.empty()) {
    for (const ColumnNode& column : footer.columns) selected->push_back(&column);
    return Status();
  }
  if (options.columns.size() == 1) {
    const ColumnNode* match = scan_for_column(footer, options.columns[0]);
    if (match == nullptr) return not_in_file(options.columns[0]);
    selected->push_back(match);
    return Status();
  }
  const ColumnNameIndex by_name(footer.columns);
  selected->reserve(options.columns.size());
  for (const std::string& wanted : options.columns) {
    const ColumnNode* match = by_name.find(wanted);
    if (match == nullptr) return not_in_file(wanted);
    selected->push_back(match);
  }
  return Status();
}

}  // namespace

Status read_morsel(const uint8_t* data, size_t /*size*/, uint64_t footer_offset,
                   uint32_t footer_bytes, uint32_t row_group, const ReadOptions& options,
                   CxxMorsel* out) {
  CheckedFile file;
  KORVO_RETURN_IF_ERROR(
      open_checked_file(data, footer_offset, footer_bytes, FooterStatistics::CheckOnly, &file));
  return read_morsel(file, row_group, options, out);
}

Status read_morsel(const CheckedFile& file, uint32_t row_group, const ReadOptions& options,
                   CxxMorsel* out) {
  RowGroupFooter footer;
  RowGroupDirEntry entry;
  KORVO_RETURN_IF_ERROR(parse_row_group_footer(file, row_group, &footer, &entry));
  SectionClaims claims;
  RowGroupContext context = make_row_group_context(file.data, entry, footer);
  context.claims = &claims;
  // A column requested again reads the very entries whose bytes its first
  // read claimed: it is decoded again, without claiming them a second time.
  RowGroupContext repeat_context = context;
  repeat_context.claims = nullptr;

  std::vector<const ColumnNode*> selected;
  KORVO_RETURN_IF_ERROR(select_columns(footer, options, &selected));
  const uint64_t row_count = footer.header.row_count;
  // A morsel without columns carries its row count in a 32-bit field; a count
  // beyond it is refused rather than cut.
  if (selected.empty() && row_count > UINT32_MAX) {
    return reader_error(
        Malformed, "row group %u holds %llu rows, more than a morsel without columns can count",
        row_group, static_cast<ull>(row_count));
  }

  std::vector<MorselColumn> columns;
  std::vector<std::string> names;
  columns.reserve(selected.size());
  names.reserve(selected.size());
  std::unordered_set<const ColumnNode*> read_before;
  for (const ColumnNode* descriptor : selected) {
    const bool repeated = !read_before.insert(descriptor).second;
    MorselColumn column;
    KORVO_RETURN_IF_ERROR(
        reconstruct_column(repeated ? repeat_context : context, *descriptor, row_count, &column));
    columns.push_back(std::move(column));
    names.push_back(descriptor->name);
  }
  // Only a read that has passed every check takes its shared selections.
  for (size_t i = 0; i < columns.size(); ++i) {
    KORVO_RETURN_IF_ERROR(share_selections(*selected[i], &columns[i]));
  }

  out->columns.swap(columns);
  out->names.swap(names);
  out->row_count = selected.empty() ? static_cast<uint32_t>(row_count) : 0;
  // Only the first byte of the word after row_count belongs to this reader.
  std::memset(reinterpret_cast<uint8_t*>(&out->reserved), 0, 1);
  return Status();
}

}  // namespace v1
}  // namespace korvo
