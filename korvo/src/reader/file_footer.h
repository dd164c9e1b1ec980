// The parsed file footer: header, writer tag, row-group directory, schema tree
// and the per-row-group statistics, validated field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "korvo/format.h"
#include "korvo/metadata.h"
#include "korvo/status.h"

namespace korvo {

struct FooterSchemaNode {
  SchemaDescriptor descriptor;
  std::string name;
  LogicalType logical{};  // zero when the descriptor carries none
  std::vector<FooterSchemaNode> children;
};

struct FileFooter {
  FileFooterHeader header;
  std::string writer_tag;
  std::vector<RowGroupDirEntry> directory;
  std::vector<FooterSchemaNode> schema;  // top-level nodes, each holding its children
  // statistics[i][j]: row group i, schema node j in pre-order.
  std::vector<std::vector<OptionalStatistics>> statistics;
};

// Parses the `length` footer bytes at `footer`, which lie at absolute offset
// `footer_offset` (the bound for every data region and row-group footer).
Status parse_file_footer(const uint8_t* footer, uint32_t length, uint64_t footer_offset,
                         FileFooter* out);

// One schema entry and its children at nesting depth `depth`.
Status parse_schema_entry(ByteCursor& cursor, FooterSchemaNode* node, int depth);

// 1 plus the counts of the node's children, recursively.
uint32_t count_schema_nodes(const FooterSchemaNode& node);

void copy_schema_entry(const FooterSchemaNode& node, SchemaEntry* out);

}  // namespace korvo
