/*
 * Tests the string bloom filter: its sizing from a bits-per-value table indexed by false-positive
 * rate, its build from a column's distinct hashes, and the checks its probe runs on the blob. A
 * blob is an 8-byte block count followed by 32-byte blocks of eight 32-bit words. A hash's high 32
 * bits choose the block, and its low 32 bits times each word's salt, shifted right by 27, choose
 * one bit in that word. reference_filter rebuilds this layout from a plain set of XXH64 hashes so
 * that bloom_build's output can be compared byte for byte.
 */
#include "core/index/bloom_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <xxhash.h>

#include "core/format/little_endian.h"
#include "core/index/bloom_hashes.h"
#include "korvo/format.h"
#include "korvo/metadata.h"
#include "support/random_columns.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::RawVector;
using testing::strings;

// Records a failure when bloom_build reports no filter, but still returns the blob, which is then
// empty.
std::vector<uint8_t> build(const RawVector& column, double rate = 0.05) {
  std::vector<uint8_t> blob;
  EXPECT_TRUE(bloom_build(column.vector(), rate, &blob));
  return blob;
}

// On an error status the failure is recorded and false is returned, so an error also reads as
// absence.
bool probe(const std::vector<uint8_t>& blob, const std::string& value) {
  bool result = false;
  Status status = bloom_probe(blob.data(), blob.size(), value.data(),
                              static_cast<uint32_t>(value.size()), &result);
  EXPECT_TRUE(status.ok()) << status.message;
  return result;
}

// All values are distinct: ("v", 3) gives v0, v1, v2.
std::vector<std::string> numbered(const std::string& stem, size_t count, size_t first = 0) {
  std::vector<std::string> values;
  for (size_t i = first; i < first + count; ++i) values.push_back(stem + std::to_string(i));
  return values;
}

TEST(BloomSizing, BlocksFromDistinctValues) {
  std::vector<uint8_t> blob = build(strings(numbered("v", 100)));
  // 100 distinct values at 0.05 take 7.3 bits each, so ceil(730 / 256) = 3 blocks and 8 + 3 * 32 =
  // 104 bytes; one value takes ceil(7.3 / 256) = 1 block, or 40 bytes.
  EXPECT_EQ(load_u64(blob.data()), 3u);
  EXPECT_EQ(blob.size(), 104u);

  std::vector<uint8_t> one = build(strings({"only"}));
  EXPECT_EQ(load_u64(one.data()), 1u);
  EXPECT_EQ(one.size(), 40u);
}

TEST(BloomSizing, RatesOutsideTheTableAreClamped) {
  // Rates of zero, negative, one or more, or NaN get the same 7.3 as 0.05; rates below 0.001 get
  // 17.4 and rates above 0.25 get 4.5; table entries come back exactly.
  struct Case {
    double rate;
    double bits;
  } cases[] = {
      {0.0, 7.3},     {-1.0, 7.3},   {1.0, 7.3}, {2.0, 7.3},  {std::nan(""), 7.3},
      {0.0001, 17.4}, {0.001, 17.4}, {0.5, 4.5}, {0.25, 4.5}, {0.01, 10.7},
      {0.05, 7.3},    {0.005, 12.9}, {0.1, 6.1}, {0.02, 9.0},
  };
  for (const Case& c : cases) EXPECT_EQ(bloom_bits_per_value(c.rate), c.bits) << c.rate;
}

TEST(BloomSizing, InterpolatesInTheLogarithmOfTheRate) {
  // Halfway between 0.01 and 0.02 in log space is sqrt(0.0002).
  EXPECT_NEAR(bloom_bits_per_value(std::sqrt(0.01 * 0.02)), (10.7 + 9.0) / 2, 1e-9);
  // Stepping by 10% from 0.0011 to just under 0.25 checks that the bits fall strictly at every
  // step, across and between table entries.
  double previous = bloom_bits_per_value(0.0011);
  for (double rate = 0.0012; rate < 0.25; rate *= 1.1) {
    double bits = bloom_bits_per_value(rate);
    EXPECT_LT(bits, previous) << rate;
    previous = bits;
  }
}

