/*
 * Generates randomized test data for fixed-width types and strings, then reshapes an existing
 * RawVector with random dictionary codes and null bitmaps. random_items and random_strings build
 * each value through the per-item generators, either independently or by drawing from a small
 * pre-built pool so values repeat. randomize_shape needs a column whose stored values are already
 * filled in, because it reads data_length and the current selection. All functions draw from one
 * caller-owned engine, so the same seed and call order give the same data.
 */
#include "support/random_columns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvo::testing {

// The table is built once on first call and returned by reference. Interval and int128 have
// 16-byte items, which random_items fills as two 8-byte halves.
const std::vector<TypeWidth>& fixed_orderable_types() {
  static const std::vector<TypeWidth> types = {
      {BRISEL_INT8, 1},
      {BRISEL_INT16, 2},
      {BRISEL_INT32, 4},
      {BRISEL_INT64, 8},
      {BRISEL_LOGICAL_INT64_SUMMED, 8},
      {BRISEL_FLOAT32, 4},
      {BRISEL_FLOAT64, 8},
      {BRISEL_INT32_UNSUMMED, 4},
      {BRISEL_LOGICAL_INT64_40, 8},
      {BRISEL_LOGICAL_INT32, 4},
      {BRISEL_LOGICAL_INT64_42, 8},
      {BRISEL_INTERVAL, 16},
      {BRISEL_INT128, 16},
      {BRISEL_UINT8, 1},
      {BRISEL_UINT16, 2},
      {BRISEL_UINT32, 4},
      {BRISEL_UINT64, 8},
  };
  return types;
}

void random_float_item(std::mt19937_64& rng, bool is_double, uint8_t* out) {
  static const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, 1.0, -1.0, 1e300, -1e-300};
  double v;
  // Cases 0 to 2 each come up one time in six; the default takes the other three results, so half
  // of all items are fractions.
  switch (rng() % 6) {
    case 0:
      v = specials[rng() % 8];
      break;
    case 1: {  // NaN of either sign, with a varying payload
      // Sets the exponent and quiet bit, with payload 0 to 3 in the low bits; the sign bit is then
      // set on half of the draws.
      uint64_t bits = 0x7FF8000000000000ull | (rng() % 4);
      if (rng() & 1) bits |= 1ull << 63;
      std::memcpy(&v, &bits, 8);
      break;
    }
    case 2:
      // rng() % 7 - 3 gives the integers -3 to 3, so values often repeat.
      v = static_cast<double>(static_cast<int>(rng() % 7) - 3);
      break;
    default:
      // Draws -1000 to 1000 and divides by 8 with ldexp, giving -125 to 125 in steps of 0.125; a
      // draw of 1003 gives 3, which becomes 0.375.
      v = std::ldexp(static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000), -3);
  }
  if (is_double) {
    std::memcpy(out, &v, 8);
  } else {
    // When narrowed to float, 1e300 becomes infinity and -1e-300 becomes -0.0, so the float
    // specials are mostly zeros and infinities.
    float f = static_cast<float>(v);
    if (std::isnan(v)) {  // keep the sign of the NaN in the narrowing
      // This extra draw happens only for float NaNs, so it changes the rest of the sequence
      // compared with the double path.
      uint32_t bits = 0x7FC00000u | static_cast<uint32_t>(rng() % 4);
      if (std::signbit(v)) bits |= 1u << 31;
      std::memcpy(&f, &bits, 4);
    }
    std::memcpy(out, &f, 4);
  }
}

void random_int_item(std::mt19937_64& rng, size_t width, uint8_t* out) {
  uint64_t v;
  // Width must be 1 to 8 so that the shift by 8 * width - 1 stays below 64; callers split 16-byte
  // items into two 8-byte calls.
  switch (rng() % 5) {
    case 0:
      v = 0;
      break;
    case 1:
      v = ~0ull;
      break;  // -1 / all ones
    case 2:
      v = 1ull << (8 * width - 1);
      break;  // signed minimum
    case 3:
      v = (1ull << (8 * width - 1)) - 1;
      break;  // signed maximum
    default:
      v = (rng() & 1) ? rng() : rng() % 5;  // random or a small repeat
  }
  // Copies the first width bytes of v, which on a little-endian host are its low bytes; for width
  // 2 in case 2 that gives 0x8000.
  std::memcpy(out, &v, width);
}

