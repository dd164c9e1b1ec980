// Hashing of stored values and the hash set of data indices keyed by value.
// Inlined, so hashing a short fixed-width item costs no library call.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#include "core/format/string_slots.h"
#include "core/index/short_string_hashes.h"
#include "core/index/value_compare.h"
#include "core/keyed_hash.h"

namespace korvo {

namespace {

// Far beyond any probe that a table at most 70 % full sees by chance.
constexpr size_t kMaxProbes = 128;

// Buckets for `count` entries at a load of at most 70 %.
size_t buckets_for(size_t count) {
  size_t buckets = 16;
  while (buckets * 7 < count * 10) buckets <<= 1;
  return buckets;
}

}  // namespace

uint64_t value_hash(const ValueView& view, uint32_t d) {
  if (view.is_string) {
    const StringSlot& slot = view.strings->slots[d];
    if (slot.length <= kInlineStringBytes) return short_string_xxh3(slot);
    return XXH3_64bits(string_slot_bytes(*view.strings, slot), slot.length);
  }
  return XXH3_64bits(view.values + size_t{d} * view.item_width, view.item_width);
}

ValueIndexSet::ValueIndexSet(const ValueView& view, size_t bucket_hint)
    : view_(view), seed_(process_hash_seed()) {
  rehash(buckets_for(bucket_hint));
}

size_t ValueIndexSet::home_of(uint64_t hash, size_t mask) const {
  return static_cast<size_t>(seeded_mix(hash, seed_)) & mask;
}

size_t ValueIndexSet::bucket_of(uint64_t hash, uint32_t d) const {
  size_t mask = buckets_.size() - 1;
  size_t at = home_of(hash, mask);
  size_t probes = 0;
  while (buckets_[at].index != kEmpty) {
    const Bucket& bucket = buckets_[at];
    if (bucket.hash == hash && values_equal(view_, bucket.index, d)) return at;
    at = (at + 1) & mask;
    if (++probes == kMaxProbes) crowded_ = true;
  }
  return at;
}

void ValueIndexSet::rehash(size_t bucket_count) {
  std::vector<Bucket> old = std::move(buckets_);
  buckets_.assign(bucket_count, Bucket{});
  size_t mask = bucket_count - 1;
  for (const Bucket& bucket : old) {
    if (bucket.index == kEmpty) continue;
    size_t at = home_of(bucket.hash, mask);
    while (buckets_[at].index != kEmpty) at = (at + 1) & mask;
    buckets_[at] = bucket;
  }
}

void ValueIndexSet::reserve(size_t count) {
  size_t wanted = buckets_for(count);
  if (wanted > buckets_.size()) rehash(wanted);
}

std::pair<uint32_t, bool> ValueIndexSet::insert(uint32_t d) {
  uint64_t hash = value_hash(view_, d);
  size_t at = bucket_of(hash, d);
  if (buckets_[at].index != kEmpty) return {buckets_[at].index, false};
  buckets_[at] = Bucket{hash, d};
  entries_.push_back(d);
  if (buckets_.size() * 7 < entries_.size() * 10) rehash(buckets_.size() * 2);
  return {d, true};
}

const uint32_t* ValueIndexSet::find(uint32_t d) const {
  size_t at = bucket_of(value_hash(view_, d), d);
  return buckets_[at].index == kEmpty ? nullptr : &buckets_[at].index;
}

}  // namespace korvo
