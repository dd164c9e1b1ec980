#include "core/encoding/bitpack.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/encoding/bit_stream.h"
#include "core/error_status.h"
#include "core/format/little_endian.h"

namespace korvo {

namespace {

struct CodeSink {
  uint32_t* destination;
  void operator()(uint64_t i, uint64_t code) const { destination[i] = static_cast<uint32_t>(code); }
};

template <unsigned W>
void unpack_codes(const uint8_t* body, size_t available, uint32_t count, uint32_t* destination) {
  CodeSink sink{destination};
  bits::unpack<W>(body, available, count, sink);
}

struct CodeSource {
  const uint32_t* codes;
  uint64_t mask;
  uint64_t operator()(uint64_t i) const { return codes[i] & mask; }
};

// Stores every word of a group of eight codes as eight whole bytes. A width
// that is not a whole number of bytes ends the group in a short word, whose
// bytes past the group are zero; the groups after it, written later, store
// their own bytes over them.
template <unsigned W, unsigned... J>
void store_whole_group_words(const uint64_t* values, uint8_t* group,
                             std::integer_sequence<unsigned, J...>) {
  (store_u64(group + 8 * J,
             bits::group_word<W, J>(values, std::make_integer_sequence<unsigned, 8>())),
   ...);
}

// The groups whose whole-word stores stay inside the body go first; the
// rest, the short last words that would reach past it included, go through
// bits::pack, which writes the body's last bytes exactly. The bytes are the
// same either way: storing whole words only saves splitting each short one.
template <unsigned W>
void pack_codes(const uint32_t* codes, uint32_t count, uint8_t* body) {
  constexpr uint64_t kMask = bits::low_mask(W);
  const uint64_t body_bytes = bits::body_size(count, W);
  const uint64_t whole_groups = body_bytes < W + 8 ? 0 : (body_bytes - W - 8) / W + 1;
  const uint64_t groups = whole_groups < count / 8 ? whole_groups : count / 8;
  uint8_t* group = body;
  for (uint64_t g = 0; g < groups; ++g, group += W) {
    const uint32_t* in = codes + g * 8;
    const uint64_t values[8] = {in[0] & kMask, in[1] & kMask, in[2] & kMask, in[3] & kMask,
                                in[4] & kMask, in[5] & kMask, in[6] & kMask, in[7] & kMask};
    store_whole_group_words<W>(values, group, std::make_integer_sequence<unsigned, (W + 7) / 8>());
  }
  CodeSource source{codes + groups * 8, kMask};
  bits::pack<W>(group, count - groups * 8, source);
}

using PackCodes = void (*)(const uint32_t*, uint32_t, uint8_t*);

// One packing loop per width 1 to 32; index 0 is never used.
template <unsigned... W>
constexpr std::array<PackCodes, sizeof...(W) + 1> make_code_packers(
    std::integer_sequence<unsigned, W...>) {
  return {nullptr, &pack_codes<W + 1>...};
}

constexpr auto kCodePackers =
    make_code_packers(std::make_integer_sequence<unsigned, kBitpackMaxWidth>());

using UnpackCodes = void (*)(const uint8_t*, size_t, uint32_t, uint32_t*);

// One unpacking loop per width 1 to 32; index 0 is never used.
template <unsigned... W>
constexpr std::array<UnpackCodes, sizeof...(W) + 1> make_code_unpackers(
    std::integer_sequence<unsigned, W...>) {
  return {nullptr, &unpack_codes<W + 1>...};
}

constexpr auto kCodeUnpackers =
    make_code_unpackers(std::make_integer_sequence<unsigned, kBitpackMaxWidth>());

}  // namespace

uint32_t bits_required(uint64_t v) {
  return v == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(v));
}

bool bitpack_encode_codes(const uint32_t* codes, uint32_t count, uint32_t cardinality,
                          std::vector<uint8_t>& output) {
  const unsigned width = cardinality == 0 ? 0 : bits_required(cardinality - 1);
  const uint64_t size = kBitpackHeaderSize + bits::body_size(count, width);
  if (size >= uint64_t{count} * 4) return false;  // no saving over the plain codes

  output.assign(static_cast<size_t>(size), 0);
  uint8_t* header = output.data();
  store_u32(header, count);
  store_u8(header + 4, static_cast<uint8_t>(width));
  if (width == 0) return true;

  kCodePackers[width](codes, count, header + kBitpackHeaderSize);
  return true;
}

Status bitpack_decode_codes(const uint8_t* bytes, size_t length, uint32_t count,
                            uint32_t* destination) {
  if (length < kBitpackHeaderSize) {
    return Status(Malformed, "bit-packed section is too short for its header");
  }
  const uint32_t value_count = load_u32(bytes);
  if (value_count != count) {
    return reader_error(Malformed, "bit-packed section holds %u values but the column declares %u",
                        value_count, count);
  }
  const unsigned width = load_u8(bytes + 4);
  if (width > kBitpackMaxWidth) {
    return Status(Malformed, "bit-packed selection declares a width above 32 bits");
  }
  if (width == 0) {
    std::fill_n(destination, count, 0u);
    return Status();
  }
  const size_t available = length - kBitpackHeaderSize;
  if (available < bits::body_size(count, width)) {
    return Status(Malformed, "bit-packed body is shorter than its declared count and width");
  }
  // Loads may run on into bytes after the body (they are part of the section);
  // the masks drop them.
  kCodeUnpackers[width](bytes + kBitpackHeaderSize, available, count, destination);
  return Status();
}

}  // namespace korvo
