// The hash set behind bloom-filter building.
#include "core/index/pendrel_set.h"

#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvo {

namespace {

// Starts at 16 and doubles, so the result is a power of two, at least n and at least 16 (n = 100
// gives 128); the probe mask capacity - 1 relies on this.
uint64_t power_of_two_at_least(uint64_t n) {
  uint64_t capacity = 16;
  while (capacity < n) capacity <<= 1;
  return capacity;
}

[[noreturn]] void probe_exhausted() {
  throw std::runtime_error("PendrelSet probe exhausted table capacity");
}

}  // namespace

PendrelSet::PendrelSet(uint64_t capacity) { reset(power_of_two_at_least(capacity)); }

void PendrelSet::reset(uint64_t capacity) {
  capacity_ = capacity;
  // The kGroupWidth - 1 extra control bytes let a 16-byte group read at the last slot stay in
  // bounds; they start empty like the rest.
  control_.assign(capacity + kGroupWidth - 1, kEmpty);
  slots_.assign(capacity, 0);
  size_ = 0;
  // The set grows once size reaches this limit: 16 slots give 12.
  growth_limit_ = static_cast<uint64_t>(static_cast<double>(capacity) * 0.8);
}

// The first 15 control bytes are repeated past the end, so a 16-byte group
// read at any slot is one plain read that wraps around the table.
void PendrelSet::set_control(uint64_t slot, uint8_t tag) {
  control_[slot] = tag;
  if (slot < kGroupWidth - 1) control_[capacity_ + slot] = tag;
}

uint32_t PendrelSet::match_mask(uint64_t group_start, uint8_t tag) const {
  const uint8_t* group = control_.data() + group_start;
#if defined(__SSE2__)
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(tag)))));
#else
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kGroupWidth; ++i) mask |= uint32_t{group[i] == tag} << i;
  return mask;
#endif
}

uint32_t PendrelSet::empty_mask(uint64_t group_start) const {
  return match_mask(group_start, kEmpty);
}

void PendrelSet::grow() {
  std::vector<uint8_t> old_control = std::move(control_);
  std::vector<uint64_t> old_slots = std::move(slots_);
  uint64_t old_capacity = capacity_;
  reset(power_of_two_at_least(old_capacity * 2));
  uint64_t mask = capacity_ - 1;
  for (uint64_t i = 0; i < old_capacity; ++i) {
    if (old_control[i] == kEmpty) continue;
    uint64_t h = old_slots[i];
    uint64_t slot = h & mask;
    while (control_[slot] != kEmpty) slot = (slot + 1) & mask;
    set_control(slot, static_cast<uint8_t>(h >> 57));
    slots_[slot] = h;
    ++size_;
  }
}

bool PendrelSet::insert(uint64_t h) {
  if (size_ >= growth_limit_) grow();
  uint64_t mask = capacity_ - 1;
  uint64_t home = h & mask;
  // Low bits pick the home slot; the tag is at most 127, so it never equals kEmpty (0x80).
  uint8_t tag = static_cast<uint8_t>(h >> 57);
  for (uint64_t distance = 0; distance < capacity_; distance += kGroupWidth) {
    uint64_t group_start = (home + distance) & mask;
    uint32_t empties = empty_mask(group_start);
    // Marks the slots before the group's first empty slot, or all 16 when there is none; empties
    // 0b0100 gives 0b0011. A match past an empty slot cannot hold h, because insertion stops at
    // the first empty slot.
    uint32_t before_empty = empties == 0 ? 0xFFFFu : (empties & (0u - empties)) - 1;
    for (uint32_t matches = match_mask(group_start, tag) & before_empty; matches != 0;
         matches &= matches - 1) {
      uint32_t offset = static_cast<uint32_t>(__builtin_ctz(matches));
      // distance + offset counts the slots probed from home, so reaching capacity means the whole
      // table was walked.
      if (distance + offset + 1 >= capacity_) probe_exhausted();
      if (slots_[(group_start + offset) & mask] == h) return false;
    }
    // h goes into the first empty slot in probe order, so every stored hash stays reachable from
    // its home without crossing an empty slot.
    if (empties != 0) {
      uint32_t offset = static_cast<uint32_t>(__builtin_ctz(empties));
      if (distance + offset + 1 >= capacity_) probe_exhausted();
      uint64_t slot = (group_start + offset) & mask;
      set_control(slot, tag);
      slots_[slot] = h;
      ++size_;
      return true;
    }
  }
  probe_exhausted();
}

}  // namespace korvo