TEST(BloomSizing, BlockCountsAreSixtyFourBit) {
  EXPECT_EQ(bloom_block_count(1, 0.05), 1u);
  EXPECT_EQ(bloom_block_count(100, 0.05), 3u);
  // The largest column: 2^32 - 1 distinct values at the strictest rate.
  uint64_t blocks = bloom_block_count(4294967295ull, 0.001);
  // 17.4 × (2^32 − 1) / 256 is about 2.9e8 blocks; at 32 bytes each the blob passes 9e9 bytes,
  // beyond 32 bits, so counts and sizes must be 64-bit.
  EXPECT_EQ(blocks, static_cast<uint64_t>(std::ceil(17.4 * 4294967295.0 / 256.0)));
  EXPECT_GT(kBloomHeaderBytes + kBloomBlockBytes * blocks, uint64_t{UINT32_MAX});
}

TEST(BloomBuild, SizedForDistinctValuesOnly) {
  std::vector<std::string> values;
  // 1000 rows hold only two distinct strings, so n = 2 gives one block; sizing by rows would give
  // ceil(7300 / 256) = 29.
  for (int i = 0; i < 1000; ++i) values.push_back(i % 2 ? "left" : "right");
  std::vector<uint8_t> blob = build(strings(values));
  EXPECT_EQ(load_u64(blob.data()), 1u);  // n = 2
  EXPECT_TRUE(probe(blob, "left"));
  EXPECT_TRUE(probe(blob, "right"));
}

TEST(BloomBuild, SetsTheBitsThatTheSaltsSelect) {
  std::vector<uint8_t> blob = build(strings({"k"}));
  // With one block, ((h >> 32) * 1) >> 32 is always 0, so the value's bits all land in block 0,
  // one bit per word.
  uint64_t h = XXH64("k", 1, 0);
  static const uint32_t salts[8] = {0x47B6137B, 0x44974D91, 0x8824AD5B, 0xA2B7289D,
                                    0x705495C7, 0x2DF1424B, 0x9EFC4947, 0x5C6BFB31};
  for (int word = 0; word < 8; ++word) {
    uint32_t expected = 1u << ((static_cast<uint32_t>(h) * salts[word]) >> 27);
    EXPECT_EQ(load_u32(blob.data() + 8 + 4 * word), expected) << word;
  }
}

TEST(BloomBuild, EveryStoredValueProbesTrue) {
  std::vector<std::string> values = numbered("row-", 5000);
  values.push_back("");
  values.push_back(std::string(12, 'i'));  // hashed from the slot
  values.push_back(std::string(13, 'a'));  // hashed from the arena
  RawVector column = strings(values, BRISEL_STRING_64);
  column.select({0, 1, 2});  // values no row shows are included too
  // Two of the three shown rows are null, yet every stored value must still probe true.
  column.nulls({false, true, true});
  std::vector<uint8_t> blob = build(column, 0.01);
  for (const std::string& v : values) ASSERT_TRUE(probe(blob, v)) << v;
}

// A large column's hashes are deduplicated in many buckets rather than in one
// set: no value may be lost on the way.
TEST(BloomBuild, EveryValueOfALargeColumnProbesTrue) {
  const std::vector<std::string> values = numbered("large-", 70000);
  std::vector<uint8_t> blob = build(strings(values));
  // The count comes from 70000 distinct values: ceil(7.3 × 70000 / 256) = 1997 blocks.
  EXPECT_EQ(load_u64(blob.data()), bloom_block_count(values.size(), 0.05));
  for (const std::string& v : values) ASSERT_TRUE(probe(blob, v)) << v;
}

