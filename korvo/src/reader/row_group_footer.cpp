// Parsing of a row group's footer, only after its bytes matched the checksum
// that the file footer's directory records for them.
#include "reader/row_group_footer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/encoding/checksum.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

// One column's required or index slice of the section directory.
struct Slice {
  uint32_t first = 0;
  uint64_t end = 0;  // first + count, in 64 bits
  const std::string* name = nullptr;
  const char* prefix = nullptr;  // "" for a required slice, "index " for an index slice
};

// The non-empty slices of one sort (required or index) of `node` and its
// descendants, in pre-order: the order the writer lays them down in. An
// empty slice owns no entry. A slice that runs past the directory is left to
// the lookups, which refuse it with the slice-range message when (and only
// when) the column is read.
void gather_slices(const ColumnNode& node, bool index, size_t section_count,
                   std::vector<Slice>* out) {
  const ColumnDescriptor& d = node.descriptor;
  Slice slice;
  slice.first = index ? d.first_index_section : d.first_section;
  slice.end =
      static_cast<uint64_t>(slice.first) + (index ? d.index_section_count : d.section_count);
  slice.name = &node.name;
  slice.prefix = index ? "index " : "";
  if (slice.end > slice.first && slice.end <= section_count) out->push_back(slice);
  for (const ColumnNode& child : node.children) gather_slices(child, index, section_count, out);
}

// A column owns its slices: no directory entry lies in two slices (of two
// columns, or the two of one column). Lookups walk a column's slices, so
// with slices that all cover the whole directory a footer of a few megabytes
// would cost columns x sections steps; owned slices keep the walks of a read
// to a few passes over the directory. Where the slices lie, in which order,
// and whether entries lie between them is not the footer's concern: a lookup
// sees only the entries of its own slice. One pass over a writer's footer,
// whose slices come in order; O(n log n) in the slices otherwise.
Status check_slices_owned(uint32_t r, const RowGroupFooter& footer) {
  std::vector<Slice> slices;
  for (bool index : {false, true}) {
    for (const ColumnNode& column : footer.columns)
      gather_slices(column, index, footer.sections.size(), &slices);
  }
  const auto by_first = [](const Slice& a, const Slice& b) { return a.first < b.first; };
  if (!std::is_sorted(slices.begin(), slices.end(), by_first))
    std::stable_sort(slices.begin(), slices.end(), by_first);
  // Slices sorted by their first entry and disjoint so far end in order too,
  // so a slice can overlap an earlier one only if it overlaps the one before.
  for (size_t i = 1; i < slices.size(); ++i) {
    const Slice& before = slices[i - 1];
    const Slice& slice = slices[i];
    if (slice.first < before.end) {
      return reader_error(Malformed,
                          "row group %u: column '%s' has %ssections [%u, %llu), "
                          "which share entries with the %ssections [%u, %llu) of column '%s' — "
                          "a directory entry belongs to one slice of one column",
                          r, slice.name->c_str(), slice.prefix, slice.first,
                          static_cast<ull>(slice.end), before.prefix, before.first,
                          static_cast<ull>(before.end), before.name->c_str());
    }
  }
  return Status();
}

}  // namespace

Status parse_row_group_footer(const CheckedFile& file, uint32_t row_group, RowGroupFooter* out,
                              RowGroupDirEntry* entry) {
  const uint32_t count = file.footer.header.row_group_count;
  const uint32_t r = row_group;
  if (r >= count) {
    return reader_error(Malformed, "row group %u was requested but this file has %zu", r,
                        static_cast<size_t>(count));
  }
  const RowGroupDirEntry e = directory_entry(file.footer, r);
  // The file footer's parser has placed [footer_offset, footer_offset +
  // footer_bytes) between the head and the file footer, so the bytes are in
  // the buffer.
  const uint8_t* footer = file.data + e.footer_offset;
  const uint64_t computed = checksum_xxh3_64(footer, e.footer_bytes);
  if (computed != e.footer_checksum) {
    return reader_error(ChecksumMismatch,
                        "row group %u footer checksum mismatch: recorded %llu, computed %llu — "
                        "its directory is corrupt and every offset in it is suspect",
                        r, static_cast<ull>(e.footer_checksum), static_cast<ull>(computed));
  }
  KORVO_RETURN_IF_ERROR(decode_row_group_footer(footer, e.footer_bytes, r, out));
  const RowGroupFooterHeader& h = out->header;
  if (h.row_count != e.row_count) {
    return reader_error(
        Malformed,
        "row group %u's footer declares %llu rows but the file's row group directory says %llu", r,
        static_cast<ull>(h.row_count), static_cast<ull>(e.row_count));
  }
  KORVO_RETURN_IF_ERROR(check_slices_owned(r, *out));
  *entry = e;
  return Status();
}

}  // namespace korvo
