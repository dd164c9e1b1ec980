/*
 * Checks the value ordering, equality and hashing that the index code builds on. make_value_view
 * wraps a column's stored items, which are fixed-width items or 16-byte string slots with an
 * arena. sort_value_indices orders data indices under comparator_for_type, breaking ties as the
 * tests below show. values_equal and value_hash work on item or string bytes, and ValueIndexSet
 * keeps one index per distinct value. Most tests go through sorted_indices, which sorts every
 * stored index, used or not.
 */
#include "core/index/value_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <xxhash.h>

#include "support/vectors.h"

namespace korvo {
namespace {

using testing::dense;
using testing::dense_items;
using testing::RawVector;
using testing::strings;

// Data indices of the column's stored values in sorted order.
std::vector<uint32_t> sorted_indices(const RawVector& column, size_t width) {
  // The width must match the items: 8 for doubles, 4 for int32, 16 for string slots and 128-bit
  // items.
  ValueView view = make_value_view(column.vector(), width);
  std::vector<uint32_t> order(column.data_length);
  std::iota(order.begin(), order.end(), 0u);
  sort_value_indices(order.data(), order.data() + order.size(), view,
                     comparator_for_type(column.type));
  return order;
}

TEST(ValueOrder, DoublesSortWithZerosByBytesAndNaNLast) {
  // The comparator ranks -0.0 and 0.0 equal (see the float test below), so their order comes from
  // the tie break on bytes. There +0.0's all-zero bytes sort first, giving -inf, 0.0, -0.0, 1.0,
  // NaN.
  RawVector column = dense<double>(BRISEL_FLOAT64, {NAN, 1.0, -INFINITY, -0.0, 0.0});
  EXPECT_EQ(sorted_indices(column, 8), (std::vector<uint32_t>{2, 4, 3, 1, 0}));
}

TEST(ValueOrder, FloatComparatorTreatsNaNsAsEqualAndLast) {
  std::vector<float> v = {NAN, -NAN, 1.0f, -0.0f, 0.0f};
  const uint8_t* base = reinterpret_cast<const uint8_t*>(v.data());
  // NaN and -NaN compare equal, NaN ranks above 1.0 from either side, and the two zeros tie.
  EXPECT_EQ(compare_float32(base, 0, 1), 0);
  EXPECT_EQ(compare_float32(base, 0, 2), 1);
  EXPECT_EQ(compare_float32(base, 2, 1), -1);
  EXPECT_EQ(compare_float32(base, 3, 4), 0);
}

TEST(ValueOrder, IntegersFollowTheirSignedness) {
  // Each pair lists the larger value first, so index 1 leading shows unsigned 1 << 63 above 1 and
  // unsigned 200 above 7, while signed -1 and -100 stay below.
  EXPECT_EQ(sorted_indices(dense<uint64_t>(BRISEL_UINT64, {1ull << 63, 1}), 8),
            (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(sorted_indices(dense<int64_t>(BRISEL_INT64, {1, -1}), 8),
            (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(sorted_indices(dense<uint8_t>(BRISEL_UINT8, {200, 7}), 1),
            (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(sorted_indices(dense<int8_t>(BRISEL_INT8, {7, -100}), 1),
            (std::vector<uint32_t>{1, 0}));
}

TEST(ValueOrder, Int128IsSignedOverBothHalves) {
  std::vector<uint64_t> halves = {1, 0, UINT64_MAX, UINT64_MAX, 0, 1};  // 1, -1, 2^64
  // Items are pairs of 64-bit words, low word first; the high word carries the sign, so all-ones
  // in both is the smallest.
  RawVector column = dense_items(BRISEL_INT128, halves.data(), 3, 16);
  EXPECT_EQ(sorted_indices(column, 16), (std::vector<uint32_t>{1, 0, 2}));
}

TEST(ValueOrder, IntervalsCompareByTheirKey) {
  std::vector<int64_t> pairs = {0, 2592000000001ll, 1, 0};
  // The two items differ in which word is set; item 1 must sort first, and compare_interval(1, 0)
  // must agree with that.
  RawVector column = dense_items(BRISEL_INTERVAL, pairs.data(), 2, 16);
  EXPECT_EQ(sorted_indices(column, 16), (std::vector<uint32_t>{1, 0}));
  const uint8_t* base = column.data.data();
  EXPECT_EQ(compare_interval(base, 1, 0), -1);
}

TEST(ValueOrder, StringsAreLexicographicWithPrefixesFirst) {
  RawVector column = strings({"b", "abc", "ab", ""});
  // The empty string comes first, and "ab" precedes "abc" as its prefix.
  EXPECT_EQ(sorted_indices(column, 16), (std::vector<uint32_t>{3, 2, 1, 0}));
}

TEST(ValueOrder, LongStringsSortByBytesPastTheirKey) {
  // Each of these is longer than the inline bytes, so once their leading bytes tie the comparison
  // must go on into the arena.
  RawVector column = strings({"abce", "abcd-13-bytes", "abcd", "abcd-13-bytea"});
  // abcd < abcd-13-bytea < abcd-13-bytes < abce
  EXPECT_EQ(sorted_indices(column, 16), (std::vector<uint32_t>{2, 3, 1, 0}));
}

TEST(ValueOrder, EqualValuesBreakTiesBySlotBytesThenIndex) {
  RawVector column = strings({"hello", "hello", "hello"});
  column.slots[0].bytes[9] = 1;  // garbage after the inline string
  ValueView view = make_value_view(column.vector(), 16);
  // The stray byte makes slot 0 unequal to slot 1 though both hold "hello". Identical slots 1 and
  // 2 keep index order, and slot 0's extra byte puts it last.
  EXPECT_FALSE(values_equal(view, 0, 1));
  EXPECT_TRUE(values_equal(view, 1, 2));
  EXPECT_EQ(sorted_indices(column, 16), (std::vector<uint32_t>{1, 2, 0}));
}

TEST(ValueEquality, LongStringsCompareTheirArenaBytes) {
  std::string s = "the same long string";
  RawVector column = strings({s, s, "the same long strinG"});
  ValueView view = make_value_view(column.vector(), 16);
  EXPECT_TRUE(values_equal(view, 0, 1));  // different arena offsets
  EXPECT_FALSE(values_equal(view, 0, 2));
  EXPECT_EQ(value_hash(view, 0), value_hash(view, 1));
  EXPECT_EQ(value_hash(view, 0), XXH3_64bits(s.data(), s.size()));
  // Index 2 sorts first because 'G' is below 'g'; the equal pair 0 and 1 keeps 0 ahead of 1.
  std::vector<uint32_t> order = sorted_indices(column, 16);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 0, 1}));
}

// Strings of up to 12 bytes are hashed from their slot by a formula of their
// own; every length, with bytes of every value, must give XXH3's hash.
TEST(ValueEquality, StringHashesAreXxh3OfTheBytesAtEveryLength) {
  std::mt19937_64 rng(123);
  std::vector<std::string> values;
  for (size_t length = 0; length <= 20; ++length) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string s(length, '\0');
      // Trial 0 fills each length with 0xFF bytes and the other trials with random bytes, so
      // lengths 0 to 20 cover both the slot formula and the arena path.
      for (char& c : s) c = static_cast<char>(trial == 0 ? 0xFF : rng());
      values.push_back(s);
    }
  }
  RawVector column = strings(values);
  ValueView view = make_value_view(column.vector(), 16);
  for (uint32_t d = 0; d < values.size(); ++d) {
    ASSERT_EQ(value_hash(view, d), XXH3_64bits(values[d].data(), values[d].size()))
        << values[d].size() << " bytes, value " << d;
  }
}

TEST(ValueEquality, FixedWidthComparesItemBytes) {
  RawVector column = dense<double>(BRISEL_FLOAT64, {0.0, -0.0, 0.0});
  ValueView view = make_value_view(column.vector(), 8);
  // Equality is bytewise, so -0.0 and 0.0 differ here although the comparator ties them; the hash
  // is XXH3 of the item's 8 bytes.
  EXPECT_FALSE(values_equal(view, 0, 1));
  EXPECT_TRUE(values_equal(view, 0, 2));
  double zero = 0.0;
  EXPECT_EQ(value_hash(view, 2), XXH3_64bits(&zero, 8));
}

TEST(ValueIndexSet, KeepsOneIndexPerValue) {
  RawVector column = strings({"x", "y-a-long-string-value", "x", "y-a-long-string-value", "z"});
  ValueView view = make_value_view(column.vector(), 16);
  ValueIndexSet set(view);
  // insert returns the index kept for the value and whether it was new; a repeat returns the
  // earlier index, for short and long strings alike.
  EXPECT_EQ(set.insert(0), std::make_pair(0u, true));
  EXPECT_EQ(set.insert(1), std::make_pair(1u, true));
  EXPECT_EQ(set.insert(2), std::make_pair(0u, false));
  EXPECT_EQ(set.insert(3), std::make_pair(1u, false));
  EXPECT_EQ(set.size(), 2u);
  // find looks up by value: index 3 finds the entry kept for index 1, and index 4 ("z") was never
  // inserted.
  ASSERT_NE(set.find(3), nullptr);
  EXPECT_EQ(*set.find(3), 1u);
  EXPECT_EQ(set.find(4), nullptr);
}

// The sort agrees with a plain comparison sort under the same relation on
// larger inputs, where the introsort's partitioning runs.
TEST(SortValueIndices, AgreesWithStableSortOnManyDuplicates) {
  std::vector<int32_t> values(5000);
  // (i * 7919) % 97 - 40 spreads 5000 items over 97 values from -40 to 56, about 51 copies each.
  // Equal int32 items have equal bytes, so ties fall to index order, which is what stable_sort
  // keeps.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>((i * 7919) % 97) - 40;
  RawVector column = dense<int32_t>(BRISEL_INT32, values);
  std::vector<uint32_t> order = sorted_indices(column, 4);
  std::vector<uint32_t> expected(values.size());
  std::iota(expected.begin(), expected.end(), 0u);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace korvo