// The filter of a column is that of its distinct hashes, whatever their
// number, their repeats or the buckets they fall in: built here bit by bit
// from a plain set of the hashes.
std::vector<uint8_t> reference_filter(const std::vector<std::string>& values, double rate) {
  static const uint32_t salts[8] = {0x47B6137B, 0x44974D91, 0x8824AD5B, 0xA2B7289D,
                                    0x705495C7, 0x2DF1424B, 0x9EFC4947, 0x5C6BFB31};
  // The set drops repeated hashes; its sorted order does not matter, since bits are only OR-ed in.
  std::set<uint64_t> hashes;
  for (const std::string& v : values) hashes.insert(XXH64(v.data(), v.size(), 0));
  const uint64_t blocks = bloom_block_count(hashes.size(), rate);
  std::vector<uint8_t> blob(static_cast<size_t>(bloom_blob_bytes(blocks)), 0);
  store_u64(blob.data(), blocks);
  for (uint64_t h : hashes) {
    // Multiply-shift maps the high half into [0, blocks): with 3 blocks, a high half of 0x80000000
    // gives (2^31 × 3) >> 32 = 1.
    const uint64_t block = ((h >> 32) * blocks) >> 32;
    for (int word = 0; word < 8; ++word) {
      uint8_t* at = blob.data() + 8 + 32 * block + 4 * word;
      // Shifting the 32-bit product right by 27 keeps its top 5 bits, a bit index from 0 to 31.
      store_u32(at, load_u32(at) | (1u << ((static_cast<uint32_t>(h) * salts[word]) >> 27)));
    }
  }
  return blob;
}

TEST(BloomBuild, RandomColumnsGiveTheFilterOfTheirDistinctHashes) {
  std::mt19937_64 rng(122);
  for (size_t rows : {1u, 700u, 1025u, 5000u, 40000u}) {
    for (size_t pool : {size_t{0}, size_t{3}, rows / 2 + 1}) {
      std::vector<std::string> values = testing::random_strings(rng, rows, pool);
      // Every length that is hashed from the slot, and some from the arena.
      for (size_t length = 0; length <= 16; ++length) {
        std::string s(length, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        values.push_back(s);
      }
      values.push_back(std::string(40, 'z'));
      const std::vector<uint8_t> blob = build(strings(values));
      // Byte equality covers both the declared block count and every bit of every block.
      EXPECT_EQ(blob, reference_filter(values, 0.05)) << rows << " rows, pool " << pool;
    }
  }
  // A column of few distinct values keeps only those; one with more moves to
  // a hash per row at the first value past the limit, wherever it comes.
  for (size_t distinct : {4095u, 4096u, 4097u, 9000u}) {
    std::vector<std::string> values = numbered("edge-", distinct);
    const std::vector<std::string> repeats = numbered("edge-", distinct / 2);
    // For 4097 distinct values, the first 2048 are inserted again after value 1365 and once more
    // at the end, so repeats come both before and after the last new value.
    values.insert(values.begin() + distinct / 3, repeats.begin(), repeats.end());
    values.insert(values.end(), repeats.begin(), repeats.end());
    EXPECT_EQ(build(strings(values)), reference_filter(values, 0.05)) << distinct << " distinct";
  }
}

// Ordering hands the filter each distinct string's hash once, after some
// values were hashed one by one: the filter is the one of hashing them all,
// and the chunk ranges taken before stop answering, since they cover only
// the values hashed so far.
TEST(BloomHashes, TakenHashesBuildTheFilterOfEveryValueAndEndTheRanges) {
  std::vector<std::string> values;
  for (int i = 0; i < 9000; ++i) {
    // Every third row is one of 7 long strings and the rest one of 11 short ones, giving 18
    // distinct values.
    values.push_back(i % 3 == 0 ? "a long string, number " + std::to_string(i % 7)
                                : "v" + std::to_string(i % 11));
  }
  const RawVector column = strings(values);
  const BriselVector vector = column.vector();
  BloomHashes hashes;
  ASSERT_TRUE(hashes.start(vector, true));
  // Hashing one chunk plus 100 rows covers chunk 0, so its range is available before the hashes
  // are taken.
  hashes.hash_up_to(kZoneMapChunkRows + 100);
  int64_t min = 0;
  int64_t max = 0;
  ASSERT_TRUE(hashes.chunk_range(0, &min, &max));
  std::vector<uint64_t> taken;
  // The std::set yields each distinct string once, and each hash is pushed twice.
  for (const std::string& value : std::set<std::string>(values.begin(), values.end())) {
    uint64_t hash = 0;
    ASSERT_TRUE(bloom_hash_value(value.data(), static_cast<uint32_t>(value.size()), &hash));
    taken.push_back(hash);
    taken.push_back(hash);  // a repeat changes nothing
  }
  hashes.take_hashes(taken, true);
  // Once the hashes are taken, chunk 0's range no longer answers.
  EXPECT_FALSE(hashes.chunk_range(0, &min, &max));
  std::vector<uint8_t> blob;
  ASSERT_TRUE(hashes.build(0.05, &blob));
  // The filter matches bloom_build over the whole column even though only some rows were hashed
  // one by one.
  EXPECT_EQ(blob, build(column));
}

TEST(BloomBuild, FalsePositiveRateStaysNearTheTarget) {
  for (double rate : {0.01, 0.05, 0.1}) {
    std::vector<uint8_t> blob = build(strings(numbered("present-", 20000)), rate);
    size_t hits = 0;
    // With 20000 present values, rate 0.05 must give between 3334 and 14999 hits among 200000
    // absent probes.
    const size_t probes = 200000;
    for (const std::string& absent : numbered("absent-", probes)) hits += probe(blob, absent);
    double measured = static_cast<double>(hits) / probes;
    EXPECT_LT(measured, rate * 1.5) << rate;
    EXPECT_GT(measured, rate / 3) << rate;
  }
}

TEST(BloomBuild, NoFilterForColumnsWithoutStringPayloads) {
  RawVector empty = strings({});
  RawVector ints = testing::dense<int32_t>(BRISEL_INT32, {1, 2});
  RawVector elided = strings({"a long string to elide"});
  elided.payloads_elided = 1;
  RawVector null_body = strings({"a"});
  null_body.body_null = true;
  RawVector no_arena = strings({"a long string with no arena"});
  no_arena.arena_null = true;
  // Each column is refused with false, and the blob passed in must keep its earlier contents
  // untouched.
  for (const RawVector* column : {&empty, &ints, &elided, &null_body, &no_arena}) {
    std::vector<uint8_t> blob = {1, 2, 3};
    EXPECT_FALSE(bloom_build(column->vector(), 0.05, &blob)) << column->type;
    EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 3}));
  }
  std::vector<uint8_t> blob;
  // An unordered string column still gets a filter.
  EXPECT_TRUE(bloom_build(strings({"x"}, BRISEL_STRING_UNORDERED).vector(), 0.05, &blob));
}

