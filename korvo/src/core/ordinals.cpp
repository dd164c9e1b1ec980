// Order-preserving ordinals of stored values, one rule per physical type.
#include <cstdint>
#include <cstring>

#include "core/string_slots.h"
#include "korvo/statistics.h"

namespace korvo {

namespace {

// Microseconds in 30 days: the weight of an interval's month-like part.
constexpr uint64_t kIntervalMonthMicros = 2592000000000ull;

template <typename T>
T load_item(const void* values, size_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(values) + index * sizeof(T),
              sizeof value);
  return value;
}

// Negative doubles order in reverse of their bit patterns, so every bit but the
// sign is flipped for them; NaNs land beyond the infinities on their sign's side.
int64_t double_ordinal(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

int64_t interval_ordinal(int64_t months_part, int64_t micros) {
  return static_cast<int64_t>(static_cast<uint64_t>(months_part) * kIntervalMonthMicros +
                              static_cast<uint64_t>(micros));
}

// First eight bytes, big-endian and zero-filled, halved so the key is never
// negative and therefore compares like the unsigned bytes.
bool string_ordinal(const void* values, uint32_t index, int64_t* out) {
  const StringBody* body = static_cast<const StringBody*>(values);
  if (body == nullptr || body->payloads_elided) return false;
  const StringSlot& slot = body->slots[index];
  const uint8_t* bytes = string_slot_bytes(*body, slot);
  if (bytes == nullptr) return false;  // only a long string without an arena
  // Eight bytes are always readable: an inline string has its slot's twelve,
  // a long one at least thirteen in the arena. Bytes past the string's end
  // are masked off, so the key is the same as reading min(length, 8) bytes
  // one by one, without a branch that depends on the length.
  uint8_t first[8];
  std::memcpy(first, bytes, sizeof first);
  uint64_t key = 0;
  for (uint32_t i = 0; i < 8; ++i) key = (key << 8) | first[i];
  uint32_t take = slot.length < 8 ? slot.length : 8;
  uint64_t keep = take == 0 ? 0 : ~uint64_t{0} << (8 * (8 - take) & 63);
  *out = static_cast<int64_t>((key & keep) >> 1);
  return true;
}

}  // namespace

bool value_ordinal_at(const void* values, BriselType type, uint32_t data_index, int64_t* out) {
  switch (type) {
    case 1: *out = load_item<int8_t>(values, data_index); return true;
    case 2: *out = load_item<int16_t>(values, data_index); return true;
    case 3: case 30: case 41: *out = load_item<int32_t>(values, data_index); return true;
    case 4: case 5: case 40: case 42: *out = load_item<int64_t>(values, data_index); return true;
    case 104: *out = load_item<uint8_t>(values, data_index); return true;
    case 105: *out = load_item<uint16_t>(values, data_index); return true;
    case 106: *out = load_item<uint32_t>(values, data_index); return true;
    case 107:
      *out = static_cast<int64_t>(load_item<uint64_t>(values, data_index) ^ (1ull << 63));
      return true;
    case 20: *out = double_ordinal(static_cast<double>(load_item<float>(values, data_index))); return true;
    case 21: *out = double_ordinal(load_item<double>(values, data_index)); return true;
    case 43: {
      int64_t months_part = load_item<int64_t>(values, 2 * size_t{data_index});
      int64_t micros = load_item<int64_t>(values, 2 * size_t{data_index} + 1);
      *out = interval_ordinal(months_part, micros);
      return true;
    }
    case 50: {
      const uint8_t* bits = static_cast<const uint8_t*>(values);
      *out = (bits[data_index / 8] >> (data_index % 8)) & 1;
      return true;
    }
    case 60: case 63: case 64: return string_ordinal(values, data_index, out);
    default: return false;
  }
}

bool column_ordinal_at(const BriselVector& vector, const LogicalType* /*logical*/,
                       uint32_t data_index, int64_t* out) {
  return value_ordinal_at(vector.data, vector.type, data_index, out);
}

}  // namespace korvo
