// Building and probing split-block bloom filters.
#include "core/index/bloom_filter.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/index/bloom_hashes.h"
#include "core/index/branch_free.h"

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

// XXH64 (seed 0) of a short string held in its slot, with the same result as
// XXH64 itself: a string of 12 bytes or fewer takes at most one 8-byte step,
// one 4-byte step and three 1-byte steps. Each step is computed always and
// kept or not by its condition, so the unpredictable lengths of a column's
// strings cost no mispredicted branches.
constexpr uint64_t kPrime64_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime64_2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime64_3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime64_4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime64_5 = 0x27D4EB2F165667C5ull;

uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t inline_string_xxh64(const StringSlot& slot) {
  // The slot's twelve bytes and four zeros, so that every step reads inside.
  uint8_t bytes[16] = {0};
  std::memcpy(bytes, slot.bytes, kInlineStringBytes);
  const uint32_t length = slot.length;
  uint64_t h = kPrime64_5 + length;

  const bool has8 = length >= 8;
  uint64_t k1 = load_u64(bytes) * kPrime64_2;
  k1 = rotl64(k1, 31) * kPrime64_1;
  h = keep_if(has8, rotl64(h ^ k1, 27) * kPrime64_1 + kPrime64_4, h);
  uint32_t at = has8 ? 8 : 0;

  const bool has4 = length - at >= 4;
  const uint64_t word = static_cast<uint64_t>(load_u32(bytes + at)) * kPrime64_1;
  h = keep_if(has4, rotl64(h ^ word, 23) * kPrime64_2 + kPrime64_3, h);
  at += has4 ? 4 : 0;

  for (uint32_t i = 0; i < 3; ++i) {
    const uint64_t stepped = rotl64(h ^ (bytes[at + i] * kPrime64_5), 11) * kPrime64_1;
    h = keep_if(at + i < length, stepped, h);
  }
  h ^= h >> 33;
  h *= kPrime64_2;
  h ^= h >> 29;
  h *= kPrime64_3;
  h ^= h >> 32;
  return h;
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

  // Writes the distinct hashes of [first, last) to out, in first-seen order,
  // and returns their count. `out` may be `first` itself or lie before it: a
  // hash is read before anything is written over it.
  size_t add_bucket(const uint64_t* first, const uint64_t* last, uint64_t* out) {
    const size_t mask = table_.size() - 1;
    size_t written = 0;
    for (const uint64_t* at = first; at != last; ++at) {
      const uint64_t hash = *at;
      if (hash == 0) {
        if (!seen_zero_) out[written++] = 0;
        seen_zero_ = true;
        continue;
      }
      size_t slot = static_cast<size_t>(hash) & mask;
      while (table_[slot] != 0 && table_[slot] != hash) slot = (slot + 1) & mask;
      if (table_[slot] == hash) continue;
      table_[slot] = hash;
      filled_.push_back(static_cast<uint32_t>(slot));
      out[written++] = hash;
    }
    for (uint32_t slot : filled_) table_[slot] = 0;
    filled_.clear();
    return written;
  }

 private:
  std::vector<uint64_t> table_;
  std::vector<uint32_t> filled_;
  bool seen_zero_ = false;
};

// Moves the distinct ones of hashes[0, count) to the front, bucket by bucket
// (ordered by their top bits, so setting their bits walks the filter's
// blocks in order), and returns how many there are.
size_t keep_distinct_hashes(uint64_t* hashes, size_t count, const std::vector<size_t>& counts,
                            uint32_t bits) {
  std::vector<size_t> starts(counts.size() + 1, 0);
  size_t largest = 0;
  for (size_t b = 0; b < counts.size(); ++b) {
    starts[b + 1] = starts[b] + counts[b];
    largest = counts[b] > largest ? counts[b] : largest;
  }
  // With one bucket the hashes are deduplicated where they are; with more,
  // they are grouped into a second array and deduplicated back into the
  // first. Both arrays are written whole before they are read, so neither is
  // zero-filled first.
  std::unique_ptr<uint64_t[]> grouped;
  if (bits != 0) {
    grouped.reset(new uint64_t[count]);
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < count; ++i) {
      const uint64_t hash = hashes[i];
      grouped[next[bucket_of_hash(hash, bits)]++] = hash;
    }
  }
  const uint64_t* bucketed = bits != 0 ? grouped.get() : hashes;
  BucketDeduper deduper(largest);
  size_t distinct = 0;
  for (size_t b = 0; b < counts.size(); ++b) {
    distinct +=
        deduper.add_bucket(bucketed + starts[b], bucketed + starts[b + 1], hashes + distinct);
  }
  return distinct;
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

namespace {

// The set of few distinct hashes: at most kFewHashes in twice as many slots.
constexpr uint32_t kFewHashes = 4096;
constexpr uint32_t kFewSlots = 2 * kFewHashes;

}  // namespace

