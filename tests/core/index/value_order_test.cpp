/*
 * Tests order_column, which turns a column into its distinct used stored values in ascending order
 * plus one code per row, or declines. A column is a selection of stored values per row with
 * optional validity bits. A decline is not an error: the status is ok, ordered is 0 and every
 * output is empty. Malformed input, such as a valid row selecting past data_length, fails with a
 * message naming the column. The later tests check random columns in both directions, the
 * shared-identity fast paths against the general one, Bloom hashes taken while ordering, and how
 * the buffers move between OrderedColumn objects.
 */
#include "core/index/value_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/index/bloom_filter.h"
#include "core/index/bloom_hashes.h"
#include "support/random_columns.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::dense;
using testing::dense_items;
using testing::RawVector;
using testing::row_valid;
using testing::slot_string;
using testing::strings;

// The name "col" is what the error messages quote; the second argument stays null throughout.
Status order(const RawVector& column, OrderedColumn* out) {
  return order_column(column.vector(), nullptr, "col", out);
}

template <typename T>
std::vector<T> ordered_values(const OrderedColumn& out) {
  // values holds distinct_count items of T, so the copy reads exactly the ordered values.
  const T* values = static_cast<const T*>(out.values);
  return std::vector<T>(values, values + out.distinct_count);
}

std::vector<std::string> ordered_strings(const OrderedColumn& out) {
  // Only the arena is set: slot_string reads short strings from the slot itself and long ones from
  // out.arena at the compacted offsets order_column wrote.
  StringBody body{};
  body.arena = out.arena;
  const StringSlot* slots = static_cast<const StringSlot*>(out.values);
  std::vector<std::string> strings;
  for (uint32_t i = 0; i < out.distinct_count; ++i) strings.push_back(slot_string(body, slots[i]));
  return strings;
}

void expect_declined(const RawVector& column, const std::string& why) {
  OrderedColumn out;
  Status status = order(column, &out);
  // A decline must come back with an ok status and leave every output field empty.
  EXPECT_TRUE(status.ok()) << why << ": " << status.message;
  EXPECT_EQ(out.ordered, 0) << why;
  EXPECT_EQ(out.values, nullptr) << why;
  EXPECT_TRUE(out.codes.empty()) << why;
  EXPECT_EQ(out.distinct_count, 0u) << why;
}

