// Groups of a string column's stored values that hold one value.
//
// A short string (12 bytes or fewer) lives wholly in its slot, and two short
// values are equal exactly when their slots are identical, so short values
// are grouped by their 16 slot bytes: the home of a key is a multiply of its
// two words, far cheaper than hashing the string. A long string's slot holds
// its own arena offset, so equal long strings seldom share a slot; they are
// grouped by their length, prefix and bytes, each hashed once and compared
// with a copy of its group's bytes that the table keeps back to back, where
// the first of the group's values in the column's arena would be a cache
// miss of its own. A value hashed
// once per group then serves every value of the group, and sorting the
// groups' values sorts the column.
//
// Both tables mix the process hash seed into their homes, and a probe that
// runs past a bound stops the grouping (kCrowded): values crafted to share a
// home cannot make the grouping quadratic; the caller falls back to a sort.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {

class StringGroupTable {
 public:
  // Returned by group_of when a probe ran past its bound.
  static constexpr uint32_t kCrowded = UINT32_MAX;

  // Groups the values of `body`, whose long strings lie inside its arena.
  explicit StringGroupTable(const StringBody& body);

  // The group of stored value `index`; a value not seen before opens a new
  // group whose first value is `index`. kCrowded once a probe ran too far;
  // the table is then of no further use.
  uint32_t group_of(uint32_t index) {
    const StringSlot& slot = body_.slots[index];
    if (slot.length > kInlineStringBytes) return long_group_of(slot, index);
    Key key;
    std::memcpy(&key, &slot, sizeof key);
    size_t at = short_home(key);
    for (uint32_t probes = 0; probes < kMaxProbes; ++probes) {
      const ShortEntry& entry = short_[at];
      if (entry.group_plus_one == 0) return add_short(key, at, index);
      if (entry.key.low == key.low && entry.key.high == key.high) return entry.group_plus_one - 1;
      at = (at + 1) & short_mask_;
    }
    return kCrowded;
  }

  // Starts loading the entry that group_of(index) will probe first, so that
  // a caller going through the values can ask for one kEntryAhead values
  // ahead and find it in the cache: the table of a column of many distinct
  // values is far larger than the cache, and each probe would otherwise wait
  // for memory. A long string is hashed here, once, for its group_of.
  void prefetch_entry(uint32_t index) {
    const StringSlot& slot = body_.slots[index];
    if (slot.length > kInlineStringBytes) {
      AheadHash& ahead = ahead_[index % kAheadHashes];
      ahead.index = index;
      ahead.hash = long_hash(slot);
      __builtin_prefetch(&long_[static_cast<size_t>(ahead.hash) & long_mask_]);
      return;
    }
    Key key;
    std::memcpy(&key, &slot, sizeof key);
    __builtin_prefetch(&short_[short_home(key)]);
  }
  // For a value whose entry prefetch_entry loaded, kGroupAhead values
  // ahead: the group in its first entry (kNoGroup when there is none), so
  // that the caller can load what it keeps per group, and for a long string
  // the start of loading the group's bytes, which group_of compares with
  // the string's. The group is only likely the value's: group_of decides.
  static constexpr uint32_t kNoGroup = UINT32_MAX;
  uint32_t prefetch_group(uint32_t index) const {
    const StringSlot& slot = body_.slots[index];
    if (slot.length <= kInlineStringBytes) {
      Key key;
      std::memcpy(&key, &slot, sizeof key);
      return short_[short_home(key)].group_plus_one - 1;
    }
    const AheadHash& ahead = ahead_[index % kAheadHashes];
    if (ahead.index != index) return kNoGroup;
    const LongEntry& entry = long_[static_cast<size_t>(ahead.hash) & long_mask_];
    if (entry.group_plus_one == 0) return kNoGroup;
    // The bytes may straddle two cache lines.
    const uint8_t* bytes = long_bytes_.data() + entry.bytes_at;
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + slot.length - 1);
    return entry.group_plus_one - 1;
  }
  static constexpr uint32_t kEntryAhead = 32;
  static constexpr uint32_t kGroupAhead = 16;

  uint32_t size() const { return static_cast<uint32_t>(first_.size()); }
  // The first stored value of group g: the one that opened it.
  uint32_t first_value(uint32_t g) const { return first_[g]; }
  // The bytes of the long strings of the groups, back to back, and where
  // long group g's lie among them.
  const std::vector<uint8_t>& long_bytes() const { return long_bytes_; }
  uint32_t long_bytes_offset(uint32_t g) const { return bytes_offset_[g]; }

 private:
  // Far beyond any probe that a table at most a quarter full sees by chance.
  static constexpr uint32_t kMaxProbes = 64;
  static constexpr size_t kSparseEntries = size_t{1} << 16;

  struct Key {
    uint64_t low;
    uint64_t high;
  };
  struct ShortEntry {
    Key key;
    uint32_t group_plus_one;  // 0: empty
  };
  struct AheadHash {
    uint32_t index = UINT32_MAX;
    uint64_t hash = 0;
  };
  struct LongEntry {
    uint64_t hash;
    uint64_t head;            // the slot's length and prefix
    uint32_t bytes_at;        // where the group's bytes lie in long_bytes_
    uint32_t group_plus_one;  // 0: empty
  };
  // Room for the hashes of every long string between the one being grouped
  // and the one whose entry is loaded ahead.
  static constexpr uint32_t kAheadHashes = 2 * kEntryAhead;

  size_t short_home(Key key) const {
    uint64_t mixed = (key.low ^ seed_) * 0x9E3779B97F4A7C15ull ^ key.high * 0xC2B2AE3D27D4EB4Full;
    mixed ^= mixed >> 29;
    return static_cast<size_t>((mixed * 0x165667B19E3779F9ull) >> short_shift_);
  }

  uint64_t long_hash(const StringSlot& slot) const;
  uint32_t long_group_of(const StringSlot& slot, uint32_t index);
  bool same_long_value(const uint8_t* bytes, uint32_t length, const LongEntry& entry) const;
  uint32_t add_short(Key key, size_t at, uint32_t index);
  uint32_t open_group(uint32_t index);
  void resize_short(size_t capacity);
  void resize_long(size_t capacity);

  const StringBody& body_;
  uint64_t seed_;
  std::vector<ShortEntry> short_;       // a power of two, at most half full
  std::vector<LongEntry> long_;         // a power of two, at most half full
  std::vector<uint32_t> first_;         // per group
  std::vector<uint32_t> bytes_offset_;  // per group; long groups' bytes in long_bytes_
  std::vector<uint8_t> long_bytes_;
  std::vector<uint32_t> short_groups_;  // groups of short values, for growing
  std::vector<uint64_t> long_hashes_;   // per group of long values, for growing
  std::vector<uint64_t> long_heads_;
  std::vector<uint32_t> long_groups_;
  size_t short_mask_ = 0;
  uint32_t short_shift_ = 0;
  size_t long_mask_ = 0;
  AheadHash ahead_[kAheadHashes];
};

}  // namespace korvo
