// Memory that the codecs keep on a thread between calls: zstd contexts up to
// a bound, and no large scratch block after the call that needed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/encoding/codecs.h"
#include "core/encoding/section_encoders.h"
#include "core/vector/thread_scratch.h"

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
  for (const KeptAfter& c : {KeptAfter{1, true}, KeptAfter{19, false}}) {
    // A fresh thread, so the context measured is the one this call made.
    size_t kept = 0;
    std::thread([&] {
      std::vector<uint8_t> frame;
      ASSERT_TRUE(zstd_encode(plain.data(), plain.size(), c.level, frame)) << c.level;
      kept = zstd_thread_context_bytes();
    }).join();
    EXPECT_LE(kept, kKeptZstdContextBytes) << c.level;
    EXPECT_EQ(kept > 0, c.context_kept) << c.level;
  }
}

TEST(CodecMemory, EncodersKeepNoLargeScratch) {
  const std::vector<uint8_t> plain = repeating_bytes(kKeptScratchBytes + 1);
  std::vector<uint8_t> output;
  ASSERT_TRUE(lz4_encode(plain.data(), plain.size(), output));
  EXPECT_LE(thread_scratch_bytes(), kKeptScratchBytes);
  ASSERT_TRUE(zstd_encode(plain.data(), plain.size(), 1, output));
  EXPECT_LE(thread_scratch_bytes(), kKeptScratchBytes);
}

}  // namespace
}  // namespace korvo
