// Building and probing split-block bloom filters.
#include "core/index/bloom_filter.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/error_status.h"
#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/index/bloom_bits_kernels.h"
#include "core/index/bloom_blocks.h"
#include "core/index/bloom_hashes.h"
#include "core/index/branch_free.h"
#include "core/index/hash_sort.h"
#include "core/index/short_string_hashes.h"
#include "core/index/string_ordinal.h"
#include "core/vector/memory.h"
#include "korvo/format.h"

namespace korvo {

namespace {

struct SizingRow {
  double rate;
  double bits_per_value;
};

// Ascending rates; between two rows the bits follow the logarithm of the rate.
constexpr SizingRow kSizing[] = {
    {0.001, 17.4}, {0.005, 12.9}, {0.01, 10.7}, {0.02, 9.0}, {0.05, 7.3}, {0.1, 6.1}, {0.25, 4.5},
};
constexpr size_t kSizingRows = sizeof kSizing / sizeof kSizing[0];

void set_all_hash_bits(uint8_t* blob, uint64_t blocks, const uint64_t* hashes, size_t count) {
  bloom_bits_kernels().set_bits(blob + kBloomHeaderBytes, blocks, hashes, count);
}

bool hash_bits_set(const uint8_t* blob, uint64_t blocks, uint64_t hash) {
  const uint8_t* first_block = blob + kBloomHeaderBytes;
  const uint64_t block = bloom_block_of(hash, blocks);
  for (uint32_t word = 0; word < kBloomWordsPerBlock; ++word) {
    const uint32_t bits = load_u32(first_block + bloom_word_offset(block, word));
    if ((bits & (1u << bloom_bit_of(hash, word))) == 0) return false;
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

// Open addressing over the low bits, with 0 for an empty slot; the hash 0
// itself is tracked apart. Emptied after each bucket by clearing only the
// slots that the bucket filled.
class BucketDeduper {
 public:
  explicit BucketDeduper(size_t largest_bucket) {
    size_t capacity = 16;
    while (capacity < 2 * largest_bucket) capacity <<= 1;
    table_.assign(capacity, 0);
    filled_.resize(largest_bucket);
  }

  // The number of distinct hashes among [first, last) not seen in an
  // earlier bucket (buckets hold disjoint hashes, bar the tracked zero).
  size_t count_bucket(const uint64_t* first, const uint64_t* last) {
    uint64_t* table = table_.data();
    const size_t mask = table_.size() - 1;
    uint32_t* filled = filled_.data();
    size_t filled_count = 0;
    size_t zeros = 0;
    for (const uint64_t* at = first; at != last; ++at) {
      const uint64_t hash = *at;
      if (hash == 0) {
        zeros += seen_zero_ ? 0 : 1;
        seen_zero_ = true;
        continue;
      }
      size_t slot = static_cast<size_t>(hash) & mask;
      while (table[slot] != 0 && table[slot] != hash) slot = (slot + 1) & mask;
      if (table[slot] == hash) continue;
      table[slot] = hash;
      filled[filled_count++] = static_cast<uint32_t>(slot);
    }
    for (size_t i = 0; i < filled_count; ++i) table[filled[i]] = 0;
    return filled_count + zeros;
  }

 private:
  std::vector<uint64_t> table_;
  std::vector<uint32_t> filled_;
  bool seen_zero_ = false;
};

// The hashes of one column grouped by their top bits (in place when there is
// one bucket), and how many distinct ones they hold.
struct GroupedHashes {
  struct FreeBlock {
    void operator()(uint64_t* block) const { std::free(block); }
  };
  std::unique_ptr<uint64_t, FreeBlock> storage;  // empty with one bucket
  const uint64_t* hashes = nullptr;
  std::vector<size_t> starts;  // of each bucket's hashes, then the end
  size_t distinct = 0;
};

constexpr size_t kLineHashes = 8;  // hashes per 64-byte cache line

// A bucket's hashes being gathered into a whole cache line of the grouped
// array, which is then written past the cache: the grouped array is far
// larger than the cache, and a line written with ordinary stores is first
// read from memory.
struct alignas(64) PendingLine {
  uint64_t hashes[kLineHashes];
};

void write_line_past_cache(uint64_t* to, const PendingLine& line) {
#if defined(__SSE2__)
  const __m128i* from = reinterpret_cast<const __m128i*>(line.hashes);
  __m128i* at = reinterpret_cast<__m128i*>(to);
  for (int part = 0; part < 4; ++part) _mm_stream_si128(at + part, _mm_load_si128(from + part));
#else
  std::memcpy(to, line.hashes, sizeof line.hashes);
#endif
}

// Groups hashes[0, count) bucket by bucket (ordered by their top bits, so
// setting their bits walks the filter's blocks in order; each bucket starts
// on a cache line of its own) and counts the distinct ones. The repeats stay:
// setting a hash's bits twice sets the same bits, so only the filter's size
// needs the distinct count.
void group_and_count_hashes(const uint64_t* hashes, size_t count, const std::vector<size_t>& counts,
                            uint32_t bits, GroupedHashes* out) {
  const size_t buckets = counts.size();
  std::vector<size_t>& starts = out->starts;
  starts.assign(buckets + 1, 0);
  size_t largest = 0;
  const size_t line_spread = bits == 0 ? 1 : kLineHashes;
  for (size_t b = 0; b < buckets; ++b) {
    const size_t end = starts[b] + counts[b];
    starts[b + 1] = (end + line_spread - 1) / line_spread * line_spread;
    largest = counts[b] > largest ? counts[b] : largest;
  }
  out->hashes = hashes;
  if (bits != 0) {
    // Written whole (bar the gaps after each bucket, never read) before it
    // is read, so it is not zero-filled first.
    const size_t bytes = starts[buckets] * sizeof(uint64_t);
    uint64_t* grouped = static_cast<uint64_t*>(std::aligned_alloc(64, bytes));
    if (grouped == nullptr) throw std::bad_alloc();
    out->storage.reset(grouped);
    memory::advise_written(grouped, bytes, 0, bytes, memory::Writing::kWhole);
    std::unique_ptr<PendingLine[]> lines(new PendingLine[buckets]);
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    size_t* cursor = next.data();
    const uint32_t shift = 64 - bits;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t hash = hashes[i];
      const size_t bucket = static_cast<size_t>(hash >> shift);
      const size_t at = cursor[bucket]++;
      lines[bucket].hashes[at % kLineHashes] = hash;
      if (at % kLineHashes == kLineHashes - 1) {
        write_line_past_cache(grouped + (at - (kLineHashes - 1)), lines[bucket]);
      }
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
    for (size_t b = 0; b < buckets; ++b) {
      const size_t line_start = cursor[b] - cursor[b] % kLineHashes;
      std::memcpy(grouped + line_start, lines[b].hashes,
                  (cursor[b] - line_start) * sizeof(uint64_t));
    }
    out->hashes = grouped;
  }
  BucketDeduper deduper(largest);
  size_t distinct = 0;
  for (size_t b = 0; b < buckets; ++b) {
    distinct += deduper.count_bucket(out->hashes + starts[b], out->hashes + starts[b] + counts[b]);
  }
  out->distinct = distinct;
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

bool BloomHashes::start(const BriselVector& vector, bool rows_are_values) {
  if (vector.data_length == 0 || !type_is_string(vector.type) || vector.data == nullptr) {
    return false;
  }
  body_ = static_cast<const StringBody*>(vector.data);
  if (body_->payloads_elided) return false;
  count_ = vector.data_length;
  hashed_ = 0;
  reachable_ = true;
  bits_ = bucket_bits_for(count_);
  hashes_.reset(new uint64_t[count_]);
  // Written whole, then read by the filter's build: a large column's hashes
  // would otherwise fault once per page.
  memory::advise_written(hashes_.get(), size_t{count_} * sizeof(uint64_t), 0,
                         size_t{count_} * sizeof(uint64_t), memory::Writing::kWhole);
  counts_.assign(size_t{1} << bits_, 0);
  taken_ = false;
  taken_hashes_.clear();
  ranges_ = rows_are_values && vector.length <= vector.data_length;
  if (ranges_) {
    rows_ = vector.length;
    validity_ = vector.validity;
    const size_t chunks = (size_t{rows_} + kZoneMapChunkRows - 1) / kZoneMapChunkRows;
    chunk_min_.assign(chunks, INT64_MAX);
    chunk_max_.assign(chunks, INT64_MIN);
  }
  return true;
}

namespace {

// The smallest and largest ordinal of the valid rows of [first, stop) into
// *min and *max (which hold the range so far); every row is valid without a
// bitmap. A null row's ordinal is replaced through a mask of its validity
// bit, not by a select on the bit, which the compiler may turn into a branch
// that scattered nulls mispredict.
template <bool kHasValidity>
void take_range(const StringBody& body, const uint8_t* validity, uint32_t first, uint32_t stop,
                int64_t* min, int64_t* max) {
  int64_t low = *min;
  int64_t high = *max;
  for (uint32_t row = first; row < stop; ++row) {
    const uint64_t ordinal = static_cast<uint64_t>(string_ordinal(body, body.slots[row]));
    const bool valid = !kHasValidity || ((validity[row / 8] >> (row % 8)) & 1) != 0;
    const int64_t as_low = static_cast<int64_t>(keep_if(valid, ordinal, uint64_t{INT64_MAX}));
    const int64_t as_high =
        static_cast<int64_t>(keep_if(valid, ordinal, static_cast<uint64_t>(INT64_MIN)));
    low = as_low < low ? as_low : low;
    high = as_high > high ? as_high : high;
  }
  *min = low;
  *max = high;
}

}  // namespace

// The values were just hashed, so their slots and long strings are in the
// cache: their ordinals cost no second trip to memory.
void BloomHashes::take_ranges(uint32_t first, uint32_t end) {
  end = end < rows_ ? end : rows_;
  while (first < end) {
    const uint64_t chunk = first / kZoneMapChunkRows;
    const uint64_t chunk_stop = (chunk + 1) * kZoneMapChunkRows;
    const uint32_t stop = chunk_stop < end ? static_cast<uint32_t>(chunk_stop) : end;
    if (validity_ == nullptr) {
      take_range<false>(*body_, nullptr, first, stop, &chunk_min_[chunk], &chunk_max_[chunk]);
    } else {
      take_range<true>(*body_, validity_, first, stop, &chunk_min_[chunk], &chunk_max_[chunk]);
    }
    first = stop;
  }
}

bool BloomHashes::chunk_range(uint64_t chunk, int64_t* min, int64_t* max) const {
  if (!ranges_ || !reachable_ || chunk >= chunk_min_.size()) return false;
  const uint64_t chunk_stop = (chunk + 1) * kZoneMapChunkRows;
  const uint32_t stop = chunk_stop < rows_ ? static_cast<uint32_t>(chunk_stop) : rows_;
  if (hashed_ < stop) return false;
  *min = chunk_min_[chunk];
  *max = chunk_max_[chunk];
  return true;
}

// Counting each hash's bucket here, while the hash is at hand, spares
// distinct_hashes a pass.
void BloomHashes::hash_up_to(uint32_t end) { hash_up_to(end, nullptr); }

bool BloomHashes::hash_up_to(uint32_t end, uint64_t* value_hashes) {
  // A range hashed before is not hashed again: its bucket counts stand.
  if (!reachable_) return false;
  if (end <= hashed_) return true;
  uint64_t* hashes = hashes_.get() + hashed_;
  if (!hash_string_values(*body_, hashed_, end, hashes, value_hashes)) {
    reachable_ = false;
    return false;
  }
  if (ranges_) take_ranges(hashed_, end);
  const size_t count = end - hashed_;
  size_t* counts = counts_.data();
  if (bits_ == 0) {
    counts[0] += count;
  } else {
    const uint32_t shift = 64 - bits_;
    for (size_t i = 0; i < count; ++i) ++counts[hashes[i] >> shift];
  }
  hashed_ = end;
  return true;
}

void BloomHashes::take_hashes(std::vector<uint64_t> hashes, bool reachable) {
  sort_unique_hashes(&hashes);
  taken_hashes_ = std::move(hashes);
  taken_ = true;
  reachable_ = reachable;
  hashed_ = count_;
  // The per-value hashes and the chunk ranges taken with them so far are not
  // needed any more, and no range covers the values that were not hashed.
  hashes_.reset();
  ranges_ = false;
}

bool BloomHashes::build(double rate, std::vector<uint8_t>* blob) {
  hash_up_to(count_);
  if (!reachable_) return false;
  if (taken_) {
    // Already distinct; setting a hash's bits is an or, so their order is no
    // part of the filter.
    const uint64_t blocks = bloom_block_count(taken_hashes_.size(), rate);
    blob->assign(static_cast<size_t>(bloom_blob_bytes(blocks)), 0);
    store_u64(blob->data(), blocks);
    set_all_hash_bits(blob->data(), blocks, taken_hashes_.data(), taken_hashes_.size());
    return true;
  }
  GroupedHashes grouped;
  group_and_count_hashes(hashes_.get(), count_, counts_, bits_, &grouped);
  uint64_t blocks = bloom_block_count(grouped.distinct, rate);
  blob->assign(static_cast<size_t>(bloom_blob_bytes(blocks)), 0);
  store_u64(blob->data(), blocks);
  for (size_t b = 0; b < counts_.size(); ++b) {
    set_all_hash_bits(blob->data(), blocks, grouped.hashes + grouped.starts[b], counts_[b]);
  }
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
    return reader_error(Malformed, "bloom_may_contain: null output");
  }
  if (bloom.empty()) {
    *result = true;
    return Status();
  }
  return bloom_probe(bloom.data(), bloom.size(), value, value_length, result);
}

}  // namespace korvo
