/*
 * Checks the C builders that wrap caller data as a BriselVector. Dense and constant vectors borrow
 * a shared selection, identity or all zero, sized to their row count, while a dictionary vector
 * keeps the caller's codes as its selection. Data and validity pointers are stored as given, which
 * the tests check by address. A last case checks that a morsel's columns keep their owner alive.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "korvo/brisel.h"

namespace {

// The builders store these pointers themselves, so the tests below compare addresses, not
// contents.
const int64_t kValues[5] = {10, 20, 30, 40, 50};
const uint8_t kValidity[1] = {0x1B};

TEST(VectorBuilders, DenseUsesTheIdentitySelection) {
  const BriselVector v = brisel_vector_from_dense(kValues, 5, BRISEL_INT64, kValidity);
  EXPECT_EQ(v.data, kValues);
  EXPECT_EQ(v.data_length, 5u);
  EXPECT_EQ(v.length, 5u);
  EXPECT_EQ(v.validity, kValidity);
  EXPECT_EQ(v.type, uint32_t{BRISEL_INT64});
  EXPECT_EQ(v.flags, SEL_IDENTITY | SEL_PERMUTATION);
  ASSERT_NE(v.selection, nullptr);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(v.selection[i], i);
}

TEST(VectorBuilders, ZeroRowsShareTheStaticArea) {
  const BriselVector dense = brisel_vector_from_dense(nullptr, 0, BRISEL_NULL, nullptr);
  EXPECT_EQ(dense.data_length, 0u);
  EXPECT_EQ(dense.flags, 3);
  // Zero rows need no growth: the selection is the static area that brisel_identity_sel(0)
  // returns.
  EXPECT_EQ(dense.selection, brisel_identity_sel(0));

  const BriselVector constant = brisel_vector_from_constant(kValues, 0, BRISEL_INT64, nullptr);
  // A constant vector always stores one value, so data_length stays 1 even when there are zero
  // rows.
  EXPECT_EQ(constant.data_length, 1u);
  EXPECT_EQ(constant.length, 0u);
  EXPECT_EQ(constant.flags, 0);
  EXPECT_EQ(constant.selection, brisel_zero_sel(0));
}

TEST(VectorBuilders, ConstantShowsStoredValueZeroOnEveryRow) {
  const BriselVector v = brisel_vector_from_constant(kValues, 3000, BRISEL_INT64, kValidity);
  EXPECT_EQ(v.data_length, 1u);
  EXPECT_EQ(v.length, 3000u);
  EXPECT_EQ(v.flags, 0);
  EXPECT_EQ(v.validity, kValidity);
  // Selection entry 0 on every row makes all 3000 rows read kValues[0].
  for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(v.selection[i], 0u) << i;
}

TEST(VectorBuilders, UnavailableSharedSelectionShowsAsNull) {
  // UINT32_MAX is past the shared buffers' largest capacity, so the selection comes back null, yet
  // the row count is still recorded.
  const BriselVector dense = brisel_vector_from_dense(kValues, UINT32_MAX, BRISEL_INT64, nullptr);
  EXPECT_EQ(dense.selection, nullptr);
  EXPECT_EQ(dense.length, UINT32_MAX);
  const BriselVector constant =
      brisel_vector_from_constant(kValues, UINT32_MAX, BRISEL_INT64, nullptr);
  EXPECT_EQ(constant.selection, nullptr);
  EXPECT_EQ(constant.data_length, 1u);
}

TEST(VectorBuilders, DictKeepsTheCallersSelection) {
  const uint32_t codes[4] = {4, 0, 4, 9};  // trusted as given, even past data_length
  const BriselVector v = brisel_vector_from_dict(kValues, 5, codes, 4, BRISEL_INT64, nullptr);
  EXPECT_EQ(v.data, kValues);
  EXPECT_EQ(v.selection, codes);
  EXPECT_EQ(v.data_length, 5u);
  EXPECT_EQ(v.length, 4u);
  EXPECT_EQ(v.validity, nullptr);
  EXPECT_EQ(v.flags, 0);
}

TEST(CxxMorsel, ColumnsShareOwnersUntilTheLastHolderGoes) {
  auto owner = std::make_shared<VectorOwner>();
  owner->owned_data = brisel_malloc(5 * sizeof(int64_t));
  ASSERT_NE(owner->owned_data, nullptr);
  owner->view = brisel_vector_from_dense(owner->owned_data, 5, BRISEL_INT64, nullptr);
  std::weak_ptr<VectorOwner> watch = owner;
  {
    CxxMorsel morsel;
    morsel.columns.push_back(MorselColumn{owner->view, owner});
    morsel.names.push_back("a");
    // After this reset, the column's shared_ptr is the only holder, so the owner lives until the
    // morsel is destroyed at the closing brace.
    owner.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
