// The variable-length parts of a row-group footer: the column directory, the
// section directory and the statistics records.
#include "core/format/column_tree.h"

#include "core/error_status.h"
#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

namespace {

// Writes one directory entry in pre-order: descriptor, name bytes, the logical-type record only
// when has_logical is non-zero, then each child the same way. The descriptor is stored as given,
// so its name_length, has_logical and child_count must match name.size(), the logical record and
// children.size(), or decode_column_entry will read a different layout.
void encode_column_entry(const ColumnNode& node, std::vector<uint8_t>& out) {
  encode_column_descriptor(node.descriptor, out);
  append_bytes(out, node.name.data(), node.name.size());
  if (node.descriptor.has_logical != 0) encode_logical_type(node.logical, out);
  for (const ColumnNode& child : node.children) encode_column_entry(child, out);
}

// A node with statistics_bytes set stores its 48-byte record; the others
// store nothing, and there is no length prefix.
void encode_statistics_records(const ColumnNode& node, std::vector<uint8_t>& out) {
  // encode_column_statistics always appends 48 bytes, while the decoder takes statistics_bytes
  // bytes, so a non-zero statistics_bytes must be 48 for the records that follow to stay aligned.
  if (node.descriptor.statistics_bytes != 0)
    encode_column_statistics(node.statistics.statistics, out);
  for (const ColumnNode& child : node.children) encode_statistics_records(child, out);
}

Status decode_columns(ByteCursor& cursor, uint32_t r, uint32_t count,
                      std::vector<ColumnNode>* columns) {
  // Every top-level column needs at least one descriptor, so this lower bound rejects an
  // impossible count before resize allocates for it; the product is taken in 64 bits so a count
  // near 2^32 cannot wrap.
  if (static_cast<uint64_t>(count) * kColumnDescriptorBytes > cursor.remaining()) {
    return reader_error(
        Malformed,
        "row group %u claims %u columns, which cannot fit in its remaining %zu footer bytes", r,
        count, cursor.remaining());
  }
  // Names, logical types and children are bounds-checked entry by entry in decode_column_entry.
  columns->resize(count);
  for (ColumnNode& column : *columns)
    KORVO_RETURN_IF_ERROR(decode_column_entry(cursor, &column, 0));
  return Status();
}

Status decode_sections(ByteCursor& cursor, uint32_t r, uint32_t count,
                       std::vector<SectionEntry>* sections) {
  // Section entries are fixed size, so this one check covers them all: after it, each take below
  // has its bytes and never returns nullptr.
  if (static_cast<uint64_t>(count) * kSectionEntryBytes > cursor.remaining()) {
    return reader_error(
        Malformed,
        "row group %u claims %u sections, which cannot fit in its remaining %zu footer bytes", r,
        count, cursor.remaining());
  }
  sections->resize(count);
  for (SectionEntry& entry : *sections)
    entry = decode_section_entry(cursor.take(kSectionEntryBytes));
  return Status();
}

// A record of any length is accepted: one shorter than 48 bytes leaves the
// rest of the statistics zero, and bytes beyond the first 48 are skipped.
// Children follow their parent, as in the column directory.
Status decode_statistics_records(ByteCursor& cursor, ColumnNode* node) {
  // statistics_bytes comes from the stored descriptor and can be any u32; take fails without
  // moving when it exceeds what remains.
  const uint32_t n = node->descriptor.statistics_bytes;
  if (n != 0) {
    const uint8_t* bytes = cursor.take(n);
    if (bytes == nullptr) {
      return reader_error(
          Truncated, "column '%s' declares %u statistics bytes but only %zu remain in the footer",
          node->name.c_str(), n, cursor.remaining());
    }
    // n is non-zero here, so the block is marked present, decoded from at most its first 48 bytes.
    node->statistics = decode_statistics_block(bytes, n);
  }
  for (ColumnNode& child : node->children)
    KORVO_RETURN_IF_ERROR(decode_statistics_records(cursor, &child));
  return Status();
}

}  // namespace

