// Building and probing split-block bloom filters.
#include "korvo/bloom.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"

namespace korvo {

namespace {

constexpr uint32_t kWordsPerBlock = 8;
constexpr uint32_t kSalts[kWordsPerBlock] = {
    0x47B6137Bu, 0x44974D91u, 0x8824AD5Bu, 0xA2B7289Du,
    0x705495C7u, 0x2DF1424Bu, 0x9EFC4947u, 0x5C6BFB31u,
};

struct SizingRow {
  double rate;
  double bits_per_value;
};

// Ascending rates; between two rows the bits follow the logarithm of the rate.
constexpr SizingRow kSizing[] = {
    {0.001, 17.4}, {0.005, 12.9}, {0.01, 10.7}, {0.02, 9.0}, {0.05, 7.3}, {0.1, 6.1}, {0.25, 4.5},
};
constexpr size_t kSizingRows = sizeof kSizing / sizeof kSizing[0];

// The block of a hash: the high half scaled into [0, blocks).
uint64_t block_of(uint64_t hash, uint64_t blocks) { return ((hash >> 32) * blocks) >> 32; }

// Bit of word i that a hash selects: the top five bits of low half * salt.
uint32_t bit_of(uint64_t hash, uint32_t word) {
  uint32_t x = static_cast<uint32_t>(hash);
  return (x * kSalts[word]) >> 27;
}

size_t word_offset(uint64_t block, uint32_t word) {
  return static_cast<size_t>(kBloomHeaderBytes + kBloomBlockBytes * block + 4u * word);
}

void set_hash_bits(uint8_t* blob, uint64_t blocks, uint64_t hash) {
  uint64_t block = block_of(hash, blocks);
  for (uint32_t word = 0; word < kWordsPerBlock; ++word) {
    uint8_t* at = blob + word_offset(block, word);
    store_u32(at, load_u32(at) | (1u << bit_of(hash, word)));
  }
}

bool hash_bits_set(const uint8_t* blob, uint64_t blocks, uint64_t hash) {
  uint64_t block = block_of(hash, blocks);
  for (uint32_t word = 0; word < kWordsPerBlock; ++word) {
    if ((load_u32(blob + word_offset(block, word)) & (1u << bit_of(hash, word))) == 0) {
      return false;
    }
  }
  return true;
}

// Hashes are partitioned by their top bits into buckets of about this many,
// and each bucket is deduplicated in a table of its own that stays in the L1
// cache. A single table over all the values of a large column would miss the
// cache on nearly every insertion.
constexpr size_t kBucketHashes = 1024;
constexpr uint32_t kMaxBucketBits = 20;

uint32_t bucket_bits_for(size_t count) {
  uint32_t bits = 0;
  while (bits < kMaxBucketBits && (size_t{kBucketHashes} << bits) < count) ++bits;
  return bits;
}

size_t bucket_of_hash(uint64_t hash, uint32_t bits) {
  return bits == 0 ? 0 : static_cast<size_t>(hash >> (64 - bits));
}

// The hash of every stored value, grouped by bucket: bucket by bucket, each
// in value order. False when a value's bytes are unreachable (a long string
// of a body without an arena).
bool bucketed_value_hashes(const BriselVector& vector, uint32_t bits, std::vector<uint64_t>* out,
                           std::vector<size_t>* starts) {
  const StringBody& body = *static_cast<const StringBody*>(vector.data);
  const uint32_t count = vector.data_length;
  std::vector<uint64_t> hashes(count);
  starts->assign((size_t{1} << bits) + 1, 0);
  size_t* counts = starts->data() + 1;
  for (uint32_t i = 0; i < count; ++i) {
    const StringSlot& slot = body.slots[i];
    uint64_t hash = 0;
    if (!bloom_hash_value(string_slot_bytes(body, slot), slot.length, &hash)) return false;
    hashes[i] = hash;
    ++counts[bucket_of_hash(hash, bits)];
  }
  for (size_t b = 1; b < starts->size(); ++b) (*starts)[b] += (*starts)[b - 1];
  if (bits == 0) {
    *out = std::move(hashes);
    return true;
  }
  out->resize(count);
  std::vector<size_t> next(starts->begin(), starts->end() - 1);
  for (uint64_t hash : hashes) (*out)[next[bucket_of_hash(hash, bits)]++] = hash;
  return true;
}

// Open addressing over the low bits, with 0 for an empty slot; the hash 0
// itself is tracked apart. Emptied after each bucket by clearing only the
// slots that the bucket filled.
class BucketDeduper {
 public:
  explicit BucketDeduper(size_t largest_bucket) {
    size_t capacity = 16;
    while (capacity < 2 * largest_bucket) capacity <<= 1;
    table_.assign(capacity, 0);
    filled_.reserve(largest_bucket);
  }

