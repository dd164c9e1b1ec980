// Groups of a string column's stored values with identical slot bytes.
//
// Identical slots hold identical strings: a short string's bytes are in its
// slot, and a long one's slot holds its length and arena offset. So a value
// hashed once serves every slot of its group, and a column whose stored
// strings repeat (one stored value per row, few distinct among them) is
// hashed once per group instead of once per row. Equal strings in unequal
// slots (other padding, or their own copies in the arena) fall into groups
// of their own, which costs only a repeated hash.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {

// An open-addressing table from the 16 bytes of a slot to its group 0, 1,
// ... in first-seen order. Nothing is allocated per group but its entry, the
// key is the slot itself, and the home of a key is a multiply of its two
// words, far cheaper than hashing the string.
class SlotGroupTable {
 public:
  SlotGroupTable() { resize(64); }

  // The group of `slot`, which is stored value `index`; a slot not seen
  // before opens a new group whose first value is `index`.
  uint32_t group_of(const StringSlot& slot, uint32_t index) {
    Key key;
    std::memcpy(&key, &slot, sizeof key);
    size_t at = home_of(key, shift_);
    for (;;) {
      const Entry& entry = entries_[at];
      if (entry.group_plus_one == 0) return add(key, at, index);
      if (entry.key.low == key.low && entry.key.high == key.high) return entry.group_plus_one - 1;
      at = (at + 1) & mask_;
    }
  }

  uint32_t size() const { return static_cast<uint32_t>(first_.size()); }
  // The first stored value of group g: the one that opened it.
  uint32_t first_value(uint32_t g) const { return first_[g]; }

 private:
  struct Key {
    uint64_t low;
    uint64_t high;
  };
  struct Entry {
    Key key;
    uint32_t group_plus_one;  // 0: empty
  };

  static size_t home_of(Key key, uint32_t shift) {
    uint64_t mixed = key.low * 0x9E3779B97F4A7C15ull ^ key.high * 0xC2B2AE3D27D4EB4Full;
    mixed ^= mixed >> 29;
    return static_cast<size_t>((mixed * 0x165667B19E3779F9ull) >> shift);
  }

  uint32_t add(Key key, size_t at, uint32_t index);
  void resize(size_t capacity);

  std::vector<Entry> entries_;  // a power of two, at most a quarter full
  std::vector<Key> keys_;       // per group, for growing
  std::vector<uint32_t> first_;
  size_t mask_ = 0;
  uint32_t shift_ = 0;
};

}  // namespace korvo
