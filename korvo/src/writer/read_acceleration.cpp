// Read acceleration (ordering, statistics, zone maps, bloom filters) is not
// part of this build yet. Asking for it fails loudly rather than writing a
// file that silently lacks what was asked for.
#include "writer/read_acceleration.h"

namespace korvo {

namespace {

Status not_available(const std::string& name) {
  return format_status(MessageBuffer::Writer, Malformed,
      "column '%s': read_acceleration was requested but this build of the writer "
      "cannot order columns or compute statistics, zone maps or bloom filters",
      name.c_str());
}

}  // namespace

Status order_column_for_write(const MorselColumn&, const LogicalType*, const std::string& name,
                              ColumnValues*) {
  return not_available(name);
}

Status add_read_acceleration(const MorselColumn&, const LogicalType*, const ColumnValues&,
                             const WriteOptions&, ColumnBuild& build) {
  return not_available(build.name);
}

}  // namespace korvo
