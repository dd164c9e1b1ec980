#pragma once

#include <cstdint>
#include <vector>

#include "writer/file_writer_state.h"

namespace korvo {

// Appends the node's schema entry (descriptor, name, LogicalType when
// present) and then its children's, in pre-order.
void write_schema_entry(std::vector<uint8_t>& out, const SchemaNode& node);

}  // namespace korvo
