#include "core/keyed_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvo {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 ..
// of each length.
TEST(KeyedHash, SipHashMatchesTheReferenceVectors) {
  const HashKey key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  struct Vector {
    size_t length;
    uint64_t hash;
  };
  const Vector vectors[] = {
      {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
      {8, 0x93f5f5799a932462ull},  {15, 0xa129ca6149be45e5ull}, {16, 0x3f2acc7f57c29bdbull},
      {63, 0x958a324ceb064572ull},
  };
  std::vector<uint8_t> message(64);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  for (const Vector& v : vectors) {
    EXPECT_EQ(siphash24(key, message.data(), v.length), v.hash) << v.length;
  }
}

// A key left at zero would be one fixed hash that every process shares.
TEST(KeyedHash, TheProcessKeyIsDrawnOnce) {
  const HashKey& key = process_hash_key();
  EXPECT_TRUE(key.k0 != 0 || key.k1 != 0);
  EXPECT_EQ(&process_hash_key(), &key);
  const char text[] = "column";
  EXPECT_EQ(KeyedStringHash{}(text), siphash24(key, text, 6));
}

}  // namespace
}  // namespace korvo
