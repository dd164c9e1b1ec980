// Growing the tables of string groups, and the groups of long strings.
#define XXH_INLINE_ALL
#include "core/index/slot_groups.h"

#include <xxhash.h>

#include "core/format/string_slots.h"
#include "core/keyed_hash.h"

namespace korvo {

StringGroupTable::StringGroupTable(const StringBody& body)
    : body_(body), seed_(process_hash_seed()) {
  resize_short(64);
  resize_long(16);
}

uint32_t StringGroupTable::open_group(uint32_t index) {
  const uint32_t group = static_cast<uint32_t>(first_.size());
  first_.push_back(index);
  bytes_offset_.push_back(0);
  return group;
}

uint32_t StringGroupTable::add_short(Key key, size_t at, uint32_t index) {
  const uint32_t group = open_group(index);
  short_groups_.push_back(group);
  short_[at] = ShortEntry{key, group + 1};
  // A quarter full at most while the table fits the cache, so that nearly
  // every slot finds its group in the first entry it probes; half full
  // beyond, where each probe is a cache miss and a sparser table only
  // spreads them over more memory.
  const size_t limit = short_.size() <= kSparseEntries ? short_.size() / 4 : short_.size() / 2;
  if (short_groups_.size() > limit) resize_short(2 * short_.size());
  return group;
}

// Equal long strings have the same length, the same prefix in their slots
// (the entry's head) and the same bytes, wherever in the arena those lie.
namespace {

uint64_t load_word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether `length` bytes, at least 8, agree: word by word, the last word
// overlapping the one before, with no call and no dispatch on the length.
bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint64_t differ = load_word(a + length - 8) ^ load_word(b + length - 8);
  for (uint32_t i = 0; i + 8 < length; i += 8) differ |= load_word(a + i) ^ load_word(b + i);
  return differ == 0;
}

}  // namespace

bool StringGroupTable::same_long_value(const uint8_t* bytes, uint32_t length,
                                       const LongEntry& entry) const {
  return same_bytes(bytes, long_bytes_.data() + entry.bytes_at, length);
}

uint64_t StringGroupTable::long_hash(const StringSlot& slot) const {
  return XXH3_64bits_withSeed(string_slot_bytes(body_, slot), slot.length, seed_);
}

uint32_t StringGroupTable::long_group_of(const StringSlot& slot, uint32_t index) {
  const uint8_t* bytes = string_slot_bytes(body_, slot);
  const AheadHash& ahead = ahead_[index % kAheadHashes];
  const uint64_t hash = ahead.index == index ? ahead.hash : long_hash(slot);
  uint64_t head;
  std::memcpy(&head, &slot, sizeof head);
  size_t at = static_cast<size_t>(hash) & long_mask_;
  for (uint32_t probes = 0; probes < kMaxProbes; ++probes) {
    const LongEntry& entry = long_[at];
    if (entry.group_plus_one == 0) {
      // The copies are addressed with 32 bits; a column whose distinct long
      // strings need more is sorted instead.
      if (long_bytes_.size() + slot.length > UINT32_MAX) return kCrowded;
      const uint32_t group = open_group(index);
      const uint32_t bytes_at = static_cast<uint32_t>(long_bytes_.size());
      bytes_offset_[group] = bytes_at;
      long_bytes_.insert(long_bytes_.end(), bytes, bytes + slot.length);
      long_groups_.push_back(group);
      long_hashes_.push_back(hash);
      long_heads_.push_back(head);
      long_[at] = LongEntry{hash, head, bytes_at, group + 1};
      if (2 * long_groups_.size() > long_.size()) resize_long(2 * long_.size());
      return group;
    }
    if (entry.hash == hash && entry.head == head && same_long_value(bytes, slot.length, entry)) {
      return entry.group_plus_one - 1;
    }
    at = (at + 1) & long_mask_;
  }
  return kCrowded;
}

// Below the load limit after every insertion, so a probe always ends.
void StringGroupTable::resize_short(size_t capacity) {
  short_.assign(capacity, ShortEntry{Key{0, 0}, 0});
  short_mask_ = capacity - 1;
  short_shift_ = 64 - static_cast<uint32_t>(__builtin_ctzll(capacity));
  for (uint32_t group : short_groups_) {
    Key key;
    std::memcpy(&key, &body_.slots[first_[group]], sizeof key);
    size_t at = short_home(key);
    while (short_[at].group_plus_one != 0) at = (at + 1) & short_mask_;
    short_[at] = ShortEntry{key, group + 1};
  }
}

void StringGroupTable::resize_long(size_t capacity) {
  long_.assign(capacity, LongEntry{0, 0, 0, 0});
  long_mask_ = capacity - 1;
  for (size_t i = 0; i < long_groups_.size(); ++i) {
    size_t at = static_cast<size_t>(long_hashes_[i]) & long_mask_;
    while (long_[at].group_plus_one != 0) at = (at + 1) & long_mask_;
    const uint32_t group = long_groups_[i];
    long_[at] = LongEntry{long_hashes_[i], long_heads_[i], bytes_offset_[group], group + 1};
  }
}

}  // namespace korvo
