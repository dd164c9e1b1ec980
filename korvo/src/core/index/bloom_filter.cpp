// Building and probing split-block bloom filters.
#include "core/index/bloom_filter.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cmath>

#include "core/format/little_endian.h"
#include "core/format/string_slots.h"
#include "core/index/pendrel_set.h"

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

uint64_t initial_set_capacity(uint32_t data_length) {
  return data_length <= 16 ? 16 : data_length;  // PendrelSet rounds up to a power of two
}

// Below this many values the set fits in the cache and the hashes go into it
// in value order.
constexpr uint32_t kPartitionedInsertValues = 1u << 16;
constexpr uint32_t kPartitionBits = 8;

// The hash of every stored value in value order. False when a value's bytes
// are unreachable (a long string of a body without an arena).
bool value_hashes(const BriselVector& vector, std::vector<uint64_t>* hashes) {
  const StringBody& body = *static_cast<const StringBody*>(vector.data);
  hashes->resize(vector.data_length);
  for (uint32_t i = 0; i < vector.data_length; ++i) {
    const StringSlot& slot = body.slots[i];
    if (!bloom_hash_value(string_slot_bytes(body, slot), slot.length, &(*hashes)[i])) return false;
  }
  return true;
}

// `hashes` reordered so that hashes whose home slots lie in the same region
// of a set of `capacity` slots come together: region by region, each in its
// original order. A large set is far bigger than the caches, and inserting in
// this order makes each region's probes hit memory that is already loaded.
std::vector<uint64_t> grouped_by_home_region(const std::vector<uint64_t>& hashes,
                                             uint64_t capacity) {
  const uint32_t capacity_bits = static_cast<uint32_t>(__builtin_ctzll(capacity));
  const uint32_t shift = capacity_bits - kPartitionBits;
  const uint64_t home_mask = capacity - 1;
  std::vector<size_t> starts((size_t{1} << kPartitionBits) + 1, 0);
  for (uint64_t h : hashes) ++starts[((h & home_mask) >> shift) + 1];
  for (size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  std::vector<uint64_t> grouped(hashes.size());
  for (uint64_t h : hashes) grouped[starts[(h & home_mask) >> shift]++] = h;
  return grouped;
}

// The distinct hashes of every stored value, used by rows or not, in no
// particular order. The set of them does not depend on the order in which
// they are inserted, so a large column inserts them grouped by home region.
bool distinct_value_hashes(const BriselVector& vector, std::vector<uint64_t>* hashes) {
  if (!value_hashes(vector, hashes)) return false;
  PendrelSet seen(initial_set_capacity(vector.data_length));
  std::vector<uint64_t> order;
  if (vector.data_length >= kPartitionedInsertValues)
    order = grouped_by_home_region(*hashes, seen.capacity());
  const std::vector<uint64_t>& inserted = order.empty() ? *hashes : order;
  // Distinct hashes are compacted to the front of `hashes`: the write index
  // never passes the read index, and with `order` in use `hashes` is no
  // longer read.
  size_t distinct = 0;
  for (uint64_t h : inserted) {
    if (seen.insert(h)) (*hashes)[distinct++] = h;
  }
  hashes->resize(distinct);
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
