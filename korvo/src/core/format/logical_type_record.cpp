// The 12-byte logical-type descriptor that follows a column's or schema
// entry's name when its has_logical byte is set.
#include <cstring>

#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

static_assert(sizeof(LogicalType) == kLogicalTypeBytes, "LogicalType is 12 bytes packed");

void encode_logical_type(const LogicalType& logical, std::vector<uint8_t>& out) {
  uint8_t b[kLogicalTypeBytes];
  store_u8(b + 0, logical.kind);
  store_u8(b + 1, logical.unit);
  store_u16(b + 2, static_cast<uint16_t>(logical.offset_minutes));
  store_u8(b + 4, logical.precision);
  store_u8(b + 5, logical.scale);
  store_u8(b + 6, 0);  // bytes 6 and 7 are not part of the descriptor's identity
  store_u8(b + 7, 0);
  store_u32(b + 8, logical.dimension);
  append_bytes(out, b, sizeof b);
}

LogicalType decode_logical_type(const uint8_t* p) {
  LogicalType logical;
  logical.kind = load_u8(p + 0);
  logical.unit = load_u8(p + 1);
  logical.offset_minutes = static_cast<int16_t>(load_u16(p + 2));
  logical.precision = load_u8(p + 4);
  logical.scale = load_u8(p + 5);
  logical.reserved[0] = load_u8(p + 6);
  logical.reserved[1] = load_u8(p + 7);
  logical.dimension = load_u32(p + 8);
  return logical;
}

}  // namespace korvo
