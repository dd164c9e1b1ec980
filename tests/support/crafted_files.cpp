/*
 * Builds a .korvo image byte by byte. The image holds the head, then for each row group its
 * sections followed by its footer, then the file footer header, the directory, group 0's schema,
 * one zero u32 per schema node per group, and the tail. `file_` accumulates the bytes. `sections_`
 * collects one row group's directory entries, and write_row_group resets it first. Offsets are
 * taken from the file size at the moment each piece is appended, so the write order is the layout.
 */
#include "support/crafted_files.h"

#include "core/encoding/checksum.h"
#include "core/format/little_endian.h"
#include "support/vectors.h"

namespace korvo::testing {

std::vector<uint8_t> FileCrafter::build(const std::vector<CraftedRowGroup>& groups) {
  // Clearing first lets the same crafter build more than one file.
  file_.clear();
  FileHead head;
  head.magic = kFileMagic;
  head.version = 1;
  encode_file_head(head, file_);
  std::vector<RowGroupDirEntry> directory;
  uint64_t rows = 0;
  for (const CraftedRowGroup& group : groups) {
    directory.push_back(write_row_group(group, rows));
    rows += group.row_count;
  }
  const size_t footer_start = file_.size();
  FileFooterHeader header;
  header.magic = kFileFooterMagic;
  header.layout_version = 1;
  header.row_count = rows;
  header.row_group_count = static_cast<uint32_t>(groups.size());
  // Column and schema counts come from group 0 only; the other groups are not compared with it.
  header.column_count = groups.empty() ? 0 : static_cast<uint32_t>(groups[0].columns.size());
  encode_file_footer_header(header, file_);
  for (const RowGroupDirEntry& e : directory) encode_row_group_dir_entry(e, file_);
  size_t nodes = 0;
  if (!groups.empty()) {
    for (const CraftedColumn& column : groups[0].columns) nodes += write_schema_entry(column);
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t n = 0; n < nodes; ++n) append_u32(file_, 0);
  }
  FileTail tail;
  // The footer length and checksum cover everything from the footer header through the zero u32
  // values.
  tail.footer_bytes = static_cast<uint32_t>(file_.size() - footer_start);
  tail.footer_checksum = checksum_xxh3_64(file_.data() + footer_start, tail.footer_bytes);
  tail.version = 1;
  tail.magic = kFileMagic;
  encode_file_tail(tail, file_);
  return file_;
}

// Visits columns in preorder, parent before children. Each column's required sections are
// therefore contiguous and start at the directory's current size. Example: a parent with 2
// required sections and 1 child with 1 gives slices [0, 2) and [2, 3).
void FileCrafter::place_required(const CraftedColumn& column, std::vector<Placed>* placed) {
  Placed p{column.descriptor, column.name, &column};
  p.descriptor.name_length = static_cast<uint32_t>(column.name.size());
  p.descriptor.child_count = static_cast<uint32_t>(column.children.size());
  p.descriptor.first_section = static_cast<uint32_t>(sections_.size());
  p.descriptor.section_count = static_cast<uint32_t>(column.required.size());
  for (const CraftedSection& s : column.required) add_section(s);
  placed->push_back(p);
  for (const CraftedColumn& child : column.children) place_required(child, placed);
}

void FileCrafter::add_section(const CraftedSection& s) {
  SectionEntry e;
  e.kind = s.kind;
  e.encoding = s.encoding;
  e.offset = file_.size();
  e.stored_bytes = s.stored.size();
  // For encoding 0 with no plain size given, the stored size is used: 12 stored bytes become 12
  // plain bytes. Any other encoding keeps plain_bytes as given, even 0.
  e.plain_bytes = s.plain_bytes != 0 || s.encoding != 0 ? s.plain_bytes : s.stored.size();
  // The checksum covers the stored bytes, not the plain ones.
  e.checksum = checksum_xxh3_64(s.stored.data(), s.stored.size());
  file_.insert(file_.end(), s.stored.begin(), s.stored.end());
  sections_.push_back(e);
}