TEST(OrderColumn, SmallIntegerColumn) {
  RawVector column = dense<int32_t>(BRISEL_INT32, {3, 1, 3, 2});
  // Of the input flags only the 0x30 bits survive, and 0x0C is always added, giving 0x3C. Codes
  // follow value order: 1 is 0, 2 is 1 and 3 is 2.
  column.flags = SEL_IDENTITY | SEL_PERMUTATION | 0x30;
  OrderedColumn out;
  ASSERT_TRUE(order(column, &out).ok());
  ASSERT_EQ(out.ordered, 1);
  EXPECT_EQ(ordered_values<int32_t>(out), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(out.codes, (std::vector<uint32_t>{2, 0, 2, 1}));
  EXPECT_EQ(out.distinct_count, 3u);
  EXPECT_EQ(out.flags, 0x3C);
  EXPECT_EQ(out.arena, nullptr);
  EXPECT_EQ(out.slot_count, 0u);
}

TEST(OrderColumn, FlagsCarryOnlyTheTwoForeignBits) {
  RawVector column = dense<int64_t>(BRISEL_INT64, {5, 5});
  column.flags = 0x23;
  OrderedColumn out;
  ASSERT_TRUE(order(column, &out).ok());
  // 0x23 & 0x30 is 0x20, and with 0x0C added that gives 0x2C.
  EXPECT_EQ(out.flags, 0x2C);
}

TEST(OrderColumn, NullRowsGetCodeZeroAndTheirSelectionIsNotChecked) {
  RawVector column = dense<int16_t>(BRISEL_INT16, {9, 4, 9});
  column.select({0, 1, 2, 99});
  // Row 3 selects 99 with only 3 stored values, but it is null, so it is never checked. It still
  // gets code 0, the same code as value 4, so a code alone does not mark a null.
  column.nulls({true, true, true, false});
  OrderedColumn out;
  ASSERT_TRUE(order(column, &out).ok());
  ASSERT_EQ(out.ordered, 1);
  EXPECT_EQ(ordered_values<int16_t>(out), (std::vector<int16_t>{4, 9}));
  EXPECT_EQ(out.codes, (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST(OrderColumn, OutOfRangeSelectionOfAValidRowFails) {
  RawVector column = dense<int32_t>(BRISEL_INT32, {1, 2, 3});
  column.select({0, 3, 1});
  OrderedColumn out;
  Status status = order(column, &out);
  EXPECT_EQ(status.code, Malformed);
  // The message names the column, the row and the bad index; ordered stays 0 on failure.
  EXPECT_EQ(status.message, "column 'col': selection[1] == 3 is out of range for data_length 3");
  EXPECT_EQ(out.ordered, 0);

  RawVector empty = dense<int32_t>(BRISEL_INT32, {});
  // With no stored values any valid row's selection is out of range, even index 0.
  empty.select({0});
  EXPECT_EQ(order(empty, &out).message,
            "column 'col': selection[0] == 0 is out of range for data_length 0");
}

// A long distinct column is declined on its sample before the marking pass:
// a bad code that the sample does not visit is left to the caller, one that
// it visits still fails as the marking pass reports it.
TEST(OrderColumn, LongDistinctColumnsAreDeclinedOnTheirSample) {
  std::vector<int64_t> values(10000);
  // 10000 distinct values give a stride of 10000 >> 12 = 2, so the sample visits rows 0, 2, 4 and
  // so on, sees no repeats and declines.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i) * 7919;
  RawVector column = dense<int64_t>(BRISEL_INT64, values);
  column.selection[1] = 10000;  // the stride is 2: row 1 is not sampled
  OrderedColumn out;
  Status status = order(column, &out);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(out.ordered, 0);

  column.selection[1] = 1;
  // Row 2 is on the sample's path, so its bad index is reported even though the column would be
  // declined.
  column.selection[2] = 10000;
  status = order(column, &out);
  EXPECT_EQ(status.message,
            "column 'col': selection[2] == 10000 is out of range for data_length 10000");
  EXPECT_EQ(out.ordered, 0);
}

TEST(OrderColumn, LongNamesAreCutToTheWriterBuffer) {
  RawVector column = dense<int32_t>(BRISEL_INT32, {1});
  column.select({5});
  OrderedColumn out;
  Status status = order_column(column.vector(), nullptr, std::string(600, 'n'), &out);
  EXPECT_EQ(status.code, Malformed);
  // The 600-byte name does not fit: the whole message is cut to 511 bytes rather than failing
  // differently.
  EXPECT_EQ(status.message.size(), 511u);
}

TEST(OrderColumn, DeclinesTypesAndPayloadsItCannotOrder) {
  std::vector<int64_t> wide = {1, 0, 1, 0};
  RawVector type65 = strings({"a", "a"}, BRISEL_STRING_UNORDERED);
  RawVector type50 = dense_items(BRISEL_BOOL, wide.data(), 2, 0);
  RawVector type80 = dense<int32_t>(BRISEL_ARRAY, {0, 0});
  RawVector type101 = dense<uint8_t>(BRISEL_NULL, {0, 0});
  RawVector type102 = dense_items(BRISEL_FIXED_SIZE, wide.data(), 2, 16);
  RawVector elided = strings({"a", "a"});
  elided.payloads_elided = 1;
  RawVector empty = dense<int32_t>(BRISEL_INT32, {});
  RawVector all_null = dense<int32_t>(BRISEL_INT32, {1, 1});
  all_null.nulls({false, false});
  // Each of these must be declined with an ok status: unorderable types, a bool given width 0,
  // elided payloads, no rows, or no valid rows.
  for (auto [column, why] : {std::pair{&type65, "type 65"},
                             {&type50, "bool"},
                             {&type80, "array"},
                             {&type101, "null type"},
                             {&type102, "fixed size"},
                             {&elided, "elided payloads"},
                             {&empty, "no rows"},
                             {&all_null, "all rows null"}}) {
    expect_declined(*column, why);
  }
  RawVector null_body = strings({"a", "a"});
  // A string column with a null body is declined like the cases above.
  null_body.body_null = true;
  expect_declined(null_body, "null string body");
}

TEST(OrderColumn, DeclinesWithoutGain) {
  std::vector<int32_t> distinct(100);
  for (int i = 0; i < 100; ++i) distinct[i] = 1000 - i;
  // One hundred rows with one hundred distinct values give no gain, so the column is declined.
  expect_declined(dense<int32_t>(BRISEL_INT32, distinct), "100 distinct of 100");

  std::vector<int32_t> stored(120);
  for (int i = 0; i < 120; ++i) stored[i] = i;
  RawVector dict = dense<int32_t>(BRISEL_INT32, stored);
  std::vector<uint32_t> codes(100);
  for (int i = 0; i < 100; ++i) codes[i] = static_cast<uint32_t>(119 - i);
  // The dictionary is declined too: its 100 rows reach 100 distinct stored values, none repeated.
  dict.select(codes);
  expect_declined(dict, "100 rows over 100 of 120 stored values");
}

TEST(OrderColumn, OrdersFewerStoredValuesThanRowsEvenWithoutRepeats) {
  std::vector<int32_t> stored(50);
  for (int i = 0; i < 50; ++i) stored[i] = 50 - i;
  RawVector dict = dense<int32_t>(BRISEL_INT32, stored);
  std::vector<uint32_t> codes(100);
  // Each of the 50 stored values is selected twice, and 50 stored values under 100 rows are enough
  // to order.
  for (int i = 0; i < 100; ++i) codes[i] = static_cast<uint32_t>(i % 50);
  dict.select(codes);
  OrderedColumn out;
  ASSERT_TRUE(order(dict, &out).ok());
  ASSERT_EQ(out.ordered, 1);
  EXPECT_EQ(out.distinct_count, 50u);
  EXPECT_EQ(ordered_values<int32_t>(out).front(), 1);
  // Row 0 selects stored[0], which holds 50, the largest value, so its code is 49.
  EXPECT_EQ(out.codes[0], 49u);
}

TEST(OrderColumn, LongDistinctIntegerColumnDeclinesOnTheSample) {
  std::vector<int64_t> values(10000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i * 31 + 7);
  expect_declined(dense<int64_t>(BRISEL_INT64, values), "10000 distinct i64");
}

TEST(OrderColumn, LongRepetitiveIntegerColumnIsOrdered) {
  std::vector<int64_t> values(10000);
  // Values 0 to 2047 each appear about five times; since the sorted values equal their positions,
  // every row's code is its value, row % 2048.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 2048);
  OrderedColumn out;
  ASSERT_TRUE(order(dense<int64_t>(BRISEL_INT64, values), &out).ok());
  ASSERT_EQ(out.ordered, 1);
  EXPECT_EQ(out.distinct_count, 2048u);
  std::vector<int64_t> sorted = ordered_values<int64_t>(out);
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], static_cast<int64_t>(i));
  for (size_t row = 0; row < values.size(); ++row) ASSERT_EQ(out.codes[row], row % 2048);
}

TEST(OrderColumn, LongStringColumnsAreJudgedByTheEstimate) {
  std::vector<std::string> few(10000), many(10000);
  // few holds 100 distinct strings over 10000 rows and is ordered; many is all distinct and must
  // be declined.
  for (size_t i = 0; i < few.size(); ++i) {
    few[i] = "value-" + std::to_string(i % 100);
    many[i] = "value-" + std::to_string(i);
  }
  OrderedColumn out;
  ASSERT_TRUE(order(strings(few), &out).ok());
  EXPECT_EQ(out.ordered, 1);
  EXPECT_EQ(out.distinct_count, 100u);
  expect_declined(strings(many), "10000 distinct strings");
}

TEST(OrderColumn, ShortStringsNeedNoArena) {
  OrderedColumn out;
  // Strings up to the inline length live wholly in their slot, so no arena is made and slot_count
  // equals the two distinct values.
  ASSERT_TRUE(order(strings({"b", "a", "b"}), &out).ok());
  ASSERT_EQ(out.ordered, 1);
  EXPECT_EQ(ordered_strings(out), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.codes, (std::vector<uint32_t>{1, 0, 1}));
  EXPECT_EQ(out.arena, nullptr);
  EXPECT_EQ(out.arena_used, 0u);
  EXPECT_EQ(out.slot_count, 2u);
}

TEST(OrderColumn, LongStringsAreCompactedInValueOrder) {
  std::string x(20, 'x'), w(20, 'w');
  OrderedColumn out;
  // Both 20-byte strings are longer than the inline bytes, so they go to the arena in value order:
  // w at 0, x at 20, 40 bytes in all, while "short" stays inline.
  ASSERT_TRUE(order(strings({x, "short", w, x, "short", w}), &out).ok());
  ASSERT_EQ(out.ordered, 1);
  EXPECT_EQ(ordered_strings(out), (std::vector<std::string>{"short", w, x}));
  EXPECT_EQ(out.arena_used, 40u);
  const StringSlot* slots = static_cast<const StringSlot*>(out.values);
  uint32_t offsets[2];
  // Slot bytes 8 to 11 hold the arena offset.
  std::memcpy(&offsets[0], slots[1].bytes + 8, 4);
  std::memcpy(&offsets[1], slots[2].bytes + 8, 4);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 20u);
  EXPECT_EQ(out.codes, (std::vector<uint32_t>{2, 0, 1, 2, 0, 1}));
}

TEST(OrderColumn, FloatZerosStayApartAndIdenticalNaNsMerge) {
  // The six items give four values: the two zeros stay apart, +0.0 before -0.0 as in the
  // comparator's byte tie break, and the two NaNs with equal bytes merge into the last value.
  RawVector column = dense<double>(BRISEL_FLOAT64, {NAN, -0.0, 0.0, NAN, 0.0, 2.5});
  OrderedColumn out;
  ASSERT_TRUE(order(column, &out).ok());
  ASSERT_EQ(out.ordered, 1);
  std::vector<double> values = ordered_values<double>(out);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_FALSE(std::signbit(values[0]));
  EXPECT_TRUE(std::signbit(values[1]));
  EXPECT_EQ(values[2], 2.5);
  EXPECT_TRUE(std::isnan(values[3]));
}

TEST(OrderColumn, ReplacesBuffersAlreadyHeld) {
  OrderedColumn out;
  ASSERT_TRUE(order(strings({std::string(15, 'q'), std::string(15, 'q')}), &out).ok());
  ASSERT_EQ(out.ordered, 1);
  // The second call on the same out must drop the first ordering's buffers: only the 16-byte 'r'
  // string is in the arena, and "s" is inline.
  ASSERT_TRUE(order(strings({std::string(16, 'r'), std::string(16, 'r'), "s"}), &out).ok());
  EXPECT_EQ(ordered_strings(out), (std::vector<std::string>{std::string(16, 'r'), "s"}));
  EXPECT_EQ(out.arena_used, 16u);
}

// ---- Round trips over random columns ------------------------------------------

void expect_round_trip(const RawVector& column, size_t width, const OrderedColumn& out,
                       const std::string& what) {
  BriselVector v = column.vector();
  // An ordered column must have fewer distinct values than rows and at least one.
  ASSERT_LT(out.distinct_count, v.length) << what;
  ASSERT_GE(out.distinct_count, 1u) << what;
  ASSERT_EQ(out.codes.size(), v.length) << what;
  // The flags follow the same rule as above: the input's 0x30 bits plus 0x0C.
  EXPECT_EQ(out.flags, (v.flags & 0x30) | 0x0C) << what;
  bool strings = type_is_string(column.type);
  std::vector<std::string> sorted_strings =
      strings ? ordered_strings(out) : std::vector<std::string>{};
  for (size_t row = 0; row < v.length; ++row) {
    if (!row_valid(column, row)) {
      EXPECT_EQ(out.codes[row], 0u) << what;
      continue;
    }
    uint32_t code = out.codes[row];
    ASSERT_LT(code, out.distinct_count) << what;
    uint32_t d = column.selection[row];
    if (strings) {
      ASSERT_EQ(sorted_strings[code], slot_string(column, d)) << what << " row " << row;
    } else {
      const uint8_t* got = static_cast<const uint8_t*>(out.values) + code * width;
      // Fixed-width values are checked bytewise, so the ordered item must be the row's stored
      // bytes exactly, not just an equal value.
      ASSERT_EQ(std::memcmp(got, column.data.data() + d * width, width), 0)
          << what << " row " << row;
    }
  }
  if (strings) {
    // Sorted strings must be strictly increasing, so no value appears twice.
    for (size_t i = 1; i < sorted_strings.size(); ++i) {
      EXPECT_LT(sorted_strings[i - 1], sorted_strings[i]) << what;
    }
  }
}

TEST(OrderColumn, RandomFixedWidthColumnsRoundTrip) {
  std::mt19937_64 rng(119);
  size_t ordered_count = 0;
  for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
    for (int trial = 0; trial < 12; ++trial) {
      // Every fourth trial is long, 5000 to 7999 rows, and the rest have under 400 rows; odd
      // trials draw items from a pool of 1 to 40.
      size_t rows = (trial % 4 == 3) ? 5000 + rng() % 3000 : rng() % 400;
      size_t pool = (trial & 1) ? 1 + rng() % 40 : 0;
      std::vector<uint8_t> items = testing::random_items(rng, tw.type, tw.width, rows, pool);
      RawVector column = dense_items(tw.type, items.data(), rows, tw.width);
      testing::randomize_shape(rng, &column, rows);
      OrderedColumn out;
      std::string what = "type " + std::to_string(tw.type) + " trial " + std::to_string(trial);
      ASSERT_TRUE(order(column, &out).ok()) << what;
      if (!out.ordered) continue;
      ++ordered_count;
      expect_round_trip(column, tw.width, out, what);
    }
  }
  // The bound makes sure enough trials were ordered for the round-trip checks to mean something.
  EXPECT_GT(ordered_count, 100u);
}

