// Equality and order of stored values: the per-type comparators, the string
// rule and the tie-breaks that make value_less a strict total order.
#include "core/index/value_compare.h"

#include <cmath>
#include <cstring>

#include "core/format/string_slots.h"
#include "core/format/type_table.h"

namespace korvo {

namespace {

// String slots are compared and copied as whole items of this many bytes, and make_value_view uses
// it as a string view's item width.
constexpr size_t kStringSlotBytes = sizeof(StringSlot);
constexpr uint64_t kIntervalMonthMicros = 2592000000000ull;

// Reads item `index` through memcpy, so items need no alignment; the offset is computed in size_t,
// so index times width cannot wrap at 32 bits.
template <typename T>
T item_at(const uint8_t* base, uint32_t index) {
  T value;
  std::memcpy(&value, base + size_t{index} * sizeof(T), sizeof value);
  return value;
}

// Like item_at, but at a byte offset, for the two 8-byte halves of the 16-byte items below.
template <typename T>
T load_at(const uint8_t* base, size_t byte_offset) {
  T value;
  std::memcpy(&value, base + byte_offset, sizeof value);
  return value;
}

// Uses only operator<, so two NaNs would yield 0 here; compare_floats deals with NaNs before it
// calls this.
template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
int compare_items(const uint8_t* base, uint32_t a, uint32_t b) {
  return three_way(item_at<T>(base, a), item_at<T>(base, b));
}

// Numeric order with NaNs equal to each other and after every number; the two
// zeros compare equal here (their item bytes separate them later).
template <typename F>
int compare_floats(F a, F b) {
  // Example: NaN against 1.0 gives 1, so NaN sorts last; two NaNs give 0, and value_less then
  // orders them by their item bytes.
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  return three_way(a, b);
}

// d must be below the body's slot count; nothing here checks it.
const StringSlot& slot_at(const ValueView& view, uint32_t d) { return view.strings->slots[d]; }

// The first min(length, 4) bytes big-endian, zero-filled on the right. Both a
// short string's inline bytes and a long one's slot prefix start at bytes[0].
uint32_t string_key(const StringSlot& slot) {
  // Example: bytes 0x41 0x42 of length 2 give key 0x41420000. Because of the zero fill, a string
  // and the same string followed by a zero byte share a key, and the length check below separates
  // them.
  uint32_t take = slot.length < 4 ? slot.length : 4;
  uint32_t key = 0;
  for (uint32_t i = 0; i < 4; ++i) key = (key << 8) | (i < take ? slot.bytes[i] : 0u);
  return key;
}

bool string_less(const ValueView& view, uint32_t a, uint32_t b) {
  const StringSlot& slot_a = slot_at(view, a);
  const StringSlot& slot_b = slot_at(view, b);
  uint32_t key_a = string_key(slot_a);
  uint32_t key_b = string_key(slot_b);
  // The key settles most pairs with one integer comparison before any arena bytes are read.
  if (key_a != key_b) return key_a < key_b;
  uint32_t common = slot_a.length < slot_b.length ? slot_a.length : slot_b.length;
  // common is 0 when either string is empty, and the memcmp is skipped then.
  if (common > 0) {
    int c = std::memcmp(string_slot_bytes(*view.strings, slot_a),
                        string_slot_bytes(*view.strings, slot_b), common);
    if (c != 0) return c < 0;
  }
  // Equal over the shorter length: the shorter string orders first, so "ab" comes before "abc".
  if (slot_a.length != slot_b.length) return slot_a.length < slot_b.length;
  // Same bytes and length: the raw slot bytes, then the data index, break the tie so the order
  // stays strict and total.
  int c = std::memcmp(&slot_a, &slot_b, kStringSlotBytes);
  if (c != 0) return c < 0;
  return a < b;
}

bool strings_equal(const ValueView& view, uint32_t a, uint32_t b) {
  const StringSlot& slot_a = slot_at(view, a);
  const StringSlot& slot_b = slot_at(view, b);
  // A mismatch in the first eight slot bytes decides inequality without touching the arena.
  if (std::memcmp(&slot_a, &slot_b, 8) != 0) return false;
  // An inline string goes on over the eight slot bytes from bytes[4]; a long one compares
  // slot_a.length bytes of the arena.
  if (slot_a.length <= kInlineStringBytes) {
    return std::memcmp(slot_a.bytes + 4, slot_b.bytes + 4, 8) == 0;
  }
  return std::memcmp(string_slot_bytes(*view.strings, slot_a),
                     string_slot_bytes(*view.strings, slot_b), slot_a.length) == 0;
}

// For a string view this is the string's slot, because make_value_view points values at the slot
// array.
const uint8_t* item_bytes(const ValueView& view, uint32_t d) {
  return view.values + size_t{d} * view.item_width;
}

}  // namespace

ValueView make_value_view(const BriselVector& vector, size_t item_width) {
  ValueView view;
  view.is_string = type_is_string(vector.type);
  if (view.is_string) {
    // The item_width argument is ignored for strings: the items are the fixed-size slots.
    view.strings = static_cast<const StringBody*>(vector.data);
    view.values = reinterpret_cast<const uint8_t*>(view.strings->slots);
    view.item_width = kStringSlotBytes;
  } else {
    view.values = static_cast<const uint8_t*>(vector.data);
    view.item_width = item_width;
  }
  return view;
}

int compare_int8(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<int8_t>(base, a, b);
}
int compare_int16(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<int16_t>(base, a, b);
}
int compare_int32(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<int32_t>(base, a, b);
}
int compare_int64(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<int64_t>(base, a, b);
}
int compare_uint8(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<uint8_t>(base, a, b);
}
int compare_uint16(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<uint16_t>(base, a, b);
}
int compare_uint32(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<uint32_t>(base, a, b);
}
int compare_uint64(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_items<uint64_t>(base, a, b);
}

int compare_float32(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_floats(item_at<float>(base, a), item_at<float>(base, b));
}

int compare_float64(const uint8_t* base, uint32_t a, uint32_t b) {
  return compare_floats(item_at<double>(base, a), item_at<double>(base, b));
}

// Intervals compare by their ordinal key, months part times 30 days of
// microseconds plus the microseconds, with 64-bit wrap-around.
int compare_interval(const uint8_t* base, uint32_t a, uint32_t b) {
  // Items are 16 bytes, with the months part at offset 0 and the microseconds at 8. Example:
  // months part 1 and 5 microseconds give key 2592000000005.
  auto key = [base](uint32_t d) {
    uint64_t months_part = load_at<uint64_t>(base, 16 * size_t{d});
    uint64_t micros = load_at<uint64_t>(base, 16 * size_t{d} + 8);
    return static_cast<int64_t>(months_part * kIntervalMonthMicros + micros);
  };
  return three_way(key(a), key(b));
}

// Low u64 first, then the signed high u64.
int compare_int128(const uint8_t* base, uint32_t a, uint32_t b) {
  // Example: high UINT64_MAX and low 0 give -2^64, which orders before every non-negative value.
  auto value = [base](uint32_t d) {
    uint64_t low = load_at<uint64_t>(base, 16 * size_t{d});
    uint64_t high = load_at<uint64_t>(base, 16 * size_t{d} + 8);
    return static_cast<__int128>((static_cast<unsigned __int128>(high) << 64) | low);
  };
  return three_way(value(a), value(b));
}

ValueComparator comparator_for_type(BriselType type) {
  // The switch is on the item kind, so types that share a storage kind share a comparator. Other
  // kinds get null, and value_less orders them by item bytes alone.
  switch (type_item_kind(type)) {
    case ItemKind::INT8:
      return compare_int8;
    case ItemKind::INT16:
      return compare_int16;
    case ItemKind::INT32:
      return compare_int32;
    case ItemKind::INT64:
      return compare_int64;
    case ItemKind::UINT8:
      return compare_uint8;
    case ItemKind::UINT16:
      return compare_uint16;
    case ItemKind::UINT32:
      return compare_uint32;
    case ItemKind::UINT64:
      return compare_uint64;
    case ItemKind::FLOAT32:
      return compare_float32;
    case ItemKind::FLOAT64:
      return compare_float64;
    case ItemKind::INTERVAL:
      return compare_interval;
    case ItemKind::INT128:
      return compare_int128;
    default:
      return nullptr;
  }
}

template <size_t Width>
bool items_equal(const uint8_t* a, const uint8_t* b) {
  // Copying into fixed-size local arrays lets the compiler compare unaligned items as whole words.
  uint8_t item_a[Width];
  uint8_t item_b[Width];
  std::memcpy(item_a, a, Width);
  std::memcpy(item_b, b, Width);
  return std::memcmp(item_a, item_b, Width) == 0;
}

bool values_equal(const ValueView& view, uint32_t a, uint32_t b) {
  if (view.is_string) return strings_equal(view, a, b);
  const uint8_t* item_a = item_bytes(view, a);
  const uint8_t* item_b = item_bytes(view, b);
  // The common widths compare as one or two machine words.
  switch (view.item_width) {
    case 1:
      return *item_a == *item_b;
    case 2:
      return items_equal<2>(item_a, item_b);
    case 4:
      return items_equal<4>(item_a, item_b);
    case 8:
      return items_equal<8>(item_a, item_b);
    case 16:
      return items_equal<16>(item_a, item_b);
    default:
      return std::memcmp(item_a, item_b, view.item_width) == 0;
  }
}

bool value_less(const ValueView& view, ValueComparator comparator, uint32_t a, uint32_t b) {
  if (view.is_string) return string_less(view, a, b);
  // With no comparator, c stays 0 and the item bytes below decide.
  int c = comparator != nullptr ? comparator(view.values, a, b) : 0;
  if (c != 0) return c < 0;
  // Values that the comparator calls equal but whose bytes differ, such as the two zeros, are
  // split here. This matches values_equal's byte equality, so values it calls equal end up
  // adjacent.
  c = std::memcmp(item_bytes(view, a), item_bytes(view, b), view.item_width);
  if (c != 0) return c < 0;
  // Identical values order by data index, so sorting gives one result for any input order.
  return a < b;
}

}  // namespace korvo