// All required sections are placed before any index section, so each index slice starts after
// every column's required sections. byte_bytes covers exactly the sections written for this group.
// The footer then holds the header, each column's descriptor with its name and optional logical
// type, the section entries, and zero-filled statistics.
RowGroupDirEntry FileCrafter::write_row_group(const CraftedRowGroup& group, uint64_t first_row) {
  sections_.clear();
  RowGroupDirEntry entry;
  entry.row_count = group.row_count;
  entry.first_row = first_row;
  entry.byte_offset = file_.size();
  std::vector<Placed> placed;
  for (const CraftedColumn& column : group.columns) place_required(column, &placed);
  for (Placed& p : placed) {
    p.descriptor.first_index_section = static_cast<uint32_t>(sections_.size());
    p.descriptor.index_section_count = static_cast<uint32_t>(p.source->index.size());
    for (const CraftedSection& s : p.source->index) add_section(s);
  }
  entry.byte_bytes = file_.size() - entry.byte_offset;
  entry.footer_offset = file_.size();
  RowGroupFooterHeader header;
  header.row_count = group.row_count;
  header.column_count = static_cast<uint32_t>(group.columns.size());
  header.section_count = static_cast<uint32_t>(sections_.size());
  encode_row_group_footer_header(header, file_);
  for (const Placed& p : placed) {
    encode_column_descriptor(p.descriptor, file_);
    file_.insert(file_.end(), p.name.begin(), p.name.end());
    if (p.descriptor.has_logical) encode_logical_type(p.source->logical, file_);
  }
  for (const SectionEntry& e : sections_) encode_section_entry(e, file_);
  for (const Placed& p : placed) {
    // statistics_bytes zero bytes per column, in placement order.
    file_.insert(file_.end(), p.descriptor.statistics_bytes, 0);
  }
  entry.footer_bytes = static_cast<uint32_t>(file_.size() - entry.footer_offset);
  entry.footer_checksum = checksum_xxh3_64(file_.data() + entry.footer_offset, entry.footer_bytes);
  return entry;
}

// Returns the node count of the column's subtree, counting itself: a column with two childless
// children returns 3.
size_t FileCrafter::write_schema_entry(const CraftedColumn& column) {
  SchemaDescriptor d;
  d.field_id = column.descriptor.field_id;
  d.name_length = static_cast<uint32_t>(column.name.size());
  d.type = column.descriptor.type;
  d.has_logical = column.descriptor.has_logical;
  d.child_count = static_cast<uint32_t>(column.children.size());
  encode_schema_descriptor(d, file_);
  file_.insert(file_.end(), column.name.begin(), column.name.end());
  if (d.has_logical) encode_logical_type(column.logical, file_);
  size_t nodes = 1;
  for (const CraftedColumn& child : column.children) nodes += write_schema_entry(child);
  return nodes;
}

// A section whose plain size equals its stored size.
CraftedSection plain_section(uint16_t kind, std::vector<uint8_t> bytes) {
  CraftedSection s;
  s.kind = kind;
  s.stored = std::move(bytes);
  s.plain_bytes = s.stored.size();
  return s;
}

// One required section of kind 1 holding the values' bytes, with length and data length both equal
// to the value count.
CraftedColumn int64_column(const std::string& name, const std::vector<int64_t>& values) {
  CraftedColumn c;
  c.name = name;
  c.descriptor.type = BRISEL_INT64;
  c.descriptor.selection_kind = 1;
  c.descriptor.vector_flags = SEL_IDENTITY | SEL_PERMUTATION;
  c.descriptor.length = static_cast<uint32_t>(values.size());
  c.descriptor.data_length = static_cast<uint32_t>(values.size());
  c.required.push_back(plain_section(1, bytes_of(values)));
  return c;
}

// Stores the single value once. The given length sets the logical row count, with the selection
// kind and flags cleared.
CraftedColumn constant_int64(const std::string& name, int64_t value, uint32_t length) {
  CraftedColumn c = int64_column(name, {value});
  c.descriptor.selection_kind = 0;
  c.descriptor.vector_flags = 0;
  c.descriptor.length = length;
  return c;
}

}  // namespace korvo::testing
