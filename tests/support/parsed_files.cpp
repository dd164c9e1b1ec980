/*
 * Decodes an image by hand with the record decoders and throws std::runtime_error at the first
 * framing or checksum fault. parse_file checks the tail and the footer checksum first. It then
 * walks the header, writer tag, row-group directory, schema tree and per-row-group statistics
 * lengths in that order, noting where each part starts. Next it range-checks, checksums and parses
 * the row-group footer of each directory entry. section_plain checks one section's checksum and
 * decodes its stored bytes by encoding.
 */
#include "support/parsed_files.h"

#include <cstring>
#include <stdexcept>

#include "core/encoding/bitpack.h"
#include "core/encoding/checksum.h"
#include "core/encoding/codecs.h"
#include "core/format/byte_cursor.h"

namespace korvo::testing {
namespace {

// take yields null when fewer than n bytes remain; throwing here stops every parse step at the
// first short record.
const uint8_t* take_or_throw(ByteCursor& cursor, size_t n) {
  const uint8_t* p = cursor.take(n);
  if (p == nullptr) throw std::runtime_error("image ends inside a record");
  return p;
}

std::string take_name(ByteCursor& cursor, size_t n) {
  const uint8_t* p = take_or_throw(cursor, n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// No nesting limit: crafted files go past the readers' on purpose, and every
// level takes a record's bytes, so the image bounds the recursion.
ParsedColumn parse_column(ByteCursor& cursor) {
  ParsedColumn column;
  // Recorded before the descriptor is consumed. The cursor starts at the footer, so this is an
  // offset from the footer's start.
  column.offset_in_footer = cursor.consumed();
  column.descriptor = decode_column_descriptor(take_or_throw(cursor, kColumnDescriptorBytes));
  // After the descriptor come the name, then the logical record only when has_logical, then the
  // children depth first. The tree is therefore stored in pre-order.
  column.name = take_name(cursor, column.descriptor.name_length);
  if (column.descriptor.has_logical)
    column.logical = decode_logical_type(take_or_throw(cursor, kLogicalTypeBytes));
  for (uint32_t i = 0; i < column.descriptor.child_count; ++i)
    column.children.push_back(parse_column(cursor));
  return column;
}

size_t count_with_statistics(const ParsedColumn& column) {
  // Only columns with a nonzero statistics_bytes own a statistics record. A parent without one and
  // two children with one count 2.
  size_t n = column.descriptor.statistics_bytes != 0 ? 1 : 0;
  for (const ParsedColumn& child : column.children) n += count_with_statistics(child);
  return n;
}

ParsedRowGroup parse_row_group_footer(const uint8_t* footer, size_t bytes) {
  ByteCursor cursor(footer, bytes);
  ParsedRowGroup group;
  group.header = decode_row_group_footer_header(take_or_throw(cursor, kRowGroupFooterHeaderBytes));
  group.writer_tag = take_name(cursor, group.header.writer_tag_length);
  size_t with_statistics = 0;
  for (uint32_t i = 0; i < group.header.column_count; ++i) {
    group.columns.push_back(parse_column(cursor));
    with_statistics += count_with_statistics(group.columns.back());
  }
  // The section entries start right after the last column tree.
  group.sections_in_footer = cursor.consumed();
  for (uint32_t i = 0; i < group.header.section_count; ++i) {
    group.sections.push_back(decode_section_entry(take_or_throw(cursor, kSectionEntryBytes)));
  }
  // One statistics record per counted column, after the section entries.
  for (size_t i = 0; i < with_statistics; ++i) {
    group.statistics.push_back(
        decode_column_statistics(take_or_throw(cursor, kColumnStatisticsBytes)));
  }
  // The declared footer length must match the records exactly; extra bytes are rejected.
  if (cursor.remaining() != 0) throw std::runtime_error("row-group footer has trailing bytes");
  return group;
}

ParsedSchemaEntry parse_schema(ByteCursor& cursor, size_t* nodes) {
  ParsedSchemaEntry entry;
  entry.descriptor = decode_schema_descriptor(take_or_throw(cursor, kSchemaDescriptorBytes));
  entry.name = take_name(cursor, entry.descriptor.name_length);
  if (entry.descriptor.has_logical)
    entry.logical = decode_logical_type(take_or_throw(cursor, kLogicalTypeBytes));
  // Every node counts, children included, because the statistics area holds one length per node.
  ++*nodes;
  for (uint32_t i = 0; i < entry.descriptor.child_count; ++i) {
    entry.children.push_back(parse_schema(cursor, nodes));
  }
  return entry;
}

}  // namespace

ParsedFile parse_file(const std::vector<uint8_t>& image) {
  // A shorter image could not hold the head and tail that are decoded next.
  if (image.size() < kSmallestFileBytes) throw std::runtime_error("image too short");
  ParsedFile file;
  file.head = decode_file_head(image.data());
  file.tail = decode_file_tail(image.data() + image.size() - kFileTailBytes);
  // Checked before footer_offset is computed, because that subtraction is unsigned.
  if (file.tail.footer_bytes > image.size() - kHeadAndTailBytes)
    throw std::runtime_error("footer too long");
  file.footer_offset = image.size() - kFileTailBytes - file.tail.footer_bytes;
  const uint8_t* footer = image.data() + file.footer_offset;
  if (checksum_xxh3_64(footer, file.tail.footer_bytes) != file.tail.footer_checksum) {
    throw std::runtime_error("file footer checksum");
  }
  ByteCursor cursor(footer, file.tail.footer_bytes);
  file.header = decode_file_footer_header(take_or_throw(cursor, kFileFooterHeaderBytes));
  file.writer_tag = take_name(cursor, file.header.writer_tag_length);
  // The directory starts right after the writer tag.
  file.directory_in_footer = cursor.consumed();
  for (uint32_t i = 0; i < file.header.row_group_count; ++i) {
    file.directory.push_back(
        decode_row_group_dir_entry(take_or_throw(cursor, kRowGroupDirEntryBytes)));
  }
  file.schema_in_footer = cursor.consumed();
  size_t nodes = 0;
  for (uint32_t i = 0; i < file.header.column_count; ++i)
    file.schema.push_back(parse_schema(cursor, &nodes));
  file.statistics_in_footer = cursor.consumed();
  // For each row group there is one u32 length plus that many bytes per schema node. With 2 row
  // groups and 3 nodes, that is 6 such blobs. Only the lengths are kept.
  for (uint32_t r = 0; r < file.header.row_group_count; ++r) {
    std::vector<uint32_t> lengths;
    for (size_t j = 0; j < nodes; ++j) {
      uint32_t length = 0;
      if (!cursor.read_u32(&length)) throw std::runtime_error("statistics length");
      take_or_throw(cursor, length);
      lengths.push_back(length);
    }
    file.statistics_lengths.push_back(lengths);
  }
  if (cursor.remaining() != 0) throw std::runtime_error("file footer has trailing bytes");
  for (const RowGroupDirEntry& entry : file.directory) {
    // A row-group footer must end at or before the start of the file footer.
    if (entry.footer_offset + entry.footer_bytes > file.footer_offset)
      throw std::runtime_error("row-group footer range");
    const uint8_t* rg = image.data() + entry.footer_offset;
    if (checksum_xxh3_64(rg, entry.footer_bytes) != entry.footer_checksum) {
      throw std::runtime_error("row-group footer checksum");
    }
    file.row_groups.push_back(parse_row_group_footer(rg, entry.footer_bytes));
  }
  return file;
}

std::vector<uint8_t> section_plain(const std::vector<uint8_t>& image, const SectionEntry& entry) {
  if (entry.offset + entry.stored_bytes > image.size()) throw std::runtime_error("section range");
  const uint8_t* stored = image.data() + entry.offset;
  if (checksum_xxh3_64(stored, entry.stored_bytes) != entry.checksum)
    throw std::runtime_error("section checksum");
  std::vector<uint8_t> plain(entry.plain_bytes);
  Status status;
  switch (static_cast<SectionEncoding>(entry.encoding)) {
    case SectionEncoding::PLAIN:
      // The guard matters because an empty vector's data() may be null, and memcpy from or to null
      // is undefined even for zero bytes.
      if (entry.stored_bytes) std::memcpy(plain.data(), stored, entry.stored_bytes);
      break;
    case SectionEncoding::ZSTD:
      status = zstd_decode(stored, entry.stored_bytes, entry.plain_bytes, plain.data());
      break;
    case SectionEncoding::LZ4:
      status = lz4_decode(stored, entry.stored_bytes, entry.plain_bytes, plain.data());
      break;
    case SectionEncoding::BITPACK:
      // BITPACK holds u32 codes, so plain_bytes 40 means 10 codes.
      status = bitpack_decode_codes(stored, entry.stored_bytes,
                                    static_cast<uint32_t>(entry.plain_bytes / 4),
                                    reinterpret_cast<uint32_t*>(plain.data()));
      break;
    default:
      // Encodings the tests do not decode throw rather than return unfilled bytes.
      throw std::runtime_error("encoding not decoded by the tests");
  }
  // For PLAIN the status stays default-constructed.
  if (!status.ok()) throw std::runtime_error(status.message);
  return plain;
}

}  // namespace korvo::testing
