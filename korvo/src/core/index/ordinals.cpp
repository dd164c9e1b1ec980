// Order-preserving ordinals of stored values, one rule per physical type.
#include <array>
#include <cstdint>
#include <cstring>

#include "core/format/string_slots.h"
#include "core/format/type_table.h"
#include "core/index/statistics.h"

namespace korvo {

namespace {

// Microseconds in 30 days: the weight of an interval's month-like part.
constexpr uint64_t kIntervalMonthMicros = 2592000000000ull;

template <typename T>
T load_item(const void* values, size_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(values) + index * sizeof(T), sizeof value);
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

// How a stored value of each type becomes an ordinal, derived from the type
// table once, so that the per-value dispatch is one lookup: only the types
// that keep ordinal ranges have a rule (not 128-bit integers, fixed-size
// values or the unordered string type).
enum class OrdinalRule : uint8_t {
  NONE,
  INT8,
  INT16,
  INT32,
  INT64,
  UINT8,
  UINT16,
  UINT32,
  UINT64,
  FLOAT32,
  FLOAT64,
  INTERVAL,
  BIT,
  STRING,
};

constexpr OrdinalRule rule_of(const TypeInfo& info) {
  if ((info.traits & kMinMax) == 0) return OrdinalRule::NONE;
  if (info.storage == StorageClass::BITS) return OrdinalRule::BIT;
  if (info.storage == StorageClass::STRING) return OrdinalRule::STRING;
  switch (info.item) {
    case ItemKind::INT8:
      return OrdinalRule::INT8;
    case ItemKind::INT16:
      return OrdinalRule::INT16;
    case ItemKind::INT32:
      return OrdinalRule::INT32;
    case ItemKind::INT64:
      return OrdinalRule::INT64;
    case ItemKind::UINT8:
      return OrdinalRule::UINT8;
    case ItemKind::UINT16:
      return OrdinalRule::UINT16;
    case ItemKind::UINT32:
      return OrdinalRule::UINT32;
    case ItemKind::UINT64:
      return OrdinalRule::UINT64;
    case ItemKind::FLOAT32:
      return OrdinalRule::FLOAT32;
    case ItemKind::FLOAT64:
      return OrdinalRule::FLOAT64;
    case ItemKind::INTERVAL:
      return OrdinalRule::INTERVAL;
    default:
      return OrdinalRule::NONE;
  }
}

constexpr uint32_t kRuleTableSize = 108;  // codes 0 to 107; every larger code has none

constexpr std::array<OrdinalRule, kRuleTableSize> build_rules() {
  std::array<OrdinalRule, kRuleTableSize> rules{};
  for (uint32_t code = 0; code < kRuleTableSize; ++code) rules[code] = rule_of(type_info(code));
  return rules;
}

constexpr std::array<OrdinalRule, kRuleTableSize> kOrdinalRules = build_rules();
static_assert(rule_of(type_info(kRuleTableSize)) == OrdinalRule::NONE,
              "codes past the table have no rule");

OrdinalRule ordinal_rule(BriselType type) {
  return type < kRuleTableSize ? kOrdinalRules[type] : OrdinalRule::NONE;
}

}  // namespace

bool value_ordinal_at(const void* values, BriselType type, uint32_t data_index, int64_t* out) {
  switch (ordinal_rule(type)) {
    case OrdinalRule::INT8:
      *out = load_item<int8_t>(values, data_index);
      return true;
    case OrdinalRule::INT16:
      *out = load_item<int16_t>(values, data_index);
      return true;
    case OrdinalRule::INT32:
      *out = load_item<int32_t>(values, data_index);
      return true;
    case OrdinalRule::INT64:
      *out = load_item<int64_t>(values, data_index);
      return true;
    case OrdinalRule::UINT8:
      *out = load_item<uint8_t>(values, data_index);
      return true;
    case OrdinalRule::UINT16:
      *out = load_item<uint16_t>(values, data_index);
      return true;
    case OrdinalRule::UINT32:
      *out = load_item<uint32_t>(values, data_index);
      return true;
    case OrdinalRule::UINT64:
      *out = static_cast<int64_t>(load_item<uint64_t>(values, data_index) ^ (1ull << 63));
      return true;
    case OrdinalRule::FLOAT32:
      *out = double_ordinal(static_cast<double>(load_item<float>(values, data_index)));
      return true;
    case OrdinalRule::FLOAT64:
      *out = double_ordinal(load_item<double>(values, data_index));
      return true;
    case OrdinalRule::INTERVAL: {
      int64_t months_part = load_item<int64_t>(values, 2 * size_t{data_index});
      int64_t micros = load_item<int64_t>(values, 2 * size_t{data_index} + 1);
      *out = interval_ordinal(months_part, micros);
      return true;
    }
    case OrdinalRule::BIT: {
      const uint8_t* bits = static_cast<const uint8_t*>(values);
      *out = (bits[data_index / 8] >> (data_index % 8)) & 1;
      return true;
    }
    case OrdinalRule::STRING:
      return string_ordinal(values, data_index, out);
    case OrdinalRule::NONE:
      break;
  }
  return false;
}

bool column_ordinal_at(const BriselVector& vector, const LogicalType* /*logical*/,
                       uint32_t data_index, int64_t* out) {
  return value_ordinal_at(vector.data, vector.type, data_index, out);
}

}  // namespace korvo
