// The fixed records of the file footer: its header, the row-group directory
// entries and the schema descriptors.
#include <cstring>

#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

// Fields fill bytes 0 to 55 little-endian; the uuid is copied as raw bytes, not byte-swapped, into
// bytes 24 to 39, just ahead of created_at at 40.
void encode_file_footer_header(const FileFooterHeader& header, std::vector<uint8_t>& out) {
  uint8_t b[kFileFooterHeaderBytes];
  store_u32(b + 0, header.magic);
  store_u16(b + 4, header.layout_version);
  store_u16(b + 6, header.reserved);
  store_u64(b + 8, header.row_count);
  store_u32(b + 16, header.row_group_count);
  store_u32(b + 20, header.column_count);
  std::memcpy(b + 24, header.file_uuid.data(), header.file_uuid.size());
  store_u64(b + 40, header.created_at_unix_us);
  store_u32(b + 48, header.writer_tag_length);
  store_u32(b + 52, header.reserved2);
  append_bytes(out, b, sizeof b);
}

// Mirrors the encoder offset for offset; magic, layout_version and both reserved fields are kept
// verbatim for the reader to judge.
FileFooterHeader decode_file_footer_header(const uint8_t* p) {
  FileFooterHeader header;
  header.magic = load_u32(p + 0);
  header.layout_version = load_u16(p + 4);
  header.reserved = load_u16(p + 6);
  header.row_count = load_u64(p + 8);
  header.row_group_count = load_u32(p + 16);
  header.column_count = load_u32(p + 20);
  std::memcpy(header.file_uuid.data(), p + 24, header.file_uuid.size());
  header.created_at_unix_us = load_u64(p + 40);
  header.writer_tag_length = load_u32(p + 48);
  header.reserved2 = load_u32(p + 52);
  return header;
}

// Six u64 fields at offsets 0 to 40, then the 32-bit footer_bytes, which matches the uint32 length
// that decode_row_group_footer takes, and the reserved word at 52.
void encode_row_group_dir_entry(const RowGroupDirEntry& entry, std::vector<uint8_t>& out) {
  uint8_t b[kRowGroupDirEntryBytes];
  store_u64(b + 0, entry.row_count);
  store_u64(b + 8, entry.first_row);
  store_u64(b + 16, entry.byte_offset);
  store_u64(b + 24, entry.byte_bytes);
  store_u64(b + 32, entry.footer_offset);
  store_u64(b + 40, entry.footer_checksum);
  store_u32(b + 48, entry.footer_bytes);
  store_u32(b + 52, entry.reserved);
  append_bytes(out, b, sizeof b);
}

RowGroupDirEntry decode_row_group_dir_entry(const uint8_t* p) {
  RowGroupDirEntry entry;
  entry.row_count = load_u64(p + 0);
  entry.first_row = load_u64(p + 8);
  entry.byte_offset = load_u64(p + 16);
  entry.byte_bytes = load_u64(p + 24);
  entry.footer_offset = load_u64(p + 32);
  entry.footer_checksum = load_u64(p + 40);
  entry.footer_bytes = load_u32(p + 48);
  entry.reserved = load_u32(p + 52);
  return entry;
}

// has_logical is a single byte at offset 12; zero_bytes is copied raw into bytes 13 to 15 so that
// child_count lands at 16.
void encode_schema_descriptor(const SchemaDescriptor& descriptor, std::vector<uint8_t>& out) {
  uint8_t b[kSchemaDescriptorBytes];
  store_u32(b + 0, descriptor.field_id);
  store_u32(b + 4, descriptor.name_length);
  store_u32(b + 8, descriptor.type);
  store_u8(b + 12, descriptor.has_logical);
  std::memcpy(b + 13, descriptor.zero_bytes, sizeof descriptor.zero_bytes);
  store_u32(b + 16, descriptor.child_count);
  append_bytes(out, b, sizeof b);
}

// zero_bytes is copied verbatim rather than cleared, so the reader can refuse a descriptor whose
// padding is not zero.
SchemaDescriptor decode_schema_descriptor(const uint8_t* p) {
  SchemaDescriptor descriptor;
  descriptor.field_id = load_u32(p + 0);
  descriptor.name_length = load_u32(p + 4);
  descriptor.type = load_u32(p + 8);
  descriptor.has_logical = load_u8(p + 12);
  std::memcpy(descriptor.zero_bytes, p + 13, sizeof descriptor.zero_bytes);
  descriptor.child_count = load_u32(p + 16);
  return descriptor;
}

}  // namespace korvo