// `general` (rows under a selection of their own) and the same rows under
// the shared identity selection order alike: the same decision, and when
// ordered the same values (`width` bytes each), codes and flags, counted in
// *compared.
void expect_shared_identity_orders_as_general(const BriselVector& general, size_t width,
                                              const std::string& what, size_t* compared) {
  BriselVector shared = general;
  // The copy keeps every field but swaps in the shared identity selection of the same length,
  // which order_column is expected to recognise.
  shared.selection = brisel_identity_sel(shared.length);
  ASSERT_TRUE(is_shared_identity_selection(shared.selection, shared.length)) << what;
  OrderedColumn expected;
  OrderedColumn got;
  ASSERT_TRUE(order_column(general, nullptr, "col", &expected).ok()) << what;
  ASSERT_TRUE(order_column(shared, nullptr, "col", &got).ok()) << what;
  ASSERT_EQ(got.ordered, expected.ordered) << what;
  if (!expected.ordered) return;
  // Only ordered pairs are counted, so the caller can require that the comparison of outputs
  // really ran.
  ++*compared;
  ASSERT_EQ(got.distinct_count, expected.distinct_count) << what;
  EXPECT_EQ(std::memcmp(got.values, expected.values, expected.distinct_count * width), 0) << what;
  EXPECT_EQ(got.codes, expected.codes) << what;
  EXPECT_EQ(got.flags, expected.flags) << what;
}

