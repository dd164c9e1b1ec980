// The parsed file footer: header, writer tag, row-group directory, schema tree
// and the per-row-group statistics, validated field by field; and the checked
// file that the version-1 readers work from, its footer parsed once per call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/format.h"
#include "korvo/metadata.h"
#include "korvo/status.h"

namespace korvo {

struct FileFooter {
  FileFooterHeader header;
  std::string writer_tag;
  // The directory's header.row_group_count entries, validated, where they lie
  // in the footer bytes given to the parser (which must outlive its use).
  const uint8_t* directory_bytes = nullptr;
  // The same entries decoded; empty when the footer was parsed with
  // FooterStatistics::CheckOnly.
  std::vector<RowGroupDirEntry> directory;
  std::vector<SchemaEntry> schema;  // top-level nodes, each holding its children
  // statistics[i][j]: row group i, schema node j in pre-order.
  // Empty when the footer was parsed with FooterStatistics::CheckOnly.
  std::vector<std::vector<OptionalStatistics>> statistics;
};

// Row group r's directory entry, r below header.row_group_count, read where
// it lies.
RowGroupDirEntry directory_entry(const FileFooter& footer, uint32_t r);

// Whether the statistics records, and the directory's entries, are built or
// only checked. Only read_metadata returns them; the per-row-group readers
// parse the file footer on every call, and building every row group's
// records there would make a sweep over a file's row groups quadratic in
// their number.
enum class FooterStatistics { Decode, CheckOnly };

// Parses the `length` footer bytes at `footer`, which lie at absolute offset
// `footer_offset` (the bound for every data region and row-group footer).
// Either mode refuses the same footers with the same status.
Status parse_file_footer(const uint8_t* footer, uint32_t length, uint64_t footer_offset,
                         FileFooter* out, FooterStatistics statistics = FooterStatistics::Decode);

// A file that passed the entry checks (head, tail and the file footer's
// checksum), with its file footer parsed and validated once for the call:
// nothing about the file footer is read or checked a second time within one
// call.
struct CheckedFile {
  const uint8_t* data = nullptr;  // the caller's whole buffer, borrowed for the call
  FileFooter footer;              // parsed and validated; every range in it lies inside the buffer
};

// Parses the file footer that the entry checks located (`footer_bytes` bytes
// at `footer_offset`, inside the buffer and before the tail) into *out,
// keeping the statistics records only when asked to.
Status open_checked_file(const uint8_t* data, uint64_t footer_offset, uint32_t footer_bytes,
                         FooterStatistics statistics, CheckedFile* out);

// As open_checked_file without the statistics records, for a file footer
// whose checksum has still to be compared with `recorded_checksum`, the
// tail's: the checksum is taken in the same pass over the footer as its
// parsing, each piece hashed as the parse reaches it, so that a large footer
// comes from memory once rather than twice. The outcome is that of the
// checksum taken first: a mismatch is reported before any failure of the
// footer's own.
Status open_verified_file(const uint8_t* data, uint64_t footer_offset, uint32_t footer_bytes,
                          uint64_t recorded_checksum, CheckedFile* out);

// The failure of a file footer whose bytes hash to `computed` instead of the
// tail's `recorded` checksum.
Status footer_checksum_mismatch(uint64_t recorded, uint64_t computed);

}  // namespace korvo
