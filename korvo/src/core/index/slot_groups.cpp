// Growing the table of slot groups.
#include "core/index/slot_groups.h"

namespace korvo {

uint32_t SlotGroupTable::add(Key key, size_t at, uint32_t index) {
  const uint32_t group = static_cast<uint32_t>(first_.size());
  first_.push_back(index);
  keys_.push_back(key);
  entries_[at] = Entry{key, group + 1};
  // A quarter full at most, so that nearly every slot finds its group in
  // the first entry it probes.
  if (4 * first_.size() > entries_.size()) resize(2 * entries_.size());
  return group;
}

// Below the load limit after every insertion, so a probe always ends.
void SlotGroupTable::resize(size_t capacity) {
  entries_.assign(capacity, Entry{Key{0, 0}, 0});
  mask_ = capacity - 1;
  shift_ = 64 - static_cast<uint32_t>(__builtin_ctzll(capacity));
  for (size_t g = 0; g < keys_.size(); ++g) {
    size_t at = home_of(keys_[g], shift_);
    while (entries_[at].group_plus_one != 0) at = (at + 1) & mask_;
    entries_[at] = Entry{keys_[g], static_cast<uint32_t>(g + 1)};
  }
}

}  // namespace korvo