// A dense column (the shared identity selection) of one-word items is
// ordered by its own pass; the same rows under a selection of their own take
// the general path. Both must give the same values, codes and flags.
TEST(OrderColumn, DenseColumnsOrderAsTheGeneralPathDoes) {
  std::mt19937_64 rng(121);
  size_t compared = 0;
  for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
    for (int trial = 0; trial < 10; ++trial) {
      // Trials 4 and 9 are long, 4096 to 7095 rows; trials with trial % 3 == 2 pass a pool of 0;
      // odd trials make about a quarter of the rows null.
      const size_t rows = (trial % 5 == 4) ? 4096 + rng() % 3000 : 1 + rng() % 500;
      const size_t pool = (trial % 3 == 2) ? 0 : 1 + rng() % 300;
      std::vector<uint8_t> items = testing::random_items(rng, tw.type, tw.width, rows, pool);
      RawVector column = dense_items(tw.type, items.data(), rows, tw.width);
      if (trial & 1) {
        std::vector<bool> valid(rows);
        for (size_t i = 0; i < rows; ++i) valid[i] = (rng() % 4) != 0;
        column.nulls(valid);
      }
      const std::string what =
          "type " + std::to_string(tw.type) + " trial " + std::to_string(trial);
      expect_shared_identity_orders_as_general(column.vector(), tw.width, what, &compared);
    }
  }
  EXPECT_GT(compared, 50u);
}

