/*
 * Turns the footer-relative offsets that parse_file reports into absolute offsets for every
 * record, writes little-endian fields in place, and recomputes checksums after a patch. map_file
 * must run on the file before it is patched, because parse_file throws at a bad checksum. The seal
 * functions reread each entry at the mapped place, so a patched offset or length decides which
 * bytes get checksummed. reseal goes from sections to row-group footers to the file footer,
 * because each outer checksum covers the checksums that the inner step rewrites.
 */
#include "support/file_patching.h"

#include "core/encoding/checksum.h"
#include "core/format/little_endian.h"
#include "support/parsed_files.h"

namespace korvo::testing {
namespace {

// Descriptor offsets are relative to the row-group footer, so the caller passes that footer's
// absolute offset. The children are placed recursively with the same base.
ColumnPlace place_of(const ParsedColumn& column, size_t footer_offset) {
  ColumnPlace place;
  place.descriptor = footer_offset + column.offset_in_footer;
  place.fields = column.descriptor;
  place.name = column.name;
  for (const ParsedColumn& child : column.children)
    place.children.push_back(place_of(child, footer_offset));
  return place;
}

// Written so that offset + bytes is never formed and cannot wrap. An empty range at offset == size
// still counts as inside.
bool inside(const std::vector<uint8_t>& f, uint64_t offset, uint64_t bytes) {
  return offset <= f.size() && bytes <= f.size() - offset;
}

}  // namespace

FileMap map_file(const std::vector<uint8_t>& f) {
  const ParsedFile file = parse_file(f);
  FileMap map;
  map.footer = file.footer_offset;
  map.footer_bytes = file.tail.footer_bytes;
  map.header = file.header;
  map.schema = map.footer + file.schema_in_footer;
  map.statistics = map.footer + file.statistics_in_footer;
  for (size_t i = 0; i < file.row_groups.size(); ++i) {
    const ParsedRowGroup& group = file.row_groups[i];
    RowGroupPlace rg;
    // Directory entries are fixed size and consecutive, so entry i lies i * kRowGroupDirEntryBytes
    // past the directory's start.
    rg.dir_entry = map.footer + file.directory_in_footer + i * kRowGroupDirEntryBytes;
    rg.entry = file.directory[i];
    for (const ParsedColumn& column : group.columns)
      rg.columns.push_back(place_of(column, rg.entry.footer_offset));
    rg.sections = rg.entry.footer_offset + group.sections_in_footer;
    rg.section_entries = group.sections;
    // The statistics records follow the last section entry directly, in the order
    // parse_row_group_footer reads them.
    rg.statistics = rg.sections + group.sections.size() * kSectionEntryBytes;
    map.row_groups.push_back(rg);
  }
  return map;
}

// ---- Patching ---------------------------------------------------------------

void put_u16(std::vector<uint8_t>& f, size_t at, uint16_t v) { store_u16(f.data() + at, v); }
void put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v) { store_u32(f.data() + at, v); }
void put_u64(std::vector<uint8_t>& f, size_t at, uint64_t v) { store_u64(f.data() + at, v); }

void seal_file_footer(std::vector<uint8_t>& f) {
  // The tail is decoded from the patched bytes, so a patched footer length moves the range that
  // gets checksummed.
  FileTail tail = decode_file_tail(f.data() + f.size() - kFileTailBytes);
  const uint64_t footer = f.size() - kFileTailBytes - tail.footer_bytes;
  // If footer_bytes is larger than the file, the unsigned subtraction wraps and this check fails.
  // The stored checksum is then left as it is.
  if (!inside(f, footer, tail.footer_bytes)) return;
  // The tail keeps the footer checksum at byte 4.
  put_u64(f, f.size() - kFileTailBytes + 4, checksum_xxh3_64(f.data() + footer, tail.footer_bytes));
}

void seal_row_groups(std::vector<uint8_t>& f, const FileMap& map) {
  for (const RowGroupPlace& rg : map.row_groups) {
    RowGroupDirEntry e = decode_row_group_dir_entry(f.data() + rg.dir_entry);
    // An entry patched out of range is skipped, so the reader's range check sees it rather than a
    // checksum.
    if (!inside(f, e.footer_offset, e.footer_bytes)) continue;
    // The directory entry keeps the row-group footer checksum at byte 40.
    put_u64(f, rg.dir_entry + 40, checksum_xxh3_64(f.data() + e.footer_offset, e.footer_bytes));
  }
}

void seal_sections(std::vector<uint8_t>& f, const FileMap& map) {
  for (const RowGroupPlace& rg : map.row_groups) {
    for (size_t s = 0; s < rg.section_entries.size(); ++s) {
      const size_t at = rg.sections + s * kSectionEntryBytes;
      SectionEntry e = decode_section_entry(f.data() + at);
      if (!inside(f, e.offset, e.stored_bytes)) continue;
      // The section entry keeps its checksum at byte 28. That byte lies inside the row-group
      // footer, which is why the row groups are sealed after the sections.
      put_u64(f, at + 28, checksum_xxh3_64(f.data() + e.offset, e.stored_bytes));
    }
  }
}

void reseal(std::vector<uint8_t>& f, const FileMap& map) {
  seal_sections(f, map);
  seal_row_groups(f, map);
  seal_file_footer(f);
}

}  // namespace korvo::testing