// The footer is laid down in the order decode_row_group_footer reads it: header, writer tag,
// column directory, section directory, then statistics in the same pre-order as the directory.
void encode_row_group_footer(const RowGroupFooterHeader& header, const std::string& writer_tag,
                             const std::vector<ColumnNode>& columns,
                             const std::vector<SectionEntry>& sections, std::vector<uint8_t>& out) {
  // The three counts are overwritten from the parts so they always agree with what follows; every
  // other header field is written as given.
  RowGroupFooterHeader stored = header;
  stored.column_count = static_cast<uint32_t>(columns.size());
  stored.section_count = static_cast<uint32_t>(sections.size());
  stored.writer_tag_length = static_cast<uint32_t>(writer_tag.size());
  encode_row_group_footer_header(stored, out);
  append_bytes(out, writer_tag.data(), writer_tag.size());
  for (const ColumnNode& column : columns) encode_column_entry(column, out);
  for (const SectionEntry& entry : sections) encode_section_entry(entry, out);
  for (const ColumnNode& column : columns) encode_statistics_records(column, out);
}

Status decode_column_entry(ByteCursor& cursor, ColumnNode* node, int depth) {
  // Checked before any bytes are taken, so recursion depth is bounded by kMaxNestingDepth whatever
  // the footer holds; top-level columns enter at depth 0.
  if (depth > kMaxNestingDepth) {
    return reader_error(Malformed, "column nesting exceeds 32 levels; refusing to recurse further");
  }
  const uint8_t* fixed = cursor.take(kColumnDescriptorBytes);
  if (fixed == nullptr) {
    return reader_error(Truncated, "footer ends inside a column directory entry");
  }
  node->descriptor = decode_column_descriptor(fixed);
  const ColumnDescriptor& d = node->descriptor;
  // read_bytes fails without assigning when name_length exceeds what remains, so a huge stored
  // length costs no allocation.
  if (!cursor.read_bytes(d.name_length, &node->name)) {
    return reader_error(Truncated, "column name claims %u bytes but only %zu remain in the footer",
                        d.name_length, cursor.remaining());
  }
  if (d.has_logical != 0) {
    const uint8_t* logical = cursor.take(kLogicalTypeBytes);
    if (logical == nullptr) {
      return reader_error(
          Truncated, "column '%s' declares a logical type descriptor but the footer ends before it",
          node->name.c_str());
    }
    node->logical = decode_logical_type(logical);
  }
  // ARRAY must have exactly one child and every other type none, so the tree below a column is a
  // single chain.
  if (d.type == BRISEL_ARRAY && d.child_count != 1) {
    return reader_error(Malformed,
                        "column '%s' is ARRAY with child_count %u; exactly one child is required",
                        node->name.c_str(), d.child_count);
  }
  if (d.type != BRISEL_ARRAY && d.child_count != 0) {
    return reader_error(Malformed, "column '%s' has child_count %u but type %u is not ARRAY",
                        node->name.c_str(), d.child_count, d.type);
  }
  node->children.resize(d.child_count);  // one or none, by the rule above
  for (ColumnNode& child : node->children)
    KORVO_RETURN_IF_ERROR(decode_column_entry(cursor, &child, depth + 1));
  return Status();
}

Status decode_row_group_footer(const uint8_t* bytes, uint32_t length, uint32_t row_group,
                               RowGroupFooter* out) {
  const uint32_t r = row_group;
  // The cursor spans only this footer's length bytes, so no record can be read past the footer's
  // end.
  ByteCursor cursor(bytes, length);
  const uint8_t* header = cursor.take(kRowGroupFooterHeaderBytes);
  if (header == nullptr) {
    return reader_error(Truncated, "row group %u footer is too small to hold its header", r);
  }
  out->header = decode_row_group_footer_header(header);
  const RowGroupFooterHeader& h = out->header;
  if (!cursor.read_bytes(h.writer_tag_length, &out->writer_tag)) {
    return reader_error(
        Truncated, "row group %u: writer tag claims %u bytes but only %zu remain in the footer", r,
        h.writer_tag_length, cursor.remaining());
  }
  KORVO_RETURN_IF_ERROR(decode_columns(cursor, r, h.column_count, &out->columns));
  KORVO_RETURN_IF_ERROR(decode_sections(cursor, r, h.section_count, &out->sections));
  // Statistics records follow the section directory, so they are read in a second pass over the
  // already decoded column tree.
  for (ColumnNode& column : out->columns)
    KORVO_RETURN_IF_ERROR(decode_statistics_records(cursor, &column));
  return Status();
}

}  // namespace korvo
