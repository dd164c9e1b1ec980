/*
 * Computes the expected ordinal (a signed 64-bit ordering key) and summand for a stored value of a
 * BriselVector, one case per type. reference_ordinal reads the raw item and maps it through the
 * per-type rule; strings go through their slot and arena into reference_string_ordinal.
 * reference_summand reuses the ordinal except for uint64, and split_sum turns a 128-bit total into
 * the two halves a statistics record holds. Callers first check reference_has_ordinal or
 * reference_has_sum, since other types fall through to the string branch.
 */
#include "support/reference_statistics.h"

#include <cstring>

#include "support/vectors.h"

namespace korvo::testing {
namespace {

template <typename T>
T item(const void* data, uint32_t index) {
  T value;
  // memcpy reads an unaligned item without breaking aliasing rules; the index is widened before
  // multiplying so large indexes cannot overflow 32 bits.
  std::memcpy(&value, static_cast<const uint8_t*>(data) + size_t{index} * sizeof(T), sizeof value);
  return value;
}

bool is_ordered_string(BriselType type) {
  return type == BRISEL_STRING || type == BRISEL_STRING_63 || type == BRISEL_STRING_64;
}

// Months count thirty days of microseconds; the product wraps to 64 bits.
int64_t interval_ordinal(int64_t months, int64_t micros) {
  // Going through uint64_t makes negative months wrap modulo 2^64 instead of overflowing a signed
  // value; only the low 64 bits of the product plus micros are kept.
  const unsigned __int128 key =
      static_cast<unsigned __int128>(static_cast<uint64_t>(months)) * 2592000000000ull +
      static_cast<uint64_t>(micros);
  return static_cast<int64_t>(static_cast<uint64_t>(key));
}

}  // namespace

bool reference_has_ordinal(BriselType type) {
  switch (type) {
    case BRISEL_INT8:
    case BRISEL_INT16:
    case BRISEL_INT32:
    case BRISEL_INT64:
    case BRISEL_LOGICAL_INT64_SUMMED:
    case BRISEL_FLOAT32:
    case BRISEL_FLOAT64:
    case BRISEL_INT32_UNSUMMED:
    case BRISEL_LOGICAL_INT64_40:
    case BRISEL_LOGICAL_INT32:
    case BRISEL_LOGICAL_INT64_42:
    case BRISEL_INTERVAL:
    case BRISEL_BOOL:
    case BRISEL_UINT8:
    case BRISEL_UINT16:
    case BRISEL_UINT32:
    case BRISEL_UINT64:
      return true;
    default:
      return is_ordered_string(type);
  }
}

bool reference_has_sum(BriselType type) {
  switch (type) {
    case BRISEL_INT8:
    case BRISEL_INT16:
    case BRISEL_INT32:
    case BRISEL_INT64:
    case BRISEL_LOGICAL_INT64_SUMMED:
    case BRISEL_UINT8:
    case BRISEL_UINT16:
    case BRISEL_UINT32:
    case BRISEL_UINT64:
      return true;
    default:
      return false;
  }
}

int64_t reference_double_ordinal(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  const int64_t magnitude = static_cast<int64_t>(bits & 0x7FFFFFFFFFFFFFFFull);
  // Positive values keep their bit pattern, which grows with magnitude; a set sign maps to -1 -
  // magnitude, so -0.0 gives -1 below +0.0 at 0, and larger negatives sort lower. NaNs sort past
  // the infinities on their sign's side.
  return (bits >> 63) ? -1 - magnitude : magnitude;
}

int64_t reference_string_ordinal(const std::string& value) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    // Bytes go in big-endian with zero padding: "a" gives 0x61 followed by seven zero bytes, and
    // the empty string gives 0. Strings equal in their first eight bytes tie.
    key = key * 256 + (i < value.size() ? static_cast<uint8_t>(value[i]) : 0);
  }
  // Halving keeps the key below 2^63, so the result is never negative.
  return static_cast<int64_t>(key / 2);
}

int64_t reference_ordinal(const BriselVector& vector, uint32_t index) {
  const void* data = vector.data;
  switch (vector.type) {
    case BRISEL_INT8:
      return item<int8_t>(data, index);
    case BRISEL_INT16:
      return item<int16_t>(data, index);
    case BRISEL_INT32:
    case BRISEL_INT32_UNSUMMED:
    case BRISEL_LOGICAL_INT32:
      return item<int32_t>(data, index);
    case BRISEL_INT64:
    case BRISEL_LOGICAL_INT64_SUMMED:
    case BRISEL_LOGICAL_INT64_40:
    case BRISEL_LOGICAL_INT64_42:
      return item<int64_t>(data, index);
    case BRISEL_UINT8:
      return item<uint8_t>(data, index);
    case BRISEL_UINT16:
      return item<uint16_t>(data, index);
    case BRISEL_UINT32:
      return item<uint32_t>(data, index);
    case BRISEL_UINT64: {
      // Shifted down by 2^63 so that the order of the values is kept.
      const uint64_t value = item<uint64_t>(data, index);
      // This subtracts 2^63 without signed overflow: 0 gives INT64_MIN, 2^63 gives 0, and
      // UINT64_MAX gives INT64_MAX.
      return value >= (1ull << 63) ? static_cast<int64_t>(value - (1ull << 63))
                                   : static_cast<int64_t>(value) - INT64_MAX - 1;
    }
    case BRISEL_FLOAT32:
      // The float is widened to double first, so both float widths share one scale of ordinals.
      return reference_double_ordinal(item<float>(data, index));
    case BRISEL_FLOAT64:
      return reference_double_ordinal(item<double>(data, index));
    case BRISEL_INTERVAL:
      // Each interval is two int64 values, months then micros, so item i starts at int64 slot 2 *
      // i.
      return interval_ordinal(item<int64_t>(data, 2 * index), item<int64_t>(data, 2 * index + 1));
    case BRISEL_BOOL:
      // Bools are bit-packed with the lowest bit first: index 10 reads bit 2 of byte 1.
      return (static_cast<const uint8_t*>(data)[index / 8] >> (index % 8)) & 1;
    default: {
      const StringBody* body = static_cast<const StringBody*>(data);
      // Any type not listed above is read as a StringBody, so the ordinal comes from the slot's
      // bytes, which must be present.
      return reference_string_ordinal(slot_string(*body, body->slots[index]));
    }
  }
}

__int128 reference_summand(const BriselVector& vector, uint32_t index) {
  switch (vector.type) {
    case BRISEL_UINT64:
      // Uint64 sums use the true value, not the shifted ordinal; __int128 holds any uint64 item.
      return item<uint64_t>(vector.data, index);
    default:
      return reference_ordinal(vector, index);  // the other summed types' ordinal is the value
  }
}

SplitSum split_sum(__int128 sum) {
  const unsigned __int128 bits = static_cast<unsigned __int128>(sum);
  // Two's complement split: a sum of -1 gives low all ones and high -1, and 2^64 gives low 0 and
  // high 1.
  return {static_cast<uint64_t>(bits), static_cast<int64_t>(static_cast<uint64_t>(bits >> 64))};
}

}  // namespace korvo::testing