std::vector<uint8_t> random_items(std::mt19937_64& rng, BriselType type, size_t width, size_t count,
                                  size_t pool) {
  // The 16-byte types get two independent 8-byte halves, so each half can separately be an
  // extreme, zero or random.
  auto one = [&](uint8_t* out) {
    if (type == BRISEL_FLOAT32 || type == BRISEL_FLOAT64) {
      random_float_item(rng, type == BRISEL_FLOAT64, out);
    } else if (width == 16) {
      random_int_item(rng, 8, out);
      random_int_item(rng, 8, out + 8);
    } else {
      random_int_item(rng, width, out);
    }
  };
  std::vector<uint8_t> items(count * width);
  if (pool == 0) {
    for (size_t i = 0; i < count; ++i) one(items.data() + i * width);
    return items;
  }
  // All pool items are generated before any are chosen; with pool 3 and count 10, the column holds
  // at most 3 distinct items.
  std::vector<uint8_t> choices(pool * width);
  for (size_t i = 0; i < pool; ++i) one(choices.data() + i * width);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(items.data() + i * width, choices.data() + (rng() % pool) * width, width);
  }
  return items;
}

std::string random_string(std::mt19937_64& rng) {
  // The last two prefixes share their first 17 characters and then differ, so comparisons must
  // look past a long common run.
  static const std::string prefixes[] = {"", "a", "abcd", "shared-long-prefix-",
                                         "shared-long-prefiy"};
  std::string s = prefixes[rng() % 5];
  size_t extra = rng() % 20;
  for (size_t i = 0; i < extra; ++i)
    s.push_back(static_cast<char>((rng() & 1) ? 'a' + rng() % 3 : rng() % 256));
  return s;
}

std::vector<std::string> random_strings(std::mt19937_64& rng, size_t count, size_t pool) {
  std::vector<std::string> choices;
  // With pool 0, count strings are made and returned as they are; otherwise only pool strings are
  // made, and indexing below stays in range.
  for (size_t i = 0; i < (pool ? pool : count); ++i) choices.push_back(random_string(rng));
  if (pool == 0) return choices;
  std::vector<std::string> values;
  for (size_t i = 0; i < count; ++i) values.push_back(choices[rng() % pool]);
  return values;
}

void randomize_shape(std::mt19937_64& rng, RawVector* column, size_t rows) {
  // When the column has stored values, one time in three every row gets a random code below
  // data_length; select also clears the selection flags.
  if (column->data_length > 0 && (rng() % 3) == 0) {
    std::vector<uint32_t> codes(rows);
    for (uint32_t& c : codes) c = static_cast<uint32_t>(rng() % column->data_length);
    column->select(codes);
  } else {
    // With the identity selection of data_length codes, this keeps its first min(rows,
    // data_length) codes and leaves the flags, so the column stays an identity prefix.
    column->selection.resize(std::min<size_t>(rows, column->data_length));
    column->length = static_cast<uint32_t>(column->selection.size());
  }
  size_t length = column->selection.size();
  // One time in four each row is null with chance 1/5; one in sixteen overall gets an all-null
  // bitmap; the rest get no bitmap.
  switch (rng() % 4) {
    case 0: {
      std::vector<bool> valid(length);
      for (size_t i = 0; i < length; ++i) valid[i] = (rng() % 5) != 0;
      column->nulls(valid);
      break;
    }
    case 1:
      if ((rng() % 4) == 0) column->nulls(std::vector<bool>(length, false));
      break;
    default:
      break;
  }
}

}  // namespace korvo::testing
