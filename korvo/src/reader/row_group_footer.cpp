// Parsing of a row group's footer, only after its bytes matched the checksum
// that the file footer's directory records for them.
#include "reader/row_group_footer.h"

#include "korvo/checksum.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

using ull = unsigned long long;

// The directory's layout, as the writer lays it down: first every column's
// required slice in pre-order, then every column's index slice in pre-order,
// each slice starting at the entry where the one before it ended (an empty
// slice holds the position where it would have started). Without this, slices
// could overlap or share entries, and a footer whose every column covers the
// whole directory would make the lookups' work grow as columns x sections.
class SliceWalk {
 public:
  SliceWalk(uint32_t row_group, size_t section_count)
      : r_(row_group), section_count_(section_count) {}

  Status required(const ColumnNode& node) {
    const ColumnDescriptor& d = node.descriptor;
    KORVO_RETURN_IF_ERROR(follow(node.name, d.first_section, d.section_count, "required", ""));
    for (const ColumnNode& child : node.children) KORVO_RETURN_IF_ERROR(required(child));
    return Status();
  }

  Status index(const ColumnNode& node) {
    const ColumnDescriptor& d = node.descriptor;
    KORVO_RETURN_IF_ERROR(
        follow(node.name, d.first_index_section, d.index_section_count, "index", "index "));
    for (const ColumnNode& child : node.children) KORVO_RETURN_IF_ERROR(index(child));
    return Status();
  }

 private:
  // `next_` stays far below 2^64: at most 2^32 entries per slice and fewer
  // than 2^32 columns in a footer.
  Status follow(const std::string& name, uint32_t first, uint32_t count, const char* what,
                const char* prefix) {
    if (first != next_) {
      return KORVO_READER_ERROR(
          Malformed,
          "row group %u: column '%s' starts its %s sections at entry %u but the slices before "
          "it end at entry %llu — each column's sections must follow the previous ones without "
          "gap or overlap",
          r_, name.c_str(), what, first, static_cast<ull>(next_));
    }
    const uint64_t end = static_cast<uint64_t>(first) + count;
    if (end > section_count_) {
      return KORVO_READER_ERROR(Malformed,
                                "column '%s' references %ssections [%u, %llu) but only %zu exist",
                                name.c_str(), prefix, first, static_cast<ull>(end), section_count_);
    }
    next_ = end;
    return Status();
  }

  uint32_t r_;
  size_t section_count_;
  uint64_t next_ = 0;
};

Status check_slices(uint32_t r, const RowGroupFooter& footer) {
  SliceWalk walk(r, footer.sections.size());
  for (const ColumnNode& column : footer.columns) KORVO_RETURN_IF_ERROR(walk.required(column));
  for (const ColumnNode& column : footer.columns) KORVO_RETURN_IF_ERROR(walk.index(column));
  return Status();
}

// Sections lie back to back in directory order from the data region's first
// byte, so no two entries can describe the same bytes. Offsets are compared
// by difference, never by a sum that could wrap.
Status check_section_order(uint32_t r, const std::vector<SectionEntry>& sections,
                           uint64_t region_begin) {
  if (!sections.empty() && sections[0].offset != region_begin) {
    return KORVO_READER_ERROR(
        Malformed,
        "row group %u: section 0 starts at offset %llu but the data region starts at %llu — "
        "the first section must start where the row group's data does",
        r, static_cast<ull>(sections[0].offset), static_cast<ull>(region_begin));
  }
  for (size_t i = 1; i < sections.size(); ++i) {
    const SectionEntry& previous = sections[i - 1];
    const SectionEntry& e = sections[i];
    if (e.offset < previous.offset || e.offset - previous.offset != previous.stored_bytes) {
      return KORVO_READER_ERROR(
          Malformed,
          "row group %u: section %zu starts at offset %llu but section %zu starts at %llu and "
          "stores %llu bytes — sections must follow each other in file order without gap or "
          "overlap",
          r, i, static_cast<ull>(e.offset), i - 1, static_cast<ull>(previous.offset),
          static_cast<ull>(previous.stored_bytes));
    }
  }
  return Status();
}

}  // namespace

Status parse_row_group_footer(const CheckedFile& file, uint32_t row_group, RowGroupFooter* out,
                              RowGroupDirEntry* entry) {
  const std::vector<RowGroupDirEntry>& directory = file.footer.directory;
  const uint32_t r = row_group;
  if (r >= directory.size()) {
    return KORVO_READER_ERROR(Malformed, "row group %u was requested but this file has %zu", r,
                              directory.size());
  }
  const RowGroupDirEntry& e = directory[r];
  // The file footer's parser has placed [footer_offset, footer_offset +
  // footer_bytes) between the head and the file footer, so the bytes are in
  // the buffer.
  const uint8_t* footer = file.data + e.footer_offset;
  const uint64_t computed = checksum_xxh3_64(footer, e.footer_bytes);
  if (computed != e.footer_checksum) {
    return KORVO_READER_ERROR(ChecksumMismatch,
                              "row group %u footer checksum mismatch: recorded %llu, computed %llu "
                              "— its directory is corrupt and "
                              "every offset in it is suspect",
                              r, static_cast<ull>(e.footer_checksum), static_cast<ull>(computed));
  }
  KORVO_RETURN_IF_ERROR(decode_row_group_footer(footer, e.footer_bytes, r, out));
  const RowGroupFooterHeader& h = out->header;
  if (h.row_count != e.row_count) {
    return KORVO_READER_ERROR(
        Malformed,
        "row group %u's footer declares %llu rows but the file's row group directory says %llu", r,
        static_cast<ull>(h.row_count), static_cast<ull>(e.row_count));
  }
  KORVO_RETURN_IF_ERROR(check_slices(r, *out));
  KORVO_RETURN_IF_ERROR(check_section_order(r, out->sections, e.byte_offset));
  *entry = e;
  return Status();
}

}  // namespace korvo
