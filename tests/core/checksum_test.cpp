#include "korvo/checksum.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstdint>
#include <string>

namespace korvo {
namespace {

TEST(Checksum, EmptyInputHasTheRecordedValueAndIsNotRead) {
  EXPECT_EQ(checksum_xxh3_64(nullptr, 0), 0x2D06800538D394C2ULL);
  EXPECT_EQ(kEmptyChecksum, 0x2D06800538D394C2ULL);
}

TEST(Checksum, IsXxh3WithSeedZero) {
  const std::string text = "korvo section bytes";
  EXPECT_EQ(checksum_xxh3_64(text.data(), text.size()), XXH3_64bits_withSeed(text.data(), text.size(), 0));
  // Covers exactly the given bytes: one byte fewer changes the value.
  EXPECT_NE(checksum_xxh3_64(text.data(), text.size() - 1), checksum_xxh3_64(text.data(), text.size()));
}

}  // namespace
}  // namespace korvo
