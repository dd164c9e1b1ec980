// An open-addressing set of 64-bit hashes (the key is its own hash), used to
// count each distinct hash of a bloom filter's values once. One control byte
// per slot holds 0x80 for empty or the hash's top seven bits; slots are probed
// sixteen control bytes at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace korvo {

class PendrelSet {
 public:
  // capacity: rounded up to a power of two, at least 16.
  explicit PendrelSet(uint64_t capacity);

  // Adds h; false when it was already present. Grows (doubling) before the
  // load would pass 80 %. A probe that runs through the whole table raises
  // std::runtime_error("PendrelSet probe exhausted table capacity").
  bool insert(uint64_t h);

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }

 private:
  static constexpr uint8_t kEmpty = 0x80;
  static constexpr uint64_t kGroupWidth = 16;

  void reset(uint64_t capacity);
  void grow();
  void set_control(uint64_t slot, uint8_t tag);
  uint32_t match_mask(uint64_t group_start, uint8_t tag) const;
  uint32_t empty_mask(uint64_t group_start) const;

  uint64_t capacity_ = 0;
  std::vector<uint8_t> control_;  // capacity + 15 bytes; the last 15 mirror bytes 0..14
  std::vector<uint64_t> slots_;
  uint64_t size_ = 0;
  uint64_t growth_limit_ = 0;
};

}  // namespace korvo
