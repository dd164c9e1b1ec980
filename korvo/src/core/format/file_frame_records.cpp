// FileHead and FileTail: the fixed frame at both ends of a file.
#include "core/format/format_records.h"

#include "core/format/little_endian.h"

namespace korvo {

// Magic and version, then single bytes for endianness and checksum algorithm at 6 and 7, then a
// reserved u64 at 8.
void encode_file_head(const FileHead& head, std::vector<uint8_t>& out) {
  uint8_t b[kFileHeadBytes];
  store_u32(b + 0, head.magic);
  store_u16(b + 4, head.version);
  store_u8(b + 6, head.endianness);
  store_u8(b + 7, head.checksum_algorithm);
  store_u64(b + 8, head.reserved);
  append_bytes(out, b, sizeof b);
}

FileHead decode_file_head(const uint8_t* p) {
  FileHead head;
  head.magic = load_u32(p + 0);
  head.version = load_u16(p + 4);
  head.endianness = load_u8(p + 6);
  head.checksum_algorithm = load_u8(p + 7);
  head.reserved = load_u64(p + 8);
  return head;
}

// Footer length and checksum lead, and the magic sits last at offset 20, so the file's final four
// bytes are the magic.
void encode_file_tail(const FileTail& tail, std::vector<uint8_t>& out) {
  uint8_t b[kFileTailBytes];
  store_u32(b + 0, tail.footer_bytes);
  store_u64(b + 4, tail.footer_checksum);
  store_u16(b + 12, tail.version);
  store_u8(b + 14, tail.endianness);
  store_u8(b + 15, tail.checksum_algorithm);
  store_u32(b + 16, tail.reserved);
  store_u32(b + 20, tail.magic);
  append_bytes(out, b, sizeof b);
}

// Reads the same offsets as encode_file_tail; the magic at 20 lets a reader test the file's last
// four bytes.
FileTail decode_file_tail(const uint8_t* p) {
  FileTail tail;
  tail.footer_bytes = load_u32(p + 0);
  tail.footer_checksum = load_u64(p + 4);
  tail.version = load_u16(p + 12);
  tail.endianness = load_u8(p + 14);
  tail.checksum_algorithm = load_u8(p + 15);
  tail.reserved = load_u32(p + 16);
  tail.magic = load_u32(p + 20);
  return tail;
}

}  // namespace korvo
