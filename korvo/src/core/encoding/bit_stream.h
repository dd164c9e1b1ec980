// LSB-first bit streams shared by the bit-packed and delta encodings: bit k of
// a body is bit k % 8 of byte k / 8, and value i of width w occupies body bits
// i*w .. i*w + w - 1.
//
// Readers work in groups of eight values: eight w-bit values span exactly w
// bytes, so every group starts on a byte boundary and, with w a compile-time
// constant, each value's byte offset and shift inside its group are constants
// too. Each value is one unaligned 64-bit load, a shift and a mask. Groups run
// while every load stays inside the caller's bytes; the last values go through
// a bounds-checked tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/format/little_endian.h"

namespace korvo {
namespace bits {

constexpr uint64_t low_mask(unsigned width) {
  return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

// Bytes of a body of `count` values at `width` bits.
constexpr uint64_t body_size(uint64_t count, unsigned width) {
  return (count * width + 7) / 8;  // count < 2^32, width <= 64: no overflow
}

// Up to 8 bytes at `p`, zero-filled past `available`.
inline uint64_t load_u64_partial(const uint8_t* p, size_t available) {
  if (available >= 8) return load_u64(p);
  uint8_t word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(word, p, available);
  return load_u64(word);
}

// Value K of the group of eight `W`-bit values that starts at `group`. Reads
// the bytes group[0 .. W + 8).
template <unsigned W, unsigned K>
inline uint64_t group_value(const uint8_t* group) {
  constexpr unsigned kBit = K * W;
  constexpr unsigned kByte = kBit / 8;
  constexpr unsigned kShift = kBit % 8;
  uint64_t v = load_u64(group + kByte) >> kShift;
  if constexpr (kShift != 0 && W + kShift > 64) {
    v |= uint64_t{group[kByte + 8]} << (64 - kShift);  // the value's ninth byte
  }
  return v & low_mask(W);
}

// Groups of eight values that may be read with full loads from `available`
// bytes: group g reads bytes [g*W, g*W + W + 8).
template <unsigned W>
inline uint64_t fast_groups(uint64_t count, size_t available) {
  const uint64_t whole = count / 8;
  if (available < W + 8) return 0;
  const uint64_t fit = (available - W - 8) / W + 1;
  return fit < whole ? fit : whole;
}

// Value `index` of a `width`-bit stream of `available` bytes, with every read
// checked against `available`. The caller guarantees the value's own bits lie
// inside those bytes.
inline uint64_t value_at(const uint8_t* body, size_t available, uint64_t index, unsigned width) {
  const uint64_t bit = index * width;
  const size_t byte = static_cast<size_t>(bit / 8);
  const unsigned shift = static_cast<unsigned>(bit % 8);
  uint64_t v = load_u64_partial(body + byte, available - byte) >> shift;
  if (shift != 0 && width + shift > 64) v |= uint64_t{body[byte + 8]} << (64 - shift);
  return v & low_mask(width);
}

// All eight loads come before the first store: the destination may alias the
// bytes as far as the compiler knows, and loads issued after a store could not
// be merged or hoisted.
template <unsigned W, typename Sink, unsigned... K>
inline void unpack_group(const uint8_t* group, uint64_t first, Sink& sink,
                         std::integer_sequence<unsigned, K...>) {
  const uint64_t values[8] = {group_value<W, K>(group)...};
  (sink(first + K, values[K]), ...);
}

// Calls sink(i, value) for values 0 .. count-1 of a `W`-bit stream, in order.
// `available` (the bytes readable from `body`) must cover the body of `count`
// values.
template <unsigned W, typename Sink>
inline void unpack(const uint8_t* body, size_t available, uint64_t count, Sink& sink) {
  static_assert(W >= 1 && W <= 64, "width 0 has no body");
  const uint64_t groups = fast_groups<W>(count, available);
  const uint8_t* group = body;
  for (uint64_t g = 0; g < groups; ++g, group += W) {
    unpack_group<W>(group, g * 8, sink, std::make_integer_sequence<unsigned, 8>());
  }
  for (uint64_t i = groups * 8; i < count; ++i) sink(i, value_at(body, available, i, W));
}

// Writing mirrors reading: a group of eight `W`-bit values fills exactly W
// bytes, assembled as 64-bit words whose every shift is a constant. Word J of a
// group holds group bits [64J, 64J + 64); `lo` is where value K's bit 0 falls
// in it (negative when the value starts in an earlier word).
template <unsigned W, unsigned J, unsigned K>
inline uint64_t word_part(const uint64_t* values) {
  constexpr int kLo = static_cast<int>(K * W) - static_cast<int>(64 * J);
  if constexpr (kLo >= 64 || kLo + static_cast<int>(W) <= 0) {
    return 0;
  } else if constexpr (kLo >= 0) {
    return values[K] << kLo;
  } else {
    return values[K] >> -kLo;
  }
}

template <unsigned W, unsigned J, unsigned... K>
inline uint64_t group_word(const uint64_t* values, std::integer_sequence<unsigned, K...>) {
  return (word_part<W, J, K>(values) | ...);
}

// Stores word J of a group: 8 bytes, or the W % 8 bytes that end the group.
template <unsigned W, unsigned J>
inline void store_group_word(uint8_t* group, uint64_t word) {
  constexpr unsigned kBytes = W - 8 * J < 8 ? W - 8 * J : 8;
  if constexpr (kBytes == 8) {
    store_u64(group + 8 * J, word);
  } else {
    uint8_t bytes[8];
    store_u64(bytes, word);
    std::memcpy(group + 8 * J, bytes, kBytes);
  }
}

template <unsigned W, unsigned... J>
inline void pack_group_words(const uint64_t* values, uint8_t* group,
                             std::integer_sequence<unsigned, J...>) {
  (store_group_word<W, J>(group,
                          group_word<W, J>(values, std::make_integer_sequence<unsigned, 8>())),
   ...);
}

// Writes eight values, each already cut to `W` bits, as the W bytes at `group`.
template <unsigned W>
inline void pack_group(const uint64_t* values, uint8_t* group) {
  pack_group_words<W>(values, group, std::make_integer_sequence<unsigned, (W + 7) / 8>());
}

// Packs values LSB-first into a body sized by the caller, filling a 64-bit
// accumulator and storing it whole; only completed words and, at the end, the
// bytes the last bits reach are written, so nothing lands past the body.
// The encoders use it for the values after the last whole group.
class Writer {
 public:
  explicit Writer(uint8_t* body) : out_(body) {}

  // `value` must fit in `width` bits (1 to 64).
  void put(uint64_t value, unsigned width) {
    acc_ |= value << pending_;
    const unsigned total = pending_ + width;
    if (total >= 64) {
      store_u64(out_, acc_);
      out_ += 8;
      // The bits of `value` that did not fit start the next word.
      acc_ = pending_ == 0 ? 0 : value >> (64 - pending_);
      pending_ = total - 64;
    } else {
      pending_ = total;
    }
  }

  void flush() {
    uint8_t word[8];
    store_u64(word, acc_);
    std::memcpy(out_, word, (pending_ + 7) / 8);
    out_ += (pending_ + 7) / 8;
    acc_ = 0;
    pending_ = 0;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;  // bits held in acc_, 0 to 63
};

// Writes `count` values at `W` bits into the body at `body`, which holds
// exactly body_size(count, W) bytes: whole groups first, then the rest through
// the accumulator. source(i) yields value i, already cut to W bits.
template <unsigned W, typename Source>
inline void pack(uint8_t* body, uint64_t count, Source& source) {
  static_assert(W >= 1 && W <= 64, "width 0 has no body");
  const uint64_t groups = count / 8;
  uint8_t* group = body;
  uint64_t values[8];
  for (uint64_t g = 0; g < groups; ++g, group += W) {
    for (unsigned k = 0; k < 8; ++k) values[k] = source(g * 8 + k);
    pack_group<W>(values, group);
  }
  Writer writer(group);
  for (uint64_t i = groups * 8; i < count; ++i) writer.put(source(i), W);
  writer.flush();
}

}  // namespace bits
}  // namespace korvo
