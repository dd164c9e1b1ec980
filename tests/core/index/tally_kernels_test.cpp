// Every statistics tally kernel this processor runs gives, for every item
// kind, validity pattern and row count, the range of the valid rows'
// ordinals and their exact sum as one row at a time gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/format/type_table.h"
#include "core/index/statistics.h"
#include "core/index/tally_kernels.h"
#include "support/kernel_levels.h"
#include "support/random_columns.h"

namespace korvo {
namespace {

std::vector<const TallyKernels*> every_kernel() {
  std::vector<const TallyKernels*> kernels;
  for (const auto& [level, table] : testing::runnable_kernels(tally_kernels_at)) {
    kernels.push_back(table);
  }
  return kernels;
}

bool row_valid(const std::vector<uint8_t>& validity, uint32_t row) {
  return validity.empty() || ((validity[row / 8] >> (row % 8)) & 1) != 0;
}

// The signed value of item `row`, for the sum of an integer type.
__int128 item_value(const uint8_t* items, ItemKind kind, uint32_t row) {
  auto load = [&](auto item) {
    std::memcpy(&item, items + size_t{row} * sizeof item, sizeof item);
    return static_cast<__int128>(item);
  };
  switch (kind) {
    case ItemKind::INT8:
      return load(int8_t{});
    case ItemKind::INT16:
      return load(int16_t{});
    case ItemKind::INT32:
      return load(int32_t{});
    case ItemKind::INT64:
      return load(int64_t{});
    case ItemKind::UINT8:
      return load(uint8_t{});
    case ItemKind::UINT16:
      return load(uint16_t{});
    case ItemKind::UINT32:
      return load(uint32_t{});
    case ItemKind::UINT64:
      return load(uint64_t{});
    default:
      return 0;
  }
}

DenseTally reference_tally(BriselType type, const uint8_t* items,
                           const std::vector<uint8_t>& validity, uint32_t count) {
  const ItemKind kind = type_item_kind(type);
  const bool integral = kind != ItemKind::FLOAT32 && kind != ItemKind::FLOAT64;
  DenseTally out;
  for (uint32_t row = 0; row < count; ++row) {
    if (!row_valid(validity, row)) continue;
    int64_t ordinal = 0;
    EXPECT_TRUE(value_ordinal_at(items, type, row, &ordinal));
    out.min = std::min(out.min, ordinal);
    out.max = std::max(out.max, ordinal);
    if (integral) out.sum += item_value(items, kind, row);
  }
  return out;
}

// Null rows as the data sets have them (one in ten), none, or all; and
// every row valid under a bitmap.
std::vector<uint8_t> validity_pattern(std::mt19937_64& rng, int pattern, uint32_t count) {
  if (pattern == 0) return {};
  std::vector<uint8_t> bytes((count + 7) / 8 + 1, 0);
  for (uint32_t row = 0; row < count; ++row) {
    const bool valid = pattern == 1 ? rng() % 10 != 0 : pattern == 3;
    if (valid) bytes[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
  }
  return bytes;
}

TEST(TallyKernels, EveryKernelTalliesAsOneRowAtATime) {
  std::mt19937_64 rng(2024);
  const uint32_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 8191, 8192};
  for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
    const ItemKind kind = type_item_kind(tw.type);
    if (!tally_kernel_takes(kind)) continue;
    for (uint32_t count : counts) {
      // The items are read from an odd address: the kernels take them as
      // they lie in a vector or an image.
      std::vector<uint8_t> room = testing::random_items(rng, tw.type, tw.width, count + 1, 0);
      const uint8_t* items = room.data() + tw.width;
      for (int pattern = 0; pattern < 4; ++pattern) {
        const std::vector<uint8_t> validity = validity_pattern(rng, pattern, count);
        const DenseTally expected = reference_tally(tw.type, items, validity, count);
        for (const TallyKernels* kernel : every_kernel()) {
          for (int fields = 1; fields < 4; ++fields) {
            const bool range = (fields & 1) != 0;
            const bool sum = (fields & 2) != 0;
            SCOPED_TRACE("type " + std::to_string(tw.type) + ", " + std::to_string(count) +
                         " rows, validity " + std::to_string(pattern) + ", fields " +
                         std::to_string(fields));
            const DenseTally got = kernel->tally(
                kind, range, sum, items, validity.empty() ? nullptr : validity.data(), count);
            EXPECT_EQ(got.min, range ? expected.min : INT64_MAX);
            EXPECT_EQ(got.max, range ? expected.max : INT64_MIN);
            EXPECT_TRUE(got.sum == (sum ? expected.sum : 0));
          }
        }
      }
    }
  }
}

// The sums of the largest call reach the ends of every lane's partial sums.
TEST(TallyKernels, TheLargestCallOfExtremeItemsSumsExactly) {
  const uint32_t count = kLargestDenseTally;
  struct Case {
    ItemKind kind;
    size_t width;
    uint64_t bits;
    __int128 item;
  };
  const Case cases[] = {
      {ItemKind::INT32, 4, 0x80000000u, INT32_MIN},
      {ItemKind::INT32, 4, 0x7FFFFFFFu, INT32_MAX},
      {ItemKind::UINT16, 2, 0xFFFFu, 0xFFFF},
      {ItemKind::UINT32, 4, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {ItemKind::INT64, 8, 1ull << 63, INT64_MIN},
      {ItemKind::INT64, 8, ~0ull >> 1, INT64_MAX},
      {ItemKind::UINT64, 8, ~0ull, static_cast<__int128>(~0ull)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> items(count * c.width);
    for (uint32_t row = 0; row < count; ++row) std::memcpy(&items[row * c.width], &c.bits, c.width);
    for (const TallyKernels* kernel : every_kernel()) {
      const DenseTally got = kernel->tally(c.kind, false, true, items.data(), nullptr, count);
      EXPECT_TRUE(got.sum == c.item * count) << static_cast<int>(c.kind) << " " << c.bits;
    }
  }
}

}  // namespace
}  // namespace korvo
