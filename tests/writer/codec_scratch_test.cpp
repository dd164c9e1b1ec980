// The scratch block that a large compressed section needs is given back when
// its row group ends.
#include <gtest/gtest.h>

#include "core/vector/thread_scratch.h"
#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/vectors.h"

namespace korvo::testing {
namespace {

TEST(CodecScratch, LargeSectionLeavesNoScratchAfterItsRowGroup) {
  // Twice the kept size of compressible int64 values: one DATA section.
  std::vector<int64_t> values(kKeptScratchBytes / 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 1000);
  const CxxMorsel morsel = morsel_of({{"v", dense_i64(values)}});
  for (SectionCodec codec : {SectionCodec::LZ4, SectionCodec::ZSTD}) {
    WriteOptions options;
    options.codec = codec;
    options.zstd_level = codec == SectionCodec::ZSTD ? 1 : 0;
    std::vector<uint8_t> image;
    ASSERT_TRUE(write_morsel(morsel, options, &image).ok());
    EXPECT_LE(thread_scratch_bytes(), kKeptScratchBytes) << static_cast<int>(codec);
  }
}

}  // namespace
}  // namespace korvo::testing
