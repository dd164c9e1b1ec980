// Written images decoded by hand with the file records, independently of the
// reader: every record of both footers, checked framing and checksums, and
// the plain bytes of any section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/format/format_records.h"
#include "korvo/brisel.h"
#include "korvo/format.h"

namespace korvo::testing {

struct ParsedColumn {
  ColumnDescriptor descriptor;
  std::string name;
  LogicalType logical{};
  size_t offset_in_footer = 0;  // where the descriptor starts, from the footer's start
  std::vector<ParsedColumn> children;
};

struct ParsedRowGroup {
  RowGroupFooterHeader header;
  std::string writer_tag;
  std::vector<ParsedColumn> columns;
  size_t sections_in_footer = 0;  // where the section entries start, from the footer's start
  std::vector<SectionEntry> sections;
  std::vector<ColumnStatistics> statistics;
};

struct ParsedSchemaEntry {
  SchemaDescriptor descriptor;
  std::string name;
  LogicalType logical{};
  std::vector<ParsedSchemaEntry> children;
};

struct ParsedFile {
  FileHead head;
  FileTail tail;
  size_t footer_offset = 0;
  FileFooterHeader header;
  std::string writer_tag;
  // Where the directory, the schema and the statistics lengths start, from
  // the file footer's start.
  size_t directory_in_footer = 0;
  size_t schema_in_footer = 0;
  size_t statistics_in_footer = 0;
  std::vector<RowGroupDirEntry> directory;
  std::vector<ParsedSchemaEntry> schema;
  std::vector<std::vector<uint32_t>> statistics_lengths;  // per row group, per schema node
  std::vector<ParsedRowGroup> row_groups;
};

// Decodes a whole image, checking the framing and every checksum on the way;
// throws std::runtime_error at the first fault.
ParsedFile parse_file(const std::vector<uint8_t>& image);

// The plain bytes of one section (checksum verified).
std::vector<uint8_t> section_plain(const std::vector<uint8_t>& image, const SectionEntry& entry);

}  // namespace korvo::testing
