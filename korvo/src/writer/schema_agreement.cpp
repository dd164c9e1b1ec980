// The file's schema: fixed from the first accepted row group, and every later
// row group held to it.
#include <cstring>

#include "core/error_status.h"
#include "writer/row_group_assembly.h"

namespace korvo {

// Copies only what later row groups are held to: field id, name, type, the logical flag and
// descriptor, and the children in the same order. Section counts and statistics are not kept.
SchemaEntry schema_node_from_column(const ColumnNode& build) {
  SchemaEntry node;
  node.field_id = build.descriptor.field_id;
  node.name = build.name;
  node.type = build.descriptor.type;
  node.has_logical = build.descriptor.has_logical != 0;
  node.logical = build.logical;
  node.children.reserve(build.children.size());
  for (const ColumnNode& child : build.children)
    node.children.push_back(schema_node_from_column(child));
  return node;
}

// Compares in a fixed order (name, type, logical presence, logical descriptor, field id, child
// count, then children by position) and returns the first difference, so children that are
// reordered fail on their names.
Status check_schema_agreement(const SchemaEntry& schema, const ColumnNode& build,
                              uint32_t row_group) {
  const char* name = build.name.c_str();
  if (build.name != schema.name) {
    return writer_error(Malformed,
                        "row group %u has column '%s' where the file's schema has '%s' — "
                        "every row group in a file must share one schema",
                        row_group, name, schema.name.c_str());
  }
  if (build.descriptor.type != schema.type) {
    return writer_error(Malformed,
                        "row group %u: column '%s' is type %u but the file's schema says %u",
                        row_group, name, build.descriptor.type, schema.type);
  }
  // The descriptor's flag is an integer, and any nonzero value counts as present, the same rule
  // used when the schema node was built.
  const bool column_has_logical = build.descriptor.has_logical != 0;
  if (column_has_logical != schema.has_logical) {
    return writer_error(
        Malformed,
        "row group %u: column '%s' %s a logical type descriptor but the file's schema %s one",
        row_group, name, column_has_logical ? "carries" : "lacks",
        schema.has_logical ? "has" : "does not");
  }
  // This is reached only when both sides agree on presence, so a column without a descriptor never
  // has its unused logical field compared.
  if (column_has_logical && !same_logical_type(build.logical, schema.logical)) {
    return writer_error(
        Malformed,
        "row group %u: "
        "column '%s' carries a different logical type descriptor than the file's schema",
        row_group, name);
  }
  if (build.descriptor.field_id != schema.field_id) {
    return writer_error(Malformed,
                        "row group %u: column '%s' has field_id %u but the file's schema says %u",
                        row_group, name, build.descriptor.field_id, schema.field_id);
  }
  // Equal child counts keep the positional recursion below in range for both trees.
  if (build.children.size() != schema.children.size()) {
    return writer_error(Malformed,
                        "row group %u: column '%s' has %zu children but the file's schema says %zu",
                        row_group, name, build.children.size(), schema.children.size());
  }
  for (size_t i = 0; i < build.children.size(); ++i) {
    KORVO_RETURN_IF_ERROR(check_schema_agreement(schema.children[i], build.children[i], row_group));
  }
  return Status();
}

}  // namespace korvo