TEST(BloomHash, NullBytesHashOnlyWhenEmpty) {
  uint64_t h = 5;
  // A null pointer with a nonzero length fails and leaves the output as it was; with length 0 it
  // hashes as the empty string.
  EXPECT_FALSE(bloom_hash_value(nullptr, 3, &h));
  EXPECT_EQ(h, 5u);
  ASSERT_TRUE(bloom_hash_value(nullptr, 0, &h));
  EXPECT_EQ(h, XXH64("", 0, 0));
}

// `length` bytes of set bits whose header declares `blocks` blocks.
std::vector<uint8_t> blob_declaring(uint64_t blocks, size_t length) {
  // Every bitset bit is set, so any probe that passes the checks returns true.
  std::vector<uint8_t> blob(length, 0xFF);
  // The count is stored little-endian; blobs shorter than 8 bytes keep only its leading bytes.
  for (size_t i = 0; i < 8 && i < length; ++i) blob[i] = static_cast<uint8_t>(blocks >> (8 * i));
  return blob;
}

// The cases follow the order of the checks: header size, then zero blocks, then length against 8 +
// 32 × blocks.
TEST(BloomProbe, RejectsDamagedBlobsInOrder) {
  struct Case {
    std::vector<uint8_t> blob;
    const char* message;
  } cases[] = {
      {std::vector<uint8_t>(7, 0), "bloom filter is too small to hold its header"},
      {std::vector<uint8_t>(8, 0),
       "bloom filter declares zero blocks, so it has no bitset to probe"},
      {[] {
         // The blob declares 2 blocks, which needs 72 bytes, but holds only 40.
         std::vector<uint8_t> b(40, 0);
         b[0] = 2;
         return b;
       }(),
       "bloom filter length disagrees with its declared block count"},
      // Only the low 32 bits of the count are read: 2^32 + 1 blocks is one block.
      {[] {
         std::vector<uint8_t> b(40, 0xFF);
         b[0] = 1;
         std::memset(b.data() + 1, 0, 3);
         b[4] = 1;
         std::memset(b.data() + 5, 0, 3);
         return b;
       }(),
       nullptr},
      // The blob is exactly 8 + 32 bytes per block: one byte short of it or
      // past it is refused.
      {blob_declaring(1, 39), "bloom filter length disagrees with its declared block count"},
      {blob_declaring(1, 40), nullptr},
      {blob_declaring(1, 41), "bloom filter length disagrees with its declared block count"},
      {blob_declaring(2, 71), "bloom filter length disagrees with its declared block count"},
      {blob_declaring(2, 72), nullptr},
      {blob_declaring(2, 73), "bloom filter length disagrees with its declared block count"},
      {blob_declaring(2, 104), "bloom filter length disagrees with its declared block count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob.size());
    bool result = false;
    Status status = bloom_probe(c.blob.data(), c.blob.size(), "v", 1, &result);
    // An accepted blob has all its bits set, so the probe must answer true.
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << status.message;
      EXPECT_TRUE(result);
      continue;
    }
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, c.message);
  }
  bool result = true;
  // A null blob with zero size fails the header check like any blob shorter than 8 bytes.
  EXPECT_EQ(bloom_probe(nullptr, 0, "v", 1, &result).message,
            "bloom filter is too small to hold its header");
}

