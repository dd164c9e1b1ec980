// Patching written files for the reader tests: a map of where each record of
// a sound file lies, field writers, and resealing that recomputes the
// checksums so that a patched field reaches the check behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/format/format_records.h"
#include "korvo/format.h"

namespace korvo::testing {

// ---- Where the records of a sound file lie --------------------------------

struct ColumnPlace {
  size_t descriptor = 0;  // absolute offset of the ColumnDescriptor
  ColumnDescriptor fields;
  std::string name;
  std::vector<ColumnPlace> children;
};

struct RowGroupPlace {
  size_t dir_entry = 0;  // absolute offset of the RowGroupDirEntry
  RowGroupDirEntry entry;
  size_t sections = 0;  // absolute offset of the first SectionEntry
  std::vector<SectionEntry> section_entries;
  std::vector<ColumnPlace> columns;
  size_t statistics = 0;  // absolute offset of the statistics records
};

struct FileMap {
  size_t footer = 0;  // absolute offset of the file footer
  uint32_t footer_bytes = 0;
  FileFooterHeader header;
  size_t schema = 0;      // first schema entry
  size_t statistics = 0;  // first statistics length field
  std::vector<RowGroupPlace> row_groups;
};

// The map of a sound file, as parse_file decodes it.
FileMap map_file(const std::vector<uint8_t>& f);

// ---- Patching ---------------------------------------------------------------

inline void put_u8(std::vector<uint8_t>& f, size_t at, uint8_t v) { f[at] = v; }
void put_u16(std::vector<uint8_t>& f, size_t at, uint16_t v);
void put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v);
void put_u64(std::vector<uint8_t>& f, size_t at, uint64_t v);

// The tail's checksum of the file footer, as the tail now places it.
void seal_file_footer(std::vector<uint8_t>& f);
// The directory's checksum of each row-group footer, as the directory (at
// the places the map found) now describes it.
void seal_row_groups(std::vector<uint8_t>& f, const FileMap& map);
// Each section's checksum, as its entry (at the places the map found) now
// describes it.
void seal_sections(std::vector<uint8_t>& f, const FileMap& map);
// Every checksum recomputed, innermost first, so that a patched field is
// judged by the check that concerns it rather than by a checksum.
void reseal(std::vector<uint8_t>& f, const FileMap& map);

}  // namespace korvo::testing