// A string column under the shared identity selection marks its used values
// from the validity bits alone; under a selection of its own it reads the
// codes. Both must give the same decision, values and codes, with nulls and
// with more stored values than rows.
TEST(OrderColumn, SharedIdentityStringColumnsOrderAsTheGeneralPathDoes) {
  std::mt19937_64 rng(122);
  size_t compared = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const size_t rows = (trial % 4 == 3) ? 4096 + rng() % 3000 : 1 + rng() % 500;
    const size_t extra = (trial & 2) ? 1 + rng() % 9 : 0;
    // extra adds 1 to 9 stored strings beyond the rows on some trials, so data_length can exceed
    // length.
    std::vector<std::string> values =
        testing::random_strings(rng, rows + extra, (trial % 3 != 2) ? 1 + rng() % 30 : 0);
    RawVector column = strings(values);
    if (trial & 1) {
      std::vector<bool> valid(rows + extra);
      for (size_t i = 0; i < valid.size(); ++i) valid[i] = (rng() % 4) != 0;
      column.nulls(valid);
    }
    // Cutting length and selection to rows leaves the extra stored values unused by any row.
    column.length = static_cast<uint32_t>(rows);
    column.selection.resize(rows);
    const std::string what = "trial " + std::to_string(trial);
    expect_shared_identity_orders_as_general(column.vector(), sizeof(StringSlot), what, &compared);
  }
  EXPECT_GT(compared, 5u);
}

