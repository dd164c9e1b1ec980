// The parsed footer of one row group: header, writer tag, the tree of column
// descriptors and the section directory. Structure is validated here; the
// descriptors' own fields are judged when a column is looked up or rebuilt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "korvo/format.h"
#include "korvo/status.h"
#include "reader/checked_file.h"

namespace korvo {

struct ParsedColumnDescriptor {
  ColumnDescriptor descriptor;
  std::string name;
  LogicalType logical{};  // zero when the descriptor carries none
  OptionalStatistics statistics;
  std::vector<ParsedColumnDescriptor> children;  // one for ARRAY, none otherwise
};

struct RowGroupFooter {
  RowGroupFooterHeader header;
  std::string writer_tag;
  std::vector<ParsedColumnDescriptor> columns;  // top-level columns
  std::vector<SectionEntry> sections;           // the section directory, in file order
};

// Picks row group `row_group` from the checked file's directory, verifies its
// footer against the directory checksum and parses it. On success both
// outputs are filled; on failure they may hold a partly parsed footer.
Status parse_row_group_footer(const CheckedFile& file, uint32_t row_group, RowGroupFooter* out,
                              RowGroupDirEntry* entry);

Status parse_column_descriptor(ByteCursor& cursor, ParsedColumnDescriptor* node, int depth);

// The statistics records of a column and its descendants, in pre-order.
Status read_column_statistics(ByteCursor& cursor, ParsedColumnDescriptor* node);

}  // namespace korvo
