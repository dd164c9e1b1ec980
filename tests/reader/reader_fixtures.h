// Helpers for the reader tests: morsels built from plain values, files
// written from them, a map of where each record of a written file lies, and
// patching that re-seals the checksums so a mutation reaches the check behind
// them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/format_records.h"
#include "core/little_endian.h"
#include "korvo/brisel.h"
#include "korvo/checksum.h"
#include "korvo/format.h"
#include "korvo/options.h"
#include "korvo/reader.h"
#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo_test {

using namespace korvo::testing;
using korvo::FileTail;
using korvo::Status;

// ---- Where the records of a sound file lie --------------------------------

struct ColumnPlace {
  size_t descriptor = 0;  // absolute offset of the ColumnDescriptor
  korvo::ColumnDescriptor fields;
  std::string name;
  std::vector<ColumnPlace> children;
};

struct RowGroupPlace {
  size_t dir_entry = 0;  // absolute offset of the RowGroupDirEntry
  korvo::RowGroupDirEntry entry;
  size_t sections = 0;  // absolute offset of the first SectionEntry
  std::vector<korvo::SectionEntry> section_entries;
  std::vector<ColumnPlace> columns;
  size_t statistics = 0;  // absolute offset of the statistics records
};

struct FileMap {
  size_t footer = 0;  // absolute offset of the file footer
  uint32_t footer_bytes = 0;
  korvo::FileFooterHeader header;
  size_t schema = 0;            // first schema entry
  size_t statistics = 0;        // first statistics length field
  std::vector<RowGroupPlace> row_groups;
};

inline size_t place_column(const std::vector<uint8_t>& f, size_t at, ColumnPlace* place) {
  place->descriptor = at;
  place->fields = korvo::decode_column_descriptor(f.data() + at);
  at += korvo::kColumnDescriptorBytes;
  place->name.assign(reinterpret_cast<const char*>(f.data() + at), place->fields.name_length);
  at += place->fields.name_length;
  if (place->fields.has_logical) at += korvo::kLogicalTypeBytes;
  place->children.resize(place->fields.child_count);
  for (ColumnPlace& child : place->children) at = place_column(f, at, &child);
  return at;
}

inline size_t skip_schema_entry(const std::vector<uint8_t>& f, size_t at) {
  korvo::SchemaDescriptor d = korvo::decode_schema_descriptor(f.data() + at);
  at += korvo::kSchemaDescriptorBytes + d.name_length + (d.has_logical ? korvo::kLogicalTypeBytes : 0);
  for (uint32_t i = 0; i < d.child_count; ++i) at = skip_schema_entry(f, at);
  return at;
}

inline FileMap map_file(const std::vector<uint8_t>& f) {
  FileMap map;
  FileTail tail = korvo::decode_file_tail(f.data() + f.size() - korvo::kFileTailBytes);
  map.footer_bytes = tail.footer_bytes;
  map.footer = f.size() - korvo::kFileTailBytes - tail.footer_bytes;
  map.header = korvo::decode_file_footer_header(f.data() + map.footer);
  size_t at = map.footer + korvo::kFileFooterHeaderBytes + map.header.writer_tag_length;
  for (uint32_t i = 0; i < map.header.row_group_count; ++i) {
    RowGroupPlace rg;
    rg.dir_entry = at;
    rg.entry = korvo::decode_row_group_dir_entry(f.data() + at);
    at += korvo::kRowGroupDirEntryBytes;
    korvo::RowGroupFooterHeader h = korvo::decode_row_group_footer_header(f.data() + rg.entry.footer_offset);
    size_t c = rg.entry.footer_offset + korvo::kRowGroupFooterHeaderBytes + h.writer_tag_length;
    rg.columns.resize(h.column_count);
    for (ColumnPlace& column : rg.columns) c = place_column(f, c, &column);
    rg.sections = c;
    for (uint32_t s = 0; s < h.section_count; ++s) {
      rg.section_entries.push_back(korvo::decode_section_entry(f.data() + c));
      c += korvo::kSectionEntryBytes;
    }
    rg.statistics = c;
    map.row_groups.push_back(rg);
  }
  map.schema = at;
  for (uint32_t i = 0; i < map.header.column_count; ++i) at = skip_schema_entry(f, at);
  map.statistics = at;
  return map;
}

// ---- Patching ---------------------------------------------------------------

inline void put_u8(std::vector<uint8_t>& f, size_t at, uint8_t v) { f[at] = v; }
inline void put_u16(std::vector<uint8_t>& f, size_t at, uint16_t v) { korvo::store_u16(f.data() + at, v); }
inline void put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v) { korvo::store_u32(f.data() + at, v); }
inline void put_u64(std::vector<uint8_t>& f, size_t at, uint64_t v) { korvo::store_u64(f.data() + at, v); }

inline bool inside(const std::vector<uint8_t>& f, uint64_t offset, uint64_t bytes) {
  return offset <= f.size() && bytes <= f.size() - offset;
}

// The tail's checksum of the file footer, as the tail now places it.
inline void seal_file_footer(std::vector<uint8_t>& f) {
  FileTail tail = korvo::decode_file_tail(f.data() + f.size() - korvo::kFileTailBytes);
  const uint64_t footer = f.size() - korvo::kFileTailBytes - tail.footer_bytes;
  if (!inside(f, footer, tail.footer_bytes)) return;
  put_u64(f, f.size() - korvo::kFileTailBytes + 4, korvo::checksum_xxh3_64(f.data() + footer, tail.footer_bytes));
}

// The directory's checksum of each row-group footer, as the directory (at
// the places the map found) now describes it.
inline void seal_row_groups(std::vector<uint8_t>& f, const FileMap& map) {
  for (const RowGroupPlace& rg : map.row_groups) {
    korvo::RowGroupDirEntry e = korvo::decode_row_group_dir_entry(f.data() + rg.dir_entry);
    if (!inside(f, e.footer_offset, e.footer_bytes)) continue;
    put_u64(f, rg.dir_entry + 40, korvo::checksum_xxh3_64(f.data() + e.footer_offset, e.footer_bytes));
  }
}

inline void seal_sections(std::vector<uint8_t>& f, const FileMap& map) {
  for (const RowGroupPlace& rg : map.row_groups) {
    for (size_t s = 0; s < rg.section_entries.size(); ++s) {
      const size_t at = rg.sections + s * korvo::kSectionEntryBytes;
      korvo::SectionEntry e = korvo::decode_section_entry(f.data() + at);
      if (!inside(f, e.offset, e.stored_bytes)) continue;
      put_u64(f, at + 28, korvo::checksum_xxh3_64(f.data() + e.offset, e.stored_bytes));
    }
  }
}

// Every checksum recomputed, innermost first, so that a patched field is
// judged by the check that concerns it rather than by a checksum.
inline void reseal(std::vector<uint8_t>& f, const FileMap& map) {
  seal_sections(f, map);
  seal_row_groups(f, map);
  seal_file_footer(f);
}

}  // namespace korvo_test
