// A row group's footer and its column directory tree, encoded and decoded
// side by side so that the layout lives in one place.
//
// The writer fills one ColumnNode per column while it encodes the column's
// sections, encode_row_group_footer lays the footer down, and
// decode_row_group_footer gives the reader the same tree back. The decoders
// make the layout's checks (a record or length that runs past the footer, a
// count that cannot fit, the ARRAY child rule, the nesting limit) with the
// reader's messages; the descriptors' own fields are judged by the reader
// when a column is looked up or rebuilt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/format/byte_cursor.h"
#include "korvo/brisel.h"  // LogicalType
#include "korvo/format.h"
#include "korvo/status.h"

namespace korvo {

// One column directory entry with its descendants. Zero-initialised, so
// every descriptor field the writer leaves alone (the reserved ones
// included) is written as 0.
struct ColumnNode {
  ColumnDescriptor descriptor;  // as stored, every field verbatim
  std::string name;
  LogicalType logical{};             // zero when descriptor.has_logical is 0
  OptionalStatistics statistics;     // present when descriptor.statistics_bytes is non-zero
  std::vector<ColumnNode> children;  // one for ARRAY, none otherwise
};

struct RowGroupFooter {
  RowGroupFooterHeader header;
  std::string writer_tag;
  std::vector<ColumnNode> columns;     // top-level columns
  std::vector<SectionEntry> sections;  // the section directory, in file order
};

// Header, writer tag, the column directory in pre-order, the section
// directory and the statistics records. The header's column_count,
// section_count and writer_tag_length are taken from the parts.
void encode_row_group_footer(const RowGroupFooterHeader& header, const std::string& writer_tag,
                             const std::vector<ColumnNode>& columns,
                             const std::vector<SectionEntry>& sections, std::vector<uint8_t>& out);

// The `length` footer bytes of row group `row_group` (named in messages).
// On failure *out may hold a partly decoded footer.
Status decode_row_group_footer(const uint8_t* bytes, uint32_t length, uint32_t row_group,
                               RowGroupFooter* out);

// One directory entry (descriptor, name, LogicalType when present) and its
// children at nesting depth `depth` (0 for a top-level column).
Status decode_column_entry(ByteCursor& cursor, ColumnNode* node, int depth);

}  // namespace korvo
