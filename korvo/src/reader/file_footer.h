// The parsed file footer: header, writer tag, row-group directory, schema tree
// and the per-row-group statistics, validated field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/format.h"
#include "korvo/metadata.h"
#include "korvo/status.h"

namespace korvo {

struct FileFooter {
  FileFooterHeader header;
  std::string writer_tag;
  std::vector<RowGroupDirEntry> directory;
  std::vector<SchemaEntry> schema;  // top-level nodes, each holding its children
  // statistics[i][j]: row group i, schema node j in pre-order.
  // Empty when the footer was parsed with FooterStatistics::CheckOnly.
  std::vector<std::vector<OptionalStatistics>> statistics;
};

// Whether the statistics records are built or only checked. Only
// read_metadata returns them; the per-row-group readers parse the file footer
// on every call, and building every row group's records there would make a
// sweep over a file's row groups quadratic in their number.
enum class FooterStatistics { Decode, CheckOnly };

// Parses the `length` footer bytes at `footer`, which lie at absolute offset
// `footer_offset` (the bound for every data region and row-group footer).
// Either mode refuses the same footers with the same status.
Status parse_file_footer(const uint8_t* footer, uint32_t length, uint64_t footer_offset,
                         FileFooter* out, FooterStatistics statistics = FooterStatistics::Decode);

}  // namespace korvo