bool BloomHashes::start(const BriselVector& vector) {
  if (vector.data_length == 0 || !type_is_string(vector.type) || vector.data == nullptr) {
    return false;
  }
  body_ = static_cast<const StringBody*>(vector.data);
  if (body_->payloads_elided) return false;
  count_ = vector.data_length;
  hashed_ = 0;
  reachable_ = true;
  bits_ = bucket_bits_for(count_);
  few_.reset(new uint64_t[kFewSlots]());
  few_count_ = 0;
  few_zero_ = false;
  hashes_.reset();
  stored_ = 0;
  counts_.assign(size_t{1} << bits_, 0);
  taken_ = false;
  taken_hashes_.clear();
  return true;
}

bool BloomHashes::keep_few(uint64_t hash) {
  if (hash == 0) {
    if (!few_zero_ && few_count_ == kFewHashes) return false;
    few_count_ += few_zero_ ? 0 : 1;
    few_zero_ = true;
    return true;
  }
  uint64_t* slots = few_.get();
  size_t slot = static_cast<size_t>(hash) & (kFewSlots - 1);
  while (slots[slot] != 0 && slots[slot] != hash) slot = (slot + 1) & (kFewSlots - 1);
  if (slots[slot] == hash) return true;
  if (few_count_ == kFewHashes) return false;
  slots[slot] = hash;
  ++few_count_;
  return true;
}

// The set's hashes become the first ones of the per-row array; the filter
// needs only the distinct hashes, so the rows they stood for need no more.
void BloomHashes::move_few_into_hashes() {
  hashes_.reset(new uint64_t[count_]);
  const uint64_t* slots = few_.get();
  for (uint32_t slot = 0; slot < kFewSlots; ++slot) {
    if (slots[slot] == 0) continue;
    hashes_[stored_++] = slots[slot];
    ++counts_[bucket_of_hash(slots[slot], bits_)];
  }
  if (few_zero_) {
    hashes_[stored_++] = 0;
    ++counts_[bucket_of_hash(0, bits_)];
  }
  few_.reset();
}

bool BloomHashes::hash_rows(uint32_t begin, uint32_t end) {
  const StringBody& body = *body_;
  const uint32_t bits = bits_;
  for (uint32_t i = begin; i < end; ++i) {
    const StringSlot& slot = body.slots[i];
    uint64_t hash = 0;
    if (slot.length <= kInlineStringBytes) {
      hash = inline_string_xxh64(slot);
    } else if (!bloom_hash_value(string_slot_bytes(body, slot), slot.length, &hash)) {
      return false;
    }
    if (few_ != nullptr) {
      if (keep_few(hash)) continue;
      move_few_into_hashes();
    }
    hashes_[stored_++] = hash;
    ++counts_[bucket_of_hash(hash, bits)];
  }
  return true;
}

// Counting each hash's bucket here, while the hash is at hand, spares
// distinct_hashes a pass.
void BloomHashes::hash_up_to(uint32_t end) {
  // A range hashed before is not hashed again: its bucket counts stand.
  if (!reachable_ || end <= hashed_) return;
  if (!hash_rows(hashed_, end)) {
    reachable_ = false;
    return;
  }
  hashed_ = end;
}

void BloomHashes::take_hashes(std::vector<uint64_t> hashes, bool reachable) {
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  taken_hashes_ = std::move(hashes);
  taken_ = true;
  reachable_ = reachable;
  hashed_ = count_;
  // The hashes gathered so far are not needed any more.
  few_.reset();
  hashes_.reset();
  stored_ = 0;
}

namespace {

// The filter of `distinct` distinct hashes. Setting a hash's bits is an or,
// so the order of the hashes does not change the filter.
void fill_filter(const uint64_t* hashes, size_t distinct, double rate, std::vector<uint8_t>* blob) {
  uint64_t blocks = bloom_block_count(distinct, rate);
  blob->assign(static_cast<size_t>(bloom_blob_bytes(blocks)), 0);
  store_u64(blob->data(), blocks);
  for (size_t i = 0; i < distinct; ++i) set_hash_bits(blob->data(), blocks, hashes[i]);
}

}  // namespace

bool BloomHashes::build(double rate, std::vector<uint8_t>* blob) {
  hash_up_to(count_);
  if (!reachable_) return false;
  if (taken_) {
    fill_filter(taken_hashes_.data(), taken_hashes_.size(), rate, blob);
    return true;
  }
  if (few_ != nullptr) {
    // Already distinct.
    std::vector<uint64_t> few;
    few.reserve(few_count_);
    for (uint32_t slot = 0; slot < kFewSlots; ++slot) {
      if (few_[slot] != 0) few.push_back(few_[slot]);
    }
    if (few_zero_) few.push_back(0);
    fill_filter(few.data(), few.size(), rate, blob);
    return true;
  }
  const size_t distinct = keep_distinct_hashes(hashes_.get(), stored_, counts_, bits_);
  fill_filter(hashes_.get(), distinct, rate, blob);
  return true;
}

bool bloom_build(const BriselVector& vector, double rate, std::vector<uint8_t>* blob) {
  BloomHashes hashes;
  return hashes.start(vector) && hashes.build(rate, blob);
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