TEST(OrderColumn, RandomStringColumnsRoundTrip) {
  std::mt19937_64 rng(120);
  size_t ordered_count = 0;
  for (BriselType type : {BRISEL_STRING, BRISEL_STRING_63, BRISEL_STRING_64}) {
    for (int trial = 0; trial < 20; ++trial) {
      // Each string type gets 20 trials; every fifth is long, 4096 to 6095 rows.
      size_t rows = (trial % 5 == 4) ? 4096 + rng() % 2000 : rng() % 300;
      std::vector<std::string> values =
          testing::random_strings(rng, rows, (trial & 1) ? 1 + rng() % 30 : 0);
      RawVector column = strings(values, type);
      testing::randomize_shape(rng, &column, rows);
      OrderedColumn out;
      std::string what = "type " + std::to_string(type) + " trial " + std::to_string(trial);
      ASSERT_TRUE(order(column, &out).ok()) << what;
      if (!out.ordered) continue;
      ++ordered_count;
      // Every distinct string has its own slot, so slot_count must equal distinct_count.
      EXPECT_EQ(out.slot_count, out.distinct_count);
      expect_round_trip(column, 16, out, what);
    }
  }
  EXPECT_GT(ordered_count, 20u);
}

// Orders `vector` with a started BloomHashes of it and without; the filter
// built from the hashes taken while ordering must be the one bloom_build
// gives.
void order_with_and_without_bloom_hashes(const BriselVector& vector, const std::string& what,
                                         OrderedColumn* with_hashes, OrderedColumn* without) {
  BloomHashes hashes;
  // The hashes must be started on this same vector before order_column can take them along.
  ASSERT_TRUE(hashes.start(vector)) << what;
  ASSERT_TRUE(order_column(vector, nullptr, "col", with_hashes, &hashes).ok()) << what;
  ASSERT_TRUE(order_column(vector, nullptr, "col", without).ok()) << what;
  std::vector<uint8_t> taken;
  std::vector<uint8_t> built;
  ASSERT_TRUE(hashes.build(kDefaultBloomFalsePositiveRate, &taken)) << what;
  ASSERT_TRUE(bloom_build(vector, kDefaultBloomFalsePositiveRate, &built)) << what;
  // The filter built from the hashes taken while ordering must equal a fresh bloom_build of the
  // column.
  EXPECT_EQ(taken, built) << what;
}

