// Every byte of a row group's data region goes through the section writer: it
// appends a section's stored bytes to the file image, records its directory
// entry and decides whether the section goes through the codec.
#pragma once

#include <cstdint>
#include <vector>

#include "core/encoding/checksum.h"
#include "core/format/column_tree.h"
#include "korvo/format.h"
#include "korvo/image_buffer.h"
#include "korvo/options.h"

namespace korvo {

// An index section (kind 256 or above) of column `owner`, queued until all
// required sections of the row group are written.
struct PendingSection {
  const ColumnNode* owner = nullptr;  // compared, never read
  uint16_t kind = 0;
  std::vector<uint8_t> bytes;
};

// The section-writing context of one row group. Every reference lives for
// one add_row_group call; the writer owns only the queue of index sections.
struct SectionWriter {
  ImageBuffer& output;                 // the whole file image so far
  std::vector<SectionEntry>& entries;  // the row group's section directory
  SectionCodec codec;
  int32_t zstd_level;
  // Columns are encoded in pre-order, and each queues its index sections
  // before its child is encoded, so the queue holds them in the order
  // flush_index_sections writes them: column by column in pre-order.
  std::vector<PendingSection> index_queue{};
  size_t index_flushed = 0;  // queued sections already written
};

// Plain sections of at least this many bytes are offered to the codec.
constexpr uint64_t kSmallestCompressedSection = 10240;

// Writes one section, compressed when it is a candidate and the codec saves
// space, and appends its directory entry.
void write_section(SectionWriter& writer, uint16_t kind, uint16_t encoding, const void* bytes,
                   uint64_t stored_length, uint64_t plain_length);

// Appends the bytes exactly as given under `encoding` and their entry.
void append_section_bytes(SectionWriter& writer, uint16_t kind, uint16_t encoding,
                          const void* bytes, uint64_t length, uint64_t plain_length);

// The codec's half of write_section: when the section is a candidate and
// the codec saves space, writes the compressed section and its entry and
// returns true; otherwise leaves the image and the directory as they were
// and returns false, and the caller writes the section plain.
bool write_section_compressed(SectionWriter& writer, uint16_t kind, uint16_t encoding,
                              const void* bytes, uint64_t stored_length, uint64_t plain_length);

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

// Queues an index section of `owner` for flush_index_sections. The node
// must stay where it is until then: the queue knows it by its address.
void queue_index_section(SectionWriter& writer, const ColumnNode& owner, uint16_t kind,
                         std::vector<uint8_t> bytes);

// Writes the queued index sections of `node` and then of its descendants
// (pre-order), recording each node's index slice.
void flush_index_sections(SectionWriter& writer, ColumnNode& node);

}  // namespace korvo
