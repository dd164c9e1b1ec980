// The projection's index of column names: the column a scan in directory
// order finds, also for names crafted to share the standard library's hash.
#include "reader/column_name_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format/little_endian.h"

namespace korvo {
namespace {

// The 64-bit string hash of libstdc++ over 16 bytes: a state that absorbs
// each 8-byte word w as state = (state ^ scramble(w)) * kMul, then a final
// mix. scramble is a bijection, so for any first word there is a second that
// brings the state to a chosen value: names made so share one hash.
constexpr uint64_t kMul = 0xc6a4a7935bd1e995ull;
constexpr uint64_t kSeed = 0xc70f6907ull;

uint64_t shift_mix(uint64_t v) { return v ^ (v >> 47); }  // its own inverse

uint64_t inverse_of_mul() {
  uint64_t x = kMul;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 6; ++i) x *= 2 - kMul * x;
  return x;
}

uint64_t scramble(uint64_t word) { return shift_mix(word * kMul) * kMul; }
uint64_t unscramble(uint64_t value) {
  const uint64_t inverse = inverse_of_mul();
  return shift_mix(value * inverse) * inverse;
}

std::vector<std::string> names_sharing_one_std_hash(size_t count) {
  constexpr uint64_t kTarget = 0x0123456789ABCDEFull;  // the state before the last multiply
  std::vector<std::string> names;
  for (uint64_t first = 1; names.size() < count; ++first) {
    const uint64_t state = ((kSeed ^ (16 * kMul)) ^ scramble(first)) * kMul;
    uint8_t bytes[16];
    store_u64(bytes, first);
    store_u64(bytes + 8, unscramble(kTarget ^ state));
    names.emplace_back(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  }
  return names;
}

TEST(ColumnNameIndex, NamesCraftedToShareTheStandardHashSpreadAndFindTheirColumns) {
  constexpr size_t kCrafted = 2000;
  const std::vector<std::string> crafted = names_sharing_one_std_hash(kCrafted + 1);
  const std::hash<std::string_view> standard;
  if (standard(crafted[0]) != standard(crafted[1]) ||
      standard(crafted[0]) != standard(crafted[kCrafted])) {
    GTEST_SKIP() << "this standard library hashes strings otherwise";
  }
  std::vector<ColumnNode> columns(kCrafted + 2);
  for (size_t i = 0; i < kCrafted; ++i) columns[i].name = crafted[i];
  columns[kCrafted].name = "a";
  columns[kCrafted + 1].name = crafted[7];  // a later column of a name already seen

  const ColumnNameIndex index(columns);
  EXPECT_LE(index.longest_bucket(), 12u);
  for (size_t i = 0; i < kCrafted; ++i) ASSERT_EQ(index.find(crafted[i]), &columns[i]) << i;
  EXPECT_EQ(index.find("a"), &columns[kCrafted]);
  EXPECT_EQ(index.find(crafted[kCrafted]), nullptr);  // shares the hash, names no column
  EXPECT_EQ(index.find(crafted[0].substr(0, 15)), nullptr);
}

}  // namespace
}  // namespace korvo
