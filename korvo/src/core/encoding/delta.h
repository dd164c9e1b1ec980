// The delta encoding of sorted integer values (section encoding 2): a first
// value, then the bit-packed differences of neighbours.
//
// Section layout, little-endian, LSB-first bit packing:
//   offset 0  u32  value_count   number of values
//   offset 4  u8   item_width    bytes per value: 4 or 8
//   offset 5  u8   bit_width     bits per delta, 0 to 64
//   offset 6  2 bytes            written 0, never examined
//   offset 8  item_width bytes   value 0
//   then      body               value_count - 1 deltas at bit_width bits each
// Delta j is value j+1 - value j modulo 2^(8 * item_width), so every sequence
// round-trips; ascending ones give small deltas. The section's plain length is
// value_count * item_width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/status.h"

namespace korvo {

constexpr size_t kDeltaHeaderSize = 8;
constexpr unsigned kDeltaMaxWidth = 64;

// Delta-codes `count` unsigned values of `item_width` bytes (4 or 8) at
// `values`. True: `output` now holds the whole section, which is smaller than
// the plain count * item_width bytes. False: the width is not 4 or 8, there are
// no values, or coding would not save space; `output` is untouched.
bool delta_bitpack_encode(const void* values, uint32_t count, size_t item_width,
                          std::vector<uint8_t>& output);

// Decodes a section of `length` bytes holding the `count` values of
// `item_width` bytes that the column declares into `destination`, which must
// hold count * item_width bytes. Writes nothing past them; any fault is code 7.
// Only item widths 4 and 8 are decoded.
Status delta_bitpack_decode(const uint8_t* bytes, size_t length, uint32_t count, size_t item_width,
                            void* destination);

}  // namespace korvo
