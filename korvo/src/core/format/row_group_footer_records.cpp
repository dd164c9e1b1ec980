// The fixed records of a row-group footer: its header, the column
// descriptors and the section directory entries.
#include <cstring>

#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

// The fields are laid down at fixed offsets in a local record, which is then appended whole, so
// the bytes match decode_row_group_footer_header offset for offset.
void encode_row_group_footer_header(const RowGroupFooterHeader& header, std::vector<uint8_t>& out) {
  uint8_t b[kRowGroupFooterHeaderBytes];
  store_u64(b + 0, header.row_count);
  store_u32(b + 8, header.column_count);
  store_u32(b + 12, header.section_count);
  // The uuid is copied as raw bytes with no byte-order change, into the 16 bytes between offset 16
  // and the timestamp at 32.
  std::memcpy(b + 16, header.file_uuid.data(), header.file_uuid.size());
  store_u64(b + 32, header.created_at_unix_us);
  store_u32(b + 40, header.writer_tag_length);
  // The reserved field is written as given rather than forced to zero, and decoding keeps it, so a
  // header survives a round trip byte for byte.
  store_u32(b + 44, header.reserved);
  append_bytes(out, b, sizeof b);
}

// Nothing here checks bounds: the caller must make sure p has kRowGroupFooterHeaderBytes readable
// bytes.
RowGroupFooterHeader decode_row_group_footer_header(const uint8_t* p) {
  RowGroupFooterHeader header;
  header.row_count = load_u64(p + 0);
  header.column_count = load_u32(p + 8);
  header.section_count = load_u32(p + 12);
  std::memcpy(header.file_uuid.data(), p + 16, header.file_uuid.size());
  header.created_at_unix_us = load_u64(p + 32);
  header.writer_tag_length = load_u32(p + 40);
  header.reserved = load_u32(p + 44);
  return header;
}

// Each field sits at a fixed offset up to 80, mirrored by decode_column_descriptor.
void encode_column_descriptor(const ColumnDescriptor& descriptor, std::vector<uint8_t>& out) {
  uint8_t b[kColumnDescriptorBytes];
  store_u32(b + 0, descriptor.field_id);
  store_u32(b + 4, descriptor.name_length);
  store_u32(b + 8, descriptor.type);
  // The four single-byte fields fill offsets 12 to 15, so the u32 fields after them start again at
  // a multiple of four within the record.
  store_u8(b + 12, descriptor.vector_flags);
  store_u8(b + 13, descriptor.has_logical);
  store_u8(b + 14, descriptor.selection_kind);
  store_u8(b + 15, descriptor.value_order);
  store_u32(b + 16, descriptor.length);
  store_u32(b + 20, descriptor.data_length);
  store_u32(b + 24, descriptor.child_count);
  store_u32(b + 28, descriptor.first_section);
  store_u32(b + 32, descriptor.section_count);
  store_u32(b + 36, descriptor.statistics_bytes);
  store_u64(b + 40, descriptor.slot_count);
  store_u64(b + 48, descriptor.arena_used);
  store_u64(b + 56, descriptor.arena_capacity);
  store_u8(b + 64, descriptor.payloads_elided);
  // The zero_bytes are copied raw into the bytes from 65 up to first_index_section at 68.
  std::memcpy(b + 65, descriptor.zero_bytes, sizeof descriptor.zero_bytes);
  store_u32(b + 68, descriptor.first_index_section);
  store_u32(b + 72, descriptor.index_section_count);
  store_u32(b + 76, descriptor.reserved);
  append_bytes(out, b, sizeof b);
}

// Each field is taken as stored, with no range or consistency check.
ColumnDescriptor decode_column_descriptor(const uint8_t* p) {
  ColumnDescriptor descriptor;
  descriptor.field_id = load_u32(p + 0);
  descriptor.name_length = load_u32(p + 4);
  descriptor.type = load_u32(p + 8);
  descriptor.vector_flags = load_u8(p + 12);
  descriptor.has_logical = load_u8(p + 13);
  descriptor.selection_kind = load_u8(p + 14);
  descriptor.value_order = load_u8(p + 15);
  descriptor.length = load_u32(p + 16);
  descriptor.data_length = load_u32(p + 20);
  descriptor.child_count = load_u32(p + 24);
  descriptor.first_section = load_u32(p + 28);
  descriptor.section_count = load_u32(p + 32);
  descriptor.statistics_bytes = load_u32(p + 36);
  descriptor.slot_count = load_u64(p + 40);
  descriptor.arena_used = load_u64(p + 48);
  descriptor.arena_capacity = load_u64(p + 56);
  descriptor.payloads_elided = load_u8(p + 64);
  std::memcpy(descriptor.zero_bytes, p + 65, sizeof descriptor.zero_bytes);
  descriptor.first_index_section = load_u32(p + 68);
  descriptor.index_section_count = load_u32(p + 72);
  descriptor.reserved = load_u32(p + 76);
  return descriptor;
}

// The two u16 fields take four bytes, so the u64 fields start at offset 4 and are unaligned within
// the record; the stores go through memcpy, so alignment does not matter.
void encode_section_entry(const SectionEntry& entry, std::vector<uint8_t>& out) {
  uint8_t b[kSectionEntryBytes];
  store_u16(b + 0, entry.kind);
  store_u16(b + 2, entry.encoding);
  store_u64(b + 4, entry.offset);
  store_u64(b + 12, entry.stored_bytes);
  store_u64(b + 20, entry.plain_bytes);
  store_u64(b + 28, entry.checksum);
  append_bytes(out, b, sizeof b);
}

// The kind and encoding are returned as raw u16 values, unchecked; encoding_fits_kind is what
// decides whether a pairing is accepted.
SectionEntry decode_section_entry(const uint8_t* p) {
  SectionEntry entry;
  entry.kind = load_u16(p + 0);
  entry.encoding = load_u16(p + 2);
  entry.offset = load_u64(p + 4);
  entry.stored_bytes = load_u64(p + 12);
  entry.plain_bytes = load_u64(p + 20);
  entry.checksum = load_u64(p + 28);
  return entry;
}

}  // namespace korvo
