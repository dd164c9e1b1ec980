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
    {1, 1, true, true, true, false},      {2, 2, true, true, true, false},
    {3, 4, true, true, true, true},       {4, 8, true, true, true, true},
    {5, 8, true, true, true, true},       {20, 4, true, false, true, false},
    {21, 8, true, false, true, false},    {30, 4, true, false, true, true},
    {40, 8, true, false, true, true},     {41, 4, true, false, true, true},
    {42, 8, true, false, true, true},     {43, 16, true, false, true, false},
    {50, 0, true, false, false, false},   {60, 0, true, false, true, false},
    {63, 0, true, false, true, false},    {64, 0, true, false, true, false},
    {103, 16, false, false, true, false}, {104, 1, true, true, true, false},
    {105, 2, true, true, true, false},    {106, 4, true, true, true, true},
    {107, 8, true, true, true, true},
};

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
  for (uint32_t code : {1000u, 0x80000000u, UINT32_MAX}) {
    EXPECT_EQ(type_item_width(code), 0);
    EXPECT_FALSE(type_has_min_max(code) || type_has_sum(code) || type_is_orderable(code) ||
                 type_supports_delta(code));
  }
}

TEST(BriselType, StringTypesAreExactlyFour) {
  for (uint32_t code = 0; code <= 300; ++code) {
    const bool expected = code == 60 || code == 63 || code == 64 || code == 65;
    EXPECT_EQ(type_is_string(code), expected) << code;
  }
}

struct WidthCase {
  uint32_t code;
  bool has_logical;
  uint32_t dimension;
  uint64_t width;  // 0 = no fixed item width
};

TEST(BriselType, FixedItemWidth) {
  const WidthCase cases[] = {
      {3, false, 0, 4},
      {43, false, 0, 16},
      {103, true, 0, 16},
      {107, false, 0, 8},
      {50, false, 0, 0},
      {60, false, 0, 0},
      {65, false, 0, 0},
      {80, false, 0, 0},
      {101, false, 0, 0},
      {61, false, 0, 0},
      {62, false, 0, 0},
      {0, false, 0, 0},
      {108, false, 0, 0},
      {102, false, 0, 0},
      {102, true, 0, 0},
      {102, true, 5, 10},
      {102, true, UINT32_MAX, 2 * uint64_t{UINT32_MAX}},
  };
  for (const WidthCase& c : cases) {
    LogicalType logical{};
    logical.dimension = c.dimension;
    EXPECT_EQ(fixed_item_width(c.code, c.has_logical ? &logical : nullptr), c.width)
        << "code " << c.code << " dimension " << c.dimension;
  }
}

}  // namespace
}  // namespace korvo
