/*
 * Checks the table that maps each type code to an item width, and its predicates for min/max, sum,
 * ordering, delta coding and strings. Codes 0 to 300 are swept, along with a few far larger ones,
 * so any code absent from the table must report width 0 and every predicate false. A last test
 * covers fixed_item_width, which for BRISEL_FIXED_SIZE also reads the logical type's dimension.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "korvo/brisel.h"

namespace korvo {
namespace {

struct TypeCase {
  uint32_t code;
  uint8_t width;
  bool min_max;
  bool sum;
  bool orderable;
  bool delta;
};

// Every code with a width or a predicate; all others have neither.
const TypeCase kTypeCases[] = {
    {BRISEL_INT8, 1, true, true, true, false},
    {BRISEL_INT16, 2, true, true, true, false},
    {BRISEL_INT32, 4, true, true, true, true},
    {BRISEL_INT64, 8, true, true, true, true},
    {BRISEL_LOGICAL_INT64_SUMMED, 8, true, true, true, true},
    {BRISEL_FLOAT32, 4, true, false, true, false},
    {BRISEL_FLOAT64, 8, true, false, true, false},
    {BRISEL_INT32_UNSUMMED, 4, true, false, true, true},
    {BRISEL_LOGICAL_INT64_40, 8, true, false, true, true},
    {BRISEL_LOGICAL_INT32, 4, true, false, true, true},
    {BRISEL_LOGICAL_INT64_42, 8, true, false, true, true},
    {BRISEL_INTERVAL, 16, true, false, true, false},
    {BRISEL_BOOL, 0, true, false, false, false},
    {BRISEL_STRING, 0, true, false, true, false},
    {BRISEL_STRING_63, 0, true, false, true, false},
    {BRISEL_STRING_64, 0, true, false, true, false},
    {BRISEL_INT128, 16, false, false, true, false},
    {BRISEL_UINT8, 1, true, true, true, false},
    {BRISEL_UINT16, 2, true, true, true, false},
    {BRISEL_UINT32, 4, true, true, true, true},
    {BRISEL_UINT64, 8, true, true, true, true},
};

// Unlisted codes default to width 0 and all predicates false, so BRISEL_STRING_UNORDERED, absent
// from the table, must report no min/max and not be orderable although it counts as a string.
// Floats are listed with min/max but no sum or delta, BRISEL_BOOL has min/max but no ordering, and
// BRISEL_INT128 is orderable without min/max.
TEST(BriselType, TableAndPredicatesOverEveryCode) {
  std::map<uint32_t, TypeCase> known;
  for (const TypeCase& c : kTypeCases) known[c.code] = c;
  for (uint32_t code = 0; code <= 300; ++code) {
    SCOPED_TRACE(code);
    TypeCase expected{code, 0, false, false, false, false};
    if (known.count(code)) expected = known[code];
    EXPECT_EQ(type_item_width(code), expected.width);
    EXPECT_EQ(type_has_min_max(code), expected.min_max);
    EXPECT_EQ(type_has_sum(code), expected.sum);
    EXPECT_EQ(type_is_orderable(code), expected.orderable);
    EXPECT_EQ(type_supports_delta(code), expected.delta);
  }
  // Codes far past 300 must also get nothing: 1000, the top bit alone, and UINT32_MAX.
  for (uint32_t code : {1000u, 0x80000000u, UINT32_MAX}) {
    EXPECT_EQ(type_item_width(code), 0);
    EXPECT_FALSE(type_has_min_max(code) || type_has_sum(code) || type_is_orderable(code) ||
                 type_supports_delta(code));
  }
}

// Exactly four codes from 0 to 300 count as strings, BRISEL_STRING_UNORDERED among them.
TEST(BriselType, StringTypesAreExactlyFour) {
  for (uint32_t code = 0; code <= 300; ++code) {
    const bool expected = code == BRISEL_STRING || code == BRISEL_STRING_63 ||
                          code == BRISEL_STRING_64 || code == BRISEL_STRING_UNORDERED;
    EXPECT_EQ(type_is_string(code), expected) << code;
  }
}

struct WidthCase {
  uint32_t code;
  bool has_logical;
  uint32_t dimension;
  uint64_t width;  // 0 = no fixed item width
};

// BRISEL_FIXED_SIZE gives 2 bytes per unit of dimension, computed in 64 bits: dimension 5 gives
// 10, and UINT32_MAX gives 8589934590 without wrapping. With no logical type or a zero dimension
// it gives 0. BRISEL_INT128 stays 16 with a logical type present.
TEST(BriselType, FixedItemWidth) {
  const WidthCase cases[] = {
      {BRISEL_INT32, false, 0, 4},
      {BRISEL_INTERVAL, false, 0, 16},
      {BRISEL_INT128, true, 0, 16},
      {BRISEL_UINT64, false, 0, 8},
      {BRISEL_BOOL, false, 0, 0},
      {BRISEL_STRING, false, 0, 0},
      {BRISEL_STRING_UNORDERED, false, 0, 0},
      {BRISEL_ARRAY, false, 0, 0},
      {BRISEL_NULL, false, 0, 0},
      {61, false, 0, 0},
      {62, false, 0, 0},
      {0, false, 0, 0},
      {108, false, 0, 0},
      {BRISEL_FIXED_SIZE, false, 0, 0},
      {BRISEL_FIXED_SIZE, true, 0, 0},
      {BRISEL_FIXED_SIZE, true, 5, 10},
      {BRISEL_FIXED_SIZE, true, UINT32_MAX, 2 * uint64_t{UINT32_MAX}},
  };
  for (const WidthCase& c : cases) {
    // Zero-initialised apart from the dimension, and passed only where the case has a logical
    // type.
    LogicalType logical{};
    logical.dimension = c.dimension;
    EXPECT_EQ(fixed_item_width(c.code, c.has_logical ? &logical : nullptr), c.width)
        << "code " << c.code << " dimension " << c.dimension;
  }
}

}  // namespace
}  // namespace korvo