  // Appends the distinct hashes of [first, last) to *out, in first-seen order.
  void add_bucket(const uint64_t* first, const uint64_t* last, std::vector<uint64_t>* out) {
    const size_t mask = table_.size() - 1;
    for (const uint64_t* at = first; at != last; ++at) {
      const uint64_t hash = *at;
      if (hash == 0) {
        if (!seen_zero_) out->push_back(0);
        seen_zero_ = true;
        continue;
      }
      size_t slot = static_cast<size_t>(hash) & mask;
      while (table_[slot] != 0 && table_[slot] != hash) slot = (slot + 1) & mask;
      if (table_[slot] == hash) continue;
      table_[slot] = hash;
      filled_.push_back(static_cast<uint32_t>(slot));
      out->push_back(hash);
    }
    for (uint32_t slot : filled_) table_[slot] = 0;
    filled_.clear();
  }

 private:
  std::vector<uint64_t> table_;
  std::vector<uint32_t> filled_;
  bool seen_zero_ = false;
};

// The distinct hashes of every stored value, used by rows or not, ordered by
// their top bits (so setting their bits walks the filter's blocks in order).
// Only the set of them matters: the filter's size follows their count and
// its bits do not depend on the order in which they are set.
bool distinct_value_hashes(const BriselVector& vector, std::vector<uint64_t>* distinct) {
  const uint32_t bits = bucket_bits_for(vector.data_length);
  std::vector<uint64_t> grouped;
  std::vector<size_t> starts;
  if (!bucketed_value_hashes(vector, bits, &grouped, &starts)) return false;
  size_t largest = 0;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    const size_t size = starts[b + 1] - starts[b];
    largest = size > largest ? size : largest;
  }
  BucketDeduper deduper(largest);
  distinct->clear();
  distinct->reserve(grouped.size());
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    deduper.add_bucket(grouped.data() + starts[b], grouped.data() + starts[b + 1], distinct);
  }
  return true;
}

}  // namespace

bool bloom_hash_value(const void* bytes, uint32_t length, uint64_t* out) {
  static const uint8_t kNoBytes[1] = {0};
  if (bytes == nullptr) {
    if (length != 0) return false;
    bytes = kNoBytes;
  }
  *out = XXH64(bytes, length, 0);
  return true;
}

double bloom_bits_per_value(double rate) {
  if (!(rate > 0.0 && rate < 1.0)) rate = kDefaultBloomFalsePositiveRate;
  if (rate <= kSizing[0].rate) return kSizing[0].bits_per_value;
  if (rate >= kSizing[kSizingRows - 1].rate) return kSizing[kSizingRows - 1].bits_per_value;
  size_t hi = 1;
  while (rate > kSizing[hi].rate) ++hi;
  const SizingRow& low = kSizing[hi - 1];
  const SizingRow& high = kSizing[hi];
  double ratio = (std::log(rate) - std::log(low.rate)) / (std::log(high.rate) - std::log(low.rate));
  return std::fma(high.bits_per_value - low.bits_per_value, ratio, low.bits_per_value);
}

uint64_t bloom_block_count(uint64_t distinct, double rate) {
  double bits = bloom_bits_per_value(rate) * static_cast<double>(distinct);
  uint64_t blocks = static_cast<uint64_t>(std::ceil(bits * (1.0 / 256.0)));
  return blocks < 1 ? 1 : blocks;
}

bool bloom_build(const BriselVector& vector, double rate, std::vector<uint8_t>* blob) {
  if (vector.data_length == 0 || !type_is_string(vector.type) || vector.data == nullptr) {
    return false;
  }
  if (static_cast<const StringBody*>(vector.data)->payloads_elided) return false;
  std::vector<uint64_t> hashes;
  if (!distinct_value_hashes(vector, &hashes)) return false;

  uint64_t blocks = bloom_block_count(hashes.size(), rate);
  blob->assign(static_cast<size_t>(bloom_blob_bytes(blocks)), 0);
  store_u64(blob->data(), blocks);
  for (uint64_t hash : hashes) set_hash_bits(blob->data(), blocks, hash);
  return true;
}

Status bloom_probe(const uint8_t* blob, size_t blob_length, const void* value,
                   uint32_t value_length, bool* result) {
  if (blob == nullptr || blob_length < kBloomHeaderBytes) {
    return Status(Malformed, "bloom filter is too small to hold its header");
  }
  uint64_t blocks = load_u64(blob) & 0xFFFFFFFFull;
  if (blocks == 0) {
    return Status(Malformed, "bloom filter declares zero blocks, so it has no bitset to probe");
  }
  if (blob_length != bloom_blob_bytes(blocks)) {
    return Status(Malformed, "bloom filter length disagrees with its declared block count");
  }
  uint64_t hash = 0;
  if (!bloom_hash_value(value, value_length, &hash)) {
    return Status(Malformed, "bloom probe: value bytes are null");
  }
  *result = hash_bits_set(blob, blocks, hash);
  return Status();
}

Status bloom_bytes_may_contain(const std::vector<uint8_t>& bloom, const void* value,
                               uint32_t value_length, bool* result) {
  if (result == nullptr) {
    return format_status(MessageBuffer::Reader, Malformed, "bloom_may_contain: null output");
  }
  if (bloom.empty()) {
    *result = true;
    return Status();
  }
  return bloom_probe(bloom.data(), bloom.size(), value, value_length, result);
}

}  // namespace korvo
