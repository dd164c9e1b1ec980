// Every byte of a row group's data region goes through the section writer: it
// appends a section's stored bytes to the file image, records its directory
// entry and decides whether the section goes through the codec.
#pragma once

#include <cstdint>
#include <vector>

#include "korvo/format.h"
#include "korvo/options.h"
#include "writer/column_build.h"

namespace korvo {

// The section-writing context of one row group. Owns nothing; every reference
// lives for one add_row_group call.
struct SectionWriter {
  std::vector<uint8_t>& output;         // the whole file image so far
  std::vector<SectionEntry>& entries;   // the row group's section directory
  SectionCodec codec;
  int32_t zstd_level;
};

// Plain sections of at least this many bytes are offered to the codec.
constexpr uint64_t kSmallestCompressedSection = 10240;

// Writes one section, compressed when it is a candidate and the codec saves
// space, and appends its directory entry.
void write_section(SectionWriter& writer, uint16_t kind, uint16_t encoding, const void* bytes,
                   uint64_t stored_length, uint64_t plain_length);

// Appends the bytes exactly as given under `encoding` and their entry.
void append_section_bytes(SectionWriter& writer, uint16_t kind, uint16_t encoding, const void* bytes,
                          uint64_t length, uint64_t plain_length);

// Writes the queued index sections of `node` and then of its descendants
// (pre-order), recording each node's index slice.
void flush_index_sections(SectionWriter& writer, ColumnBuild& node);

}  // namespace korvo