TEST(BloomProbe, NullValueBytes) {
  std::vector<uint8_t> blob = build(strings({""}));
  bool result = false;
  // Null value bytes are Malformed only with a nonzero length; with length 0 they probe as the
  // empty string.
  Status status = bloom_probe(blob.data(), blob.size(), nullptr, 3, &result);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "bloom probe: value bytes are null");
  ASSERT_TRUE(bloom_probe(blob.data(), blob.size(), nullptr, 0, &result).ok());
  EXPECT_TRUE(result);  // the empty string was stored
}

TEST(BloomMayContain, WithoutAFilterEverythingMayBePresent) {
  bool result = false;
  // An empty blob means no filter, so every value may be present.
  ASSERT_TRUE(bloom_bytes_may_contain({}, "anything", 8, &result).ok());
  EXPECT_TRUE(result);
  // A null output is refused even when there is no filter to probe.
  Status status = bloom_bytes_may_contain({}, "anything", 8, nullptr);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "bloom_may_contain: null output");
  std::vector<uint8_t> blob = build(strings({"here"}));
  ASSERT_TRUE(bloom_bytes_may_contain(blob, "here", 4, &result).ok());
  EXPECT_TRUE(result);
}

TEST(BloomMayContain, ProbesTheColumnsFilter) {
  ColumnMetadata column;
  bool result = false;
  // A default ColumnMetadata has no filter.
  ASSERT_TRUE(bloom_may_contain(column, "x", 1, &result).ok());
  EXPECT_TRUE(result);  // no filter
  column.bloom = build(strings(numbered("k", 50)));
  ASSERT_TRUE(bloom_may_contain(column, "k7", 2, &result).ok());
  EXPECT_TRUE(result);
  size_t hits = 0;
  for (const std::string& absent : numbered("other-", 1000)) {
    ASSERT_TRUE(
        bloom_may_contain(column, absent.data(), static_cast<uint32_t>(absent.size()), &result)
            .ok());
    hits += result;
  }
  // The bound of 200 in 1000 probes is well above the 0.05 target.
  EXPECT_LT(hits, 200u);
  EXPECT_EQ(bloom_may_contain(column, "k7", 2, nullptr).message, "bloom_may_contain: null output");
  // A truncated filter is reported as Malformed rather than treated as absent.
  column.bloom.resize(7);
  EXPECT_EQ(bloom_may_contain(column, "k7", 2, &result).message,
            "bloom filter is too small to hold its header");
}

}  // namespace
}  // namespace korvo
