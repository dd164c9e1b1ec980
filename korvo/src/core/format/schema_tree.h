// The file footer's schema tree and its statistics blocks, encoded and
// decoded side by side so that the layout lives in one place.
//
// The schema is a tree of SchemaEntry: the writer builds it from its first
// row group, encode_schema lays it down, decode_schema reads it back and the
// reader hands it to its caller as it is. The decoders make the layout's
// checks (a record or length that runs past the footer, a count that cannot
// fit, the ARRAY child rule, the nesting limit) with the reader's messages;
// what the values mean is judged by the reader.
#pragma once

#include <cstdint>
#include <vector>

#include "core/format/byte_cursor.h"
#include "korvo/format.h"
#include "korvo/metadata.h"
#include "korvo/status.h"

namespace korvo {

// The top-level entries in order, each followed by its children (pre-order).
void encode_schema(const std::vector<SchemaEntry>& schema, std::vector<uint8_t>& out);
// One entry (descriptor, name, LogicalType when present) and its children.
void encode_schema_entry(const SchemaEntry& node, std::vector<uint8_t>& out);

// `column_count` top-level entries, refused before anything is sized when
// their descriptors alone cannot fit in what remains.
Status decode_schema(ByteCursor& cursor, uint32_t column_count, std::vector<SchemaEntry>* schema);
// One entry and its children at nesting depth `depth` (0 for a top-level one).
Status decode_schema_entry(ByteCursor& cursor, SchemaEntry* node, int depth);

// 1 plus the counts of the node's children, recursively.
uint32_t count_schema_nodes(const SchemaEntry& node);
// The nodes of the whole tree, all levels counted.
uint64_t count_schema_nodes(const std::vector<SchemaEntry>& schema);

// The statistics blocks: per row group, one length-prefixed block per schema
// node in pre-order.
void encode_statistics_blocks(const std::vector<std::vector<OptionalStatistics>>& row_groups,
                              std::vector<uint8_t>& out);
// `row_group_count` lists of `node_count` records each.
Status decode_statistics_blocks(ByteCursor& cursor, size_t row_group_count, uint64_t node_count,
                                std::vector<std::vector<OptionalStatistics>>* row_groups);
// Told where each row group's blocks start, just before they are read: for a
// caller that does its own work on the footer's bytes as the walk reaches
// them.
struct BlocksProgress {
  void (*reached)(const uint8_t* at, void* context) = nullptr;
  void* context = nullptr;
};

// The same checks in the same order, building nothing: for the readers that
// return no statistics but must refuse every footer that the decoder refuses.
Status skip_statistics_blocks(ByteCursor& cursor, size_t row_group_count, uint64_t node_count,
                              const BlocksProgress& progress = BlocksProgress());

}  // namespace korvo
