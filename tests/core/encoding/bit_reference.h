// A deliberately plain, bit-by-bit LSB-first packer: the yardstick that the
// word-at-a-time encoders and decoders are compared against.
#pragma once

#include <cstdint>
#include <vector>

namespace korvo {
namespace testing_reference {

// Appends `values` at `width` bits each (LSB-first) to `out`, padding the last
// byte with zero bits.
inline void pack_bits(const std::vector<uint64_t>& values, unsigned width,
                      std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + (values.size() * width + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    for (unsigned b = 0; b < width; ++b) {
      if ((values[i] >> b) & 1) {
        const size_t bit = i * width + b;
        out[start + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
  }
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_le(std::vector<uint8_t>& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint64_t low_bits(uint64_t v, unsigned width) {
  return width >= 64 ? v : v & ((uint64_t{1} << width) - 1);
}

}  // namespace testing_reference
}  // namespace korvo
