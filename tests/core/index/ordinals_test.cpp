/*
 * Checks the int64 ordinals that column_ordinal_at and value_ordinal_at give, whose order must
 * follow the order of the values. Each test builds a small column with the testing helpers and
 * reads single rows. Signed integers keep their value and unsigned 64-bit values shift down by
 * 2^63. Doubles and widened floats map through their bits, intervals fold months into
 * microseconds, booleans read one bit and strings take their first eight bytes. Types without an
 * ordinal, or with no payload to read, must return false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/index/statistics.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::dense;
using testing::dense_items;
using testing::strings;

// Starts nonzero so that an expected ordinal of 0 can't pass when the call leaves out unwritten.
int64_t ordinal_of(const testing::RawVector& column, uint32_t index) {
  int64_t out = 0x5A5A;
  EXPECT_TRUE(column_ordinal_at(column.vector(), nullptr, index, &out));
  return out;
}

int64_t bits_of(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

double nan_with_sign(bool negative) {
  double v = std::numeric_limits<double>::quiet_NaN();
  return negative ? -std::fabs(v) : std::fabs(v);
}

TEST(Ordinals, IntegersFollowSignedness) {
  EXPECT_EQ(ordinal_of(dense<int8_t>(BRISEL_INT8, {-1}), 0), -1);
  EXPECT_EQ(ordinal_of(dense<int16_t>(BRISEL_INT16, {-32768}), 0), -32768);
  EXPECT_EQ(ordinal_of(dense<int32_t>(BRISEL_INT32, {-7}), 0), -7);
  EXPECT_EQ(ordinal_of(dense<int64_t>(BRISEL_INT64, {INT64_MIN}), 0), INT64_MIN);
  EXPECT_EQ(ordinal_of(dense<uint8_t>(BRISEL_UINT8, {255}), 0), 255);
  EXPECT_EQ(ordinal_of(dense<uint16_t>(BRISEL_UINT16, {65535}), 0), 65535);
  EXPECT_EQ(ordinal_of(dense<uint32_t>(BRISEL_UINT32, {4294967295u}), 0), 4294967295ll);
  // 0 maps to INT64_MIN and UINT64_MAX maps to INT64_MAX. The whole range slides down by 2^63, so
  // the order survives where a plain cast would wrap.
  EXPECT_EQ(ordinal_of(dense<uint64_t>(BRISEL_UINT64, {0}), 0), INT64_MIN);
  EXPECT_EQ(ordinal_of(dense<uint64_t>(BRISEL_UINT64, {UINT64_MAX}), 0), INT64_MAX);
}

TEST(Ordinals, DoublesOrderLikeTheirValues) {
  auto column = dense<double>(
      21, {0.0, -0.0, 1.0, -1.0, INFINITY, -INFINITY, nan_with_sign(false), nan_with_sign(true)});
  EXPECT_EQ(ordinal_of(column, 0), 0);
  // -0.0 gets ~0 = -1, just below +0.0 at 0. A negative value's ordinal is the complement of its
  // magnitude's bits, as the -1.0 and -inf checks confirm.
  EXPECT_EQ(ordinal_of(column, 1), -1);
  EXPECT_EQ(ordinal_of(column, 2), bits_of(1.0));
  EXPECT_EQ(ordinal_of(column, 3), ~ordinal_of(column, 2));
  EXPECT_EQ(ordinal_of(column, 5), ~ordinal_of(column, 4));
  EXPECT_GT(ordinal_of(column, 6), ordinal_of(column, 4));  // NaN above +inf
  EXPECT_LT(ordinal_of(column, 7), ordinal_of(column, 5));  // -NaN below -inf
}

TEST(Ordinals, FloatsWidenToDouble) {
  auto column = dense<float>(BRISEL_FLOAT32, {1.5f, -2.25f, -0.0f});
  EXPECT_EQ(ordinal_of(column, 0), bits_of(1.5));
  EXPECT_EQ(ordinal_of(column, 1), ~bits_of(2.25));
  EXPECT_EQ(ordinal_of(column, 2), -1);
}

TEST(Ordinals, IntervalIsMonthsTimesThirtyDaysPlusMicros) {
  std::vector<int64_t> pairs = {12, 5, INT64_MAX, 1};
  auto column = dense_items(BRISEL_INTERVAL, pairs.data(), 2, 16);
  // Each row is two int64 words, months then micros, so 12 months and 5 micros give 12 ×
  // 2,592,000,000,000 + 5. The next row's INT64_MAX months wrap modulo 2^64.
  EXPECT_EQ(ordinal_of(column, 0), 12 * 2592000000000ll + 5);
  uint64_t wrapped = static_cast<uint64_t>(INT64_MAX) * 2592000000000ull + 1;
  EXPECT_EQ(ordinal_of(column, 1), static_cast<int64_t>(wrapped));
}

TEST(Ordinals, BooleansReadTheirBit) {
  uint8_t bits[2] = {0x05, 0x01};  // values 1 0 1 0 0 0 0 0 | 1
  auto column = dense_items(BRISEL_BOOL, bits, 9, 0);
  column.data.assign(bits, bits + 2);
  // Bits are read least significant first, so 0x05 sets rows 0 and 2, and bit 0 of the second byte
  // is row 8.
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(ordinal_of(column, i), (i == 0 || i == 2 || i == 8) ? 1 : 0) << i;
  }
}

TEST(Ordinals, StringsUseTheirFirstEightBytesHalved) {
  std::string long_a = "abcdefgh-and-more";
  std::string long_b = "abcdefgh-other";
  auto column = strings({"", "abc", std::string(8, '\xFF'), long_a, long_b,
                         std::string("abcdefg\x01"), std::string("abcdefg\x00", 8)});
  EXPECT_EQ(ordinal_of(column, 0), 0);
  // The first eight bytes, zero-padded, form a big-endian word that is shifted right by one so the
  // ordinal stays non-negative; eight 0xFF bytes thus give INT64_MAX.
  EXPECT_EQ(ordinal_of(column, 1), static_cast<int64_t>(0x6162630000000000ull >> 1));
  EXPECT_EQ(ordinal_of(column, 2), INT64_MAX);
  EXPECT_EQ(ordinal_of(column, 3), ordinal_of(column, 4));  // long: read from the arena
  EXPECT_EQ(ordinal_of(column, 5), ordinal_of(column, 6));  // lowest bit of byte 8 drops out
}

TEST(Ordinals, NoneForUnorderedTypesAndMissingPayloads) {
  auto long_strings = strings({"a-long-string-in-the-arena"});
  long_strings.payloads_elided = 1;
  auto null_body = strings({"x"});
  BriselVector null_body_vector = null_body.vector();
  null_body_vector.data = nullptr;
  auto type65 = strings({"x"}, BRISEL_STRING_UNORDERED);
  std::vector<int64_t> wide = {1, 0};
  auto int128 = dense_items(BRISEL_INT128, wide.data(), 1, 16);
  auto fixed102 = dense_items(BRISEL_FIXED_SIZE, wide.data(), 1, 16);

  for (const BriselVector& v : {long_strings.vector(), null_body_vector, type65.vector(),
                                int128.vector(), fixed102.vector()}) {
    // A false return must leave 77 in out.
    int64_t out = 77;
    EXPECT_FALSE(column_ordinal_at(v, nullptr, 0, &out)) << v.type;
    EXPECT_EQ(out, 77);
  }
}

TEST(Ordinals, ValueOrdinalMatchesColumnOrdinal) {
  std::vector<int32_t> values = {5, -9};
  int64_t out = 0;
  ASSERT_TRUE(value_ordinal_at(values.data(), BRISEL_LOGICAL_INT32, 1, &out));
  EXPECT_EQ(out, -9);
  EXPECT_FALSE(value_ordinal_at(values.data(), 0, 0, &out));
  EXPECT_FALSE(value_ordinal_at(values.data(), 108, 0, &out));
}

}  // namespace
}  // namespace korvo
