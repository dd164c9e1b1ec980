// Reading korvo files held whole in memory. Each entry point checks the head,
// the tail and the file footer's checksum, then hands the file to the reader
// of its format version. The caller's buffer is borrowed for the call and
// never copied whole. Every failure is a Status; outputs are left as they
// were when a call fails (see each function for what a failure may leave).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/metadata.h"
#include "korvo/status.h"

namespace korvo {

struct ReadOptions {
  // Top-level columns to read, by exact name, in the order wanted; a name may
  // repeat. Empty reads every column.
  std::vector<std::string> columns;
};

// The file footer: schema, row groups and their statistics. Touches no data
// region and no row-group footer. *out is untouched on failure.
Status read_metadata(const uint8_t* data, size_t size, FileMetadata* out);

// One row group's footer: each column's shape, byte extent, statistics, zone
// map and bloom filter bytes. Opens only index sections. On failure *out may
// hold partial results and should be discarded.
Status read_row_group_metadata(const uint8_t* data, size_t size, uint32_t row_group,
                               RowGroupMetadata* out);

// One row group rebuilt as a morsel, narrowed to options.columns when given.
// On failure *out is left exactly as it was.
Status read_morsel(const uint8_t* data, size_t size, uint32_t row_group, const ReadOptions& options,
                   CxxMorsel* out);

// The readers of format version 1, which the entry points above call once
// their checks have passed, with the file footer's offset and length that the
// checks established (the footer lies inside the buffer, between head and
// tail, and its checksum matched). They take the file's size along but need
// it not: the file footer bounds every range they read.
namespace v1 {

Status read_metadata(const uint8_t* data, size_t size, uint64_t footer_offset,
                     uint32_t footer_bytes, FileMetadata* out);
Status read_row_group_metadata(const uint8_t* data, size_t size, uint64_t footer_offset,
                               uint32_t footer_bytes, uint32_t row_group, RowGroupMetadata* out);
Status read_morsel(const uint8_t* data, size_t size, uint64_t footer_offset, uint32_t footer_bytes,
                   uint32_t row_group, const ReadOptions& options, CxxMorsel* out);

}  // namespace v1
}  // namespace korvo
