// Every byte of a row group's data region goes through the section writer: it
// appends a section's stored bytes to the file image, records its directory
// entry and decides whether the section goes through the codec.
#pragma once

#include <cstdint>
#include <vector>

#include "korvo/checksum.h"
#include "korvo/format.h"
#include "korvo/image_buffer.h"
#include "korvo/options.h"
#include "writer/column_build.h"

namespace korvo {

// The section-writing context of one row group. Owns nothing; every reference
// lives for one add_row_group call.
struct SectionWriter {
  ImageBuffer& output;                  // the whole file image so far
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

// True when write_section would offer a section of this kind, encoding and
// size to the codec.
bool section_may_be_compressed(const SectionWriter& writer, uint16_t kind, uint16_t encoding, uint64_t length);

// One PLAIN section appended piece by piece, each piece hashed from its new
// place right after it is copied, so a caller can read a piece's source
// bytes again while they are in the cache. The image is reserved for the
// whole section first, so it does not move between the pieces. The pieces
// must add up to the length given; finish records the section's entry, the
// same entry that append_section_bytes records for the whole bytes at once.
class PlainSectionAppender {
 public:
  PlainSectionAppender(SectionWriter& writer, uint16_t kind, uint64_t length);
  void append(const void* bytes, size_t length);
  void finish();

 private:
  SectionWriter& writer_;
  SectionEntry entry_;
  ChecksumStream checksum_;
};

// Writes the queued index sections of `node` and then of its descendants
// (pre-order), recording each node's index slice.
void flush_index_sections(SectionWriter& writer, ColumnBuild& node);

}  // namespace korvo
