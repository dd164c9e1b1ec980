#include "writer/section_writer.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/encoding/checksum.h"
#include "core/encoding/codecs.h"
#include "core/encoding/section_encoders.h"
#include "core/format/format_rules.h"

namespace korvo {

namespace {

// Only plain data-bearing sections are worth a codec call: selections and
// encoded sections are already compact, and index sections are read in
// place, which the format's rules hold them to (format_rules.h).
bool is_compression_candidate(const SectionWriter& writer, uint16_t kind, uint16_t encoding,
                              uint64_t stored_length) {
  if (writer.codec == SectionCodec::NONE) return false;
  if (encoding != to_underlying(SectionEncoding::PLAIN)) return false;
  if (stored_length < kSmallestCompressedSection) return false;
  return kind == to_underlying(SectionKind::DATA) || kind == to_underlying(SectionKind::VALIDITY) ||
         kind == to_underlying(SectionKind::SLOTS) || kind == to_underlying(SectionKind::ARENA);
}

// Sections are copied into the image in pieces small enough to stay in the
// cache, and each piece is hashed from its new place right after the copy:
// one pass over the caller's bytes instead of one for the copy and one for
// the checksum. The result is the one-shot XXH3-64 (seed 0) of the section.
constexpr size_t kCopyPiece = kChecksumPiece;

void copy_and_update(ImageBuffer& output, const uint8_t* bytes, size_t length,
                     ChecksumStream& stream) {
  for (size_t done = 0; done < length; done += kCopyPiece) {
    const size_t piece = length - done < kCopyPiece ? length - done : kCopyPiece;
    const size_t start = output.size();
    output.append(bytes + done, piece);
    stream.update(output.data() + start, piece);
  }
}

uint64_t copy_and_checksum(ImageBuffer& output, const uint8_t* bytes, size_t length) {
  if (length <= kCopyPiece) {
    const size_t start = output.size();
    output.append(bytes, length);
    return checksum_xxh3_64(output.data() + start, length);
  }
  ChecksumStream stream;
  copy_and_update(output, bytes, length, stream);
  return stream.digest();
}

// Room for `length` more bytes, so the pieces of a section do not regrow the
// image one by one.
void reserve_section(ImageBuffer& output, uint64_t length) {
  output.reserve_room(static_cast<size_t>(length));
}

// The codec writes straight into room at the image's end, which is never
// zero-filled; the compressed bytes are hashed there and committed. False when
// the codec saves nothing: the image's size is unchanged then, and the plain
// copy that follows writes over whatever the codec left in the room.
bool write_compressed_section(SectionWriter& writer, uint16_t kind, const void* bytes,
                              size_t length, uint64_t plain_length) {
  const bool zstd = writer.codec == SectionCodec::ZSTD;
  if (!zstd && writer.codec != SectionCodec::LZ4) return false;
  const SectionEncoding encoding = zstd ? SectionEncoding::ZSTD : SectionEncoding::LZ4;
  // Only pairings the reader accepts are laid down.
  if (!kind_takes_encoding(kind, to_underlying(encoding))) return false;
  const size_t capacity = zstd ? zstd_encode_capacity(length) : lz4_encode_capacity(length);
  if (capacity == 0) return false;
  uint8_t* target = writer.output.room(capacity);
  const size_t n = zstd ? zstd_encode_into(bytes, length, writer.zstd_level, target, capacity)
                        : lz4_encode_into(bytes, length, target, capacity);
  if (n == 0) return false;
  SectionEntry entry;
  entry.kind = kind;
  entry.encoding = to_underlying(encoding);
  entry.offset = writer.output.size();
  entry.stored_bytes = n;
  entry.plain_bytes = plain_length;
  entry.checksum = checksum_xxh3_64(target, n);
  writer.output.commit(n);
  writer.entries.push_back(entry);
  return true;
}

}  // namespace

void append_section_bytes(SectionWriter& writer, uint16_t kind, uint16_t encoding,
                          const void* bytes, uint64_t length, uint64_t plain_length) {
  // Only pairings the reader accepts are laid down.
  assert(kind_takes_encoding(kind, encoding));
  SectionEntry entry;
  entry.kind = kind;
  entry.encoding = encoding;
  entry.offset = writer.output.size();
  entry.stored_bytes = length;
  entry.plain_bytes = plain_length;
  reserve_section(writer.output, length);
  entry.checksum = copy_and_checksum(writer.output, static_cast<const uint8_t*>(bytes),
                                     static_cast<size_t>(length));
  writer.entries.push_back(entry);
}

PlainSectionAppender::PlainSectionAppender(SectionWriter& writer, uint16_t kind, uint64_t length)
    : writer_(writer) {
  entry_.kind = kind;
  entry_.encoding = to_underlying(SectionEncoding::PLAIN);
  entry_.offset = writer.output.size();
  entry_.stored_bytes = length;
  entry_.plain_bytes = length;
  reserve_section(writer.output, length);
}

void PlainSectionAppender::append(const void* bytes, size_t length) {
  copy_and_update(writer_.output, static_cast<const uint8_t*>(bytes), length, checksum_);
}

// The streamed XXH3-64 of the pieces is the one-shot XXH3-64 of the section
// (seed 0; that of empty input when there were none).
void PlainSectionAppender::finish() {
  entry_.checksum = checksum_.digest();
  writer_.entries.push_back(entry_);
}

bool write_section_compressed(SectionWriter& writer, uint16_t kind, uint16_t encoding,
                              const void* bytes, uint64_t stored_length, uint64_t plain_length) {
  return is_compression_candidate(writer, kind, encoding, stored_length) &&
         write_compressed_section(writer, kind, bytes, static_cast<size_t>(stored_length),
                                  plain_length);
}

void write_section(SectionWriter& writer, uint16_t kind, uint16_t encoding, const void* bytes,
                   uint64_t stored_length, uint64_t plain_length) {
  if (write_section_compressed(writer, kind, encoding, bytes, stored_length, plain_length)) return;
  append_section_bytes(writer, kind, encoding, bytes, stored_length, plain_length);
}

void queue_index_section(SectionWriter& writer, const ColumnNode& owner, uint16_t kind,
                         std::vector<uint8_t> bytes) {
  PendingSection section;
  section.owner = &owner;
  section.kind = kind;
  section.bytes = std::move(bytes);
  writer.index_queue.push_back(std::move(section));
}

void flush_index_sections(SectionWriter& writer, ColumnNode& node) {
  const size_t first = writer.entries.size();
  node.descriptor.first_index_section = static_cast<uint32_t>(first);
  std::vector<PendingSection>& queue = writer.index_queue;
  for (; writer.index_flushed < queue.size() && queue[writer.index_flushed].owner == &node;
       ++writer.index_flushed) {
    PendingSection& pending = queue[writer.index_flushed];
    write_section(writer, pending.kind, to_underlying(SectionEncoding::PLAIN), pending.bytes.data(),
                  pending.bytes.size(), pending.bytes.size());
    std::vector<uint8_t>().swap(pending.bytes);  // now in the file
  }
  node.descriptor.index_section_count = static_cast<uint32_t>(writer.entries.size() - first);
  for (ColumnNode& child : node.children) flush_index_sections(writer, child);
}

}  // namespace korvo
