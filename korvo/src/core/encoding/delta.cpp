#include "core/encoding/delta.h"

#include <array>
#include <utility>

#include "core/encoding/bit_stream.h"
#include "core/encoding/bitpack.h"
#include "core/error_status.h"
#include "core/format/little_endian.h"

namespace korvo {

namespace {

// Values of one item width, read and written as little-endian bytes so the
// decoded output is byte for byte the plain section.
template <typename T>
struct Item;
template <>
struct Item<uint32_t> {
  static uint32_t load(const uint8_t* p) { return load_u32(p); }
  static void store(uint8_t* p, uint32_t v) { store_u32(p, v); }
};
template <>
struct Item<uint64_t> {
  static uint64_t load(const uint8_t* p) { return load_u64(p); }
  static void store(uint8_t* p, uint64_t v) { store_u64(p, v); }
};

// Delta i, the difference of values i + 1 and i, wrapping at the item width.
template <typename T>
struct DeltaSource {
  const uint8_t* values;
  uint64_t operator()(uint64_t i) const {
    return static_cast<T>(Item<T>::load(values + (i + 1) * sizeof(T)) -
                          Item<T>::load(values + i * sizeof(T)));
  }
};

template <typename T, unsigned W>
void pack_deltas(const uint8_t* values, uint32_t deltas, uint8_t* body) {
  DeltaSource<T> source{values};
  bits::pack<W>(body, deltas, source);
}

template <typename T>
using PackDeltas = void (*)(const uint8_t*, uint32_t, uint8_t*);

// One packing loop per width 1 to 64 for each item type; index 0 is unused.
template <typename T, unsigned... W>
constexpr std::array<PackDeltas<T>, sizeof...(W) + 1> make_delta_packers(
    std::integer_sequence<unsigned, W...>) {
  return {nullptr, &pack_deltas<T, W + 1>...};
}

template <typename T>
constexpr auto kDeltaPackers =
    make_delta_packers<T>(std::make_integer_sequence<unsigned, sizeof(T) * 8>());

template <typename T>
bool encode(const uint8_t* values, uint32_t count, std::vector<uint8_t>& output) {
  constexpr size_t kWidth = sizeof(T);
  T largest = 0;
  T previous = Item<T>::load(values);
  for (uint32_t i = 1; i < count; ++i) {
    const T value = Item<T>::load(values + i * kWidth);
    const T delta = static_cast<T>(value - previous);  // wraps by design
    largest = delta > largest ? delta : largest;
    previous = value;
  }
  const unsigned width = bits_required(largest);
  const uint64_t size = kDeltaHeaderSize + kWidth + bits::body_size(count - 1, width);
  if (size >= uint64_t{count} * kWidth) return false;  // no saving over the plain values

  output.assign(static_cast<size_t>(size), 0);
  uint8_t* header = output.data();
  store_u32(header, count);
  store_u8(header + 4, static_cast<uint8_t>(kWidth));
  store_u8(header + 5, static_cast<uint8_t>(width));
  Item<T>::store(header + kDeltaHeaderSize, Item<T>::load(values));
  if (count == 1 || width == 0) return true;

  // The largest delta fits the item, so the width does too (at most 32 or 64).
  kDeltaPackers<T>[width](values, count - 1, header + kDeltaHeaderSize + kWidth);
  return true;
}

// Adds each unpacked delta to the running value and writes the result; a delta
// wider than the item keeps only its low bits, as the wrap-around requires.
template <typename T>
struct RunningSum {
  uint8_t* next;  // where value 1 goes
  T value;
  void operator()(uint64_t, uint64_t delta) {
    value = static_cast<T>(value + static_cast<T>(delta));
    Item<T>::store(next, value);
    next += sizeof(T);
  }
};

template <typename T, unsigned W>
void unpack_deltas(const uint8_t* body, size_t available, uint32_t deltas, T first,
                   uint8_t* destination) {
  RunningSum<T> sink{destination + sizeof(T), first};
  bits::unpack<W>(body, available, deltas, sink);
}

template <typename T>
using UnpackDeltas = void (*)(const uint8_t*, size_t, uint32_t, T, uint8_t*);

// One decoding loop per width 1 to 64 for each item type; index 0 is unused.
template <typename T, unsigned... W>
constexpr std::array<UnpackDeltas<T>, sizeof...(W) + 1> make_delta_unpackers(
    std::integer_sequence<unsigned, W...>) {
  return {nullptr, &unpack_deltas<T, W + 1>...};
}

template <typename T>
constexpr auto kDeltaUnpackers =
    make_delta_unpackers<T>(std::make_integer_sequence<unsigned, kDeltaMaxWidth>());

// The values, once delta_bitpack_decode has judged the header: the first
// value, then the body.
template <typename T>
Status decode(const uint8_t* bytes, size_t length, uint32_t count, unsigned width,
              uint8_t* destination) {
  constexpr size_t kWidth = sizeof(T);
  const T first = Item<T>::load(bytes + kDeltaHeaderSize);
  Item<T>::store(destination, first);
  if (count == 1) return Status();
  if (width == 0) {
    for (uint32_t i = 1; i < count; ++i) Item<T>::store(destination + i * kWidth, first);
    return Status();
  }
  const size_t available = length - kDeltaHeaderSize - kWidth;
  if (available < bits::body_size(count - 1, width)) {
    return Status(Malformed, "bit-packed body is shorter than its declared count and width");
  }
  kDeltaUnpackers<T>[width](bytes + kDeltaHeaderSize + kWidth, available, count - 1, first,
                            destination);
  return Status();
}

}  // namespace

bool delta_bitpack_encode(const void* values, uint32_t count, size_t item_width,
                          std::vector<uint8_t>& output) {
  if (count == 0) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(values);
  if (item_width == 4) return encode<uint32_t>(bytes, count, output);
  if (item_width == 8) return encode<uint64_t>(bytes, count, output);
  return false;
}

Status delta_bitpack_decode(const uint8_t* bytes, size_t length, uint32_t count, size_t item_width,
                            void* destination) {
  if (length < kDeltaHeaderSize)
    return Status(Malformed, "delta section is too short for its header");
  const uint32_t value_count = load_u32(bytes);
  if (value_count != count) {
    return reader_error(Malformed, "delta section holds %u values but the column declares %u",
                        value_count, count);
  }
  const unsigned declared_item_width = load_u8(bytes + 4);
  if (declared_item_width != item_width) {
    return reader_error(Malformed,
                        "delta section declares %u-byte items but the column's type is %zu-byte",
                        declared_item_width, item_width);
  }
  // Only 4- and 8-byte items are ever delta-coded; a section that claims any
  // other width (and matches a column of that width) is refused before a byte
  // of the destination is touched.
  if (item_width != 4 && item_width != 8) {
    return reader_error(
        Malformed,
        "delta section declares %zu-byte items; only 4- and 8-byte items are delta-coded",
        item_width);
  }
  const unsigned width = load_u8(bytes + 5);
  if (width > kDeltaMaxWidth)
    return Status(Malformed, "delta section declares a width above 64 bits");
  if (count == 0) return Status();
  if (length < kDeltaHeaderSize + item_width) {
    return Status(Malformed, "delta section is too short to hold its first value");
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (item_width == 4) return decode<uint32_t>(bytes, length, count, width, out);
  return decode<uint64_t>(bytes, length, count, width, out);
}

}  // namespace korvo
