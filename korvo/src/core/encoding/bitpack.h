// The bit-packed encoding of u32 selection codes (section encoding 1).
//
// Section layout, little-endian, LSB-first bit packing:
//   offset 0  u32  value_count   number of packed codes
//   offset 4  u8   bit_width     bits per code, 0 to 32
//   offset 5  3 bytes            written 0, never examined
//   offset 8  body               value_count codes at bit_width bits each,
//                                ceil(value_count * bit_width / 8) bytes; bit b
//                                of code i is body bit i * bit_width + b.
// With bit_width 0 there is no body and every code is 0. The section's plain
// length is value_count * 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/status.h"

namespace korvo {

constexpr size_t kBitpackHeaderSize = 8;
constexpr unsigned kBitpackMaxWidth = 32;

// 0 for 0, otherwise the position of the highest set bit plus one (1 to 64).
uint32_t bits_required(uint64_t v);

// Packs `count` codes, each below `cardinality`, at the fewest bits that the
// cardinality needs. True: `output` now holds the whole section, which is
// smaller than the plain count * 4 bytes. False: packing would not save space;
// `output` is untouched.
bool bitpack_encode_codes(const uint32_t* codes, uint32_t count, uint32_t cardinality,
                          std::vector<uint8_t>& output);

// Unpacks a section of `length` bytes holding the `count` codes that the column
// declares into `destination`, which must hold `count` codes. Writes nothing
// past them; any fault is code 7.
Status bitpack_decode_codes(const uint8_t* bytes, size_t length, uint32_t count,
                            uint32_t* destination);

}  // namespace korvo
