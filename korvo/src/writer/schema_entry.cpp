/*
 * Serializes a schema tree depth-first: each node's descriptor, its raw name bytes, its logical
 * type only when flagged, and then its children, so the entries come out in pre-order.
 */
#include "writer/schema_entry.h"

#include "core/format_records.h"
#include "core/little_endian.h"

namespace korvo {

void write_schema_entry(std::vector<uint8_t>& out, const SchemaNode& node) {
  SchemaDescriptor descriptor;
  descriptor.field_id = node.field_id;
  descriptor.name_length = static_cast<uint32_t>(node.name.size());
  descriptor.type = node.type;
  descriptor.has_logical = node.has_logical ? 1 : 0;
  // child_count lets the flat pre-order stream keep the tree's shape.
  descriptor.child_count = static_cast<uint32_t>(node.children.size());
  encode_schema_descriptor(descriptor, out);
  append_bytes(out, node.name.data(), node.name.size());
  if (node.has_logical) encode_logical_type(node.logical, out);
  for (const SchemaNode& child : node.children) write_schema_entry(out, child);
}

}  // namespace korvo