// Ordering a string column with a started BloomHashes of it takes the
// filter's hashes along; the filter is still the one that bloom_build gives,
// and the ordering the one without. Some short slots carry bytes past their
// string, which make them values of their own but hash as their string.
TEST(OrderColumn, BloomHashesTakenWhileOrderingBuildTheColumnsFilter) {
  std::mt19937_64 rng(122);
  size_t ordered_count = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const size_t rows = (trial % 4 == 3) ? 4096 + rng() % 6000 : 1 + rng() % 400;
    std::vector<std::string> values = testing::random_strings(rng, rows, 1 + rng() % 40);
    RawVector column = strings(values);
    for (StringSlot& slot : column.slots) {
      // Only slots shorter than the inline bytes are touched, so the byte set at the last inline
      // position lies past the string: the slot becomes a value of its own, yet it must hash as
      // its string.
      if (slot.length < kInlineStringBytes && (rng() % 8) == 0) {
        slot.bytes[kInlineStringBytes - 1] = static_cast<uint8_t>(1 + rng() % 2);
      }
    }
    testing::randomize_shape(rng, &column, rows);
    const std::string what = "trial " + std::to_string(trial);
    OrderedColumn with_hashes;
    OrderedColumn without;
    order_with_and_without_bloom_hashes(column.vector(), what, &with_hashes, &without);
    // Taking hashes along must not change the decision, the values, the arena or the codes.
    ASSERT_EQ(with_hashes.ordered, without.ordered) << what;
    if (!without.ordered) continue;
    ++ordered_count;
    ASSERT_EQ(with_hashes.distinct_count, without.distinct_count) << what;
    EXPECT_EQ(std::memcmp(with_hashes.values, without.values,
                          without.distinct_count * sizeof(StringSlot)),
              0)
        << what;
    EXPECT_EQ(with_hashes.arena_used, without.arena_used) << what;
    EXPECT_EQ(with_hashes.codes, without.codes) << what;
  }
  EXPECT_GT(ordered_count, 10u);
}

