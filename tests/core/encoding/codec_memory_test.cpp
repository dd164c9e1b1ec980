// Memory that the codecs keep on a thread between calls: zstd contexts up to
// a bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/encoding/section_encoders.h"

namespace korvo {
namespace {

// Compressible, and large enough that the high zstd levels size their tables
// to it.
std::vector<uint8_t> repeating_bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13 & 0x3F);
  return bytes;
}

struct KeptAfter {
  int level;
  bool context_kept;  // a small context stays for the next call
};

TEST(CodecMemory, ZstdContextsPastTheBoundAreFreedAfterTheirCall) {
  const std::vector<uint8_t> plain = repeating_bytes(size_t{12} << 20);
  std::vector<uint8_t> frame(zstd_encode_capacity(plain.size()));
  for (const KeptAfter& c : {KeptAfter{1, true}, KeptAfter{19, false}}) {
    // A fresh thread, so the context measured is the one this call made.
    size_t kept = 0;
    std::thread([&] {
      ASSERT_NE(zstd_encode_into(plain.data(), plain.size(), c.level, frame.data(), frame.size()),
                0u)
          << c.level;
      kept = zstd_thread_context_bytes();
    }).join();
    EXPECT_LE(kept, kKeptZstdContextBytes) << c.level;
    EXPECT_EQ(kept > 0, c.context_kept) << c.level;
  }
}

}  // namespace
}  // namespace korvo