// Columns whose sample (every fourth row of 20000) repeats, judged by the
// estimate over all their rows: a rest that repeats too is ordered; a rest
// of distinct strings, whether in most rows or in most non-null rows, is not.
TEST(OrderColumn, RepetitiveSamplesDoNotDecideLongStringColumns) {
  struct Case {
    const char* what;
    bool odd_rows_distinct;  // rows 4k + 1 and 4k + 3 too, not only 4k + 2
    bool few_sampled_rows;   // only rows 4k + 2 and rows 4k before 400 are non-null
    bool ordered;
  };
  const Case cases[] = {
      {"a quarter of the rows distinct", false, false, true},
      {"three quarters of the rows distinct", true, false, false},
      {"most non-null rows distinct", false, true, false},
  };
  for (const Case& c : cases) {
    const size_t rows = 20000;
    std::vector<std::string> values(rows);
    std::vector<bool> valid(rows, true);
    for (size_t i = 0; i < rows; ++i) {
      // Every fourth row holds one of 20 sampled values, so the sample repeats whatever the other
      // rows hold.
      if (i % 4 == 0) {
        values[i] = "sampled-" + std::to_string(i % 20);
        // With few_sampled_rows, only the 100 sampled rows below 400 stay valid, plus the 5000
        // rows 4k + 2.
        valid[i] = !c.few_sampled_rows || i < 400;
      } else if (c.few_sampled_rows && i % 4 != 2) {
        valid[i] = false;
      } else if (i % 4 == 2 || c.odd_rows_distinct) {
        values[i] = "row-" + std::to_string(i);
      } else {
        values[i] = "odd";
      }
    }
    RawVector column = strings(values);
    column.nulls(valid);
    OrderedColumn out;
    ASSERT_TRUE(order(column, &out).ok()) << c.what;
    EXPECT_EQ(out.ordered, c.ordered ? 1 : 0) << c.what;
    // Only the ordered case gets the round-trip check, since a declined column has no codes.
    if (out.ordered) expect_round_trip(column, 16, out, c.what);
  }
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

TEST(OrderColumn, MovingHandsTheBuffersOver) {
  OrderedColumn first;
  ASSERT_TRUE(order_column(testing::strings({std::string(14, 'm'), std::string(14, 'm')}).vector(),
                           nullptr, "c", &first)
                  .ok());
  ASSERT_EQ(first.ordered, 1);
  void* values = first.values;
  // Move construction hands the buffers over and leaves the source empty and unordered.
  OrderedColumn second(std::move(first));
  EXPECT_EQ(second.values, values);
  EXPECT_EQ(first.values, nullptr);
  EXPECT_EQ(first.arena, nullptr);
  EXPECT_EQ(first.ordered, 0);
  OrderedColumn third;
  ASSERT_TRUE(
      order_column(testing::dense<int32_t>(BRISEL_INT32, {1, 1}).vector(), nullptr, "c", &third)
          .ok());
  // third's arena_used of 14 is the 'm' string moved over with second's buffers.
  third = std::move(second);  // releases third's own values
  EXPECT_EQ(third.values, values);
  EXPECT_EQ(third.arena_used, 14u);
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Columns whose groups outgrow what is grouped before the estimate: the
// estimate goes on from the groups, the filter's hashes of the grouped values
// taken first. The filter and the ordering must be those of a plain pass:
// ordered (a pool of 8000 strings over 20000 rows) or declined (30000).
TEST(OrderColumn, EstimateResumedAfterGroupingBuildsTheColumnsFilter) {
  for (size_t distinct : {8000, 30000}) {
    // Each case seeds its own generator with its pool size, so the two cases draw different
    // strings.
    std::mt19937_64 rng(distinct);
    RawVector column = strings(testing::random_strings(rng, 20000, distinct));
    const std::string what = std::to_string(distinct) + " distinct";
    OrderedColumn with_hashes;
    OrderedColumn without;
    order_with_and_without_bloom_hashes(column.vector(), what, &with_hashes, &without);
    EXPECT_EQ(without.ordered, distinct == 8000 ? 1 : 0) << what;
    ASSERT_EQ(with_hashes.ordered, without.ordered) << what;
    if (without.ordered) {
      // Codes are compared only when ordered, since a declined column has none.
      EXPECT_EQ(with_hashes.codes, without.codes) << what;
    }
  }
}

}  // namespace
}  // namespace korvo
