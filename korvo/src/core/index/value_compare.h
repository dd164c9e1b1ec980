// Equality, hashing and ordering of a column's stored values, addressed by
// their u32 data indices so that deduplication and sorting never move the
// values themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {

// One column's stored values as the relations below see them.
struct ValueView {
  const uint8_t* values = nullptr;      // vector data, or the slot array of a string body
  size_t item_width = 0;                // bytes per stored value; 16 for strings
  const StringBody* strings = nullptr;  // string types only
  bool is_string = false;
};

// Builds the view of a vector's stored values with the given item width.
ValueView make_value_view(const BriselVector& vector, size_t item_width);

// Three-way order of two stored values of one fixed-width type: -1 when a
// orders first, 1 when b does, 0 when equal in the type's order.
using ValueComparator = int (*)(const uint8_t* base, uint32_t a, uint32_t b);

// The comparator of a physical type; null for strings and unorderable types.
ValueComparator comparator_for_type(BriselType type);

int compare_int8(const uint8_t* base, uint32_t a, uint32_t b);
int compare_int16(const uint8_t* base, uint32_t a, uint32_t b);
int compare_int32(const uint8_t* base, uint32_t a, uint32_t b);
int compare_int64(const uint8_t* base, uint32_t a, uint32_t b);
int compare_uint8(const uint8_t* base, uint32_t a, uint32_t b);
int compare_uint16(const uint8_t* base, uint32_t a, uint32_t b);
int compare_uint32(const uint8_t* base, uint32_t a, uint32_t b);
int compare_uint64(const uint8_t* base, uint32_t a, uint32_t b);
int compare_float32(const uint8_t* base, uint32_t a, uint32_t b);
int compare_float64(const uint8_t* base, uint32_t a, uint32_t b);
int compare_interval(const uint8_t* base, uint32_t a, uint32_t b);
int compare_int128(const uint8_t* base, uint32_t a, uint32_t b);

// XXH3-64 (seed 0) of the value bytes: the item bytes of a fixed-width value,
// the string's own bytes (not its slot) for a string.
uint64_t value_hash(const ValueView& view, uint32_t d);

// Identical item bytes; for strings identical length and prefix, then the
// rest of the slot (short) or the arena bytes (long).
bool values_equal(const ValueView& view, uint32_t a, uint32_t b);

// A strict total order on data indices: the type's order, then the item bytes,
// then the data index, so equal values end up adjacent.
bool value_less(const ValueView& view, ValueComparator comparator, uint32_t a, uint32_t b);

// Sorts [first, last) ascending under value_less.
void sort_value_indices(uint32_t* first, uint32_t* last, const ValueView& view,
                        ValueComparator comparator);

// A hash set of data indices keyed by the values behind them: one index per
// distinct value. Open addressing with linear probing over (hash, index)
// pairs: nothing is allocated per entry, the hash of every entry is cached so
// that growing never rereads values, and values are compared only when the
// cached hashes agree. The bucket of a hash mixes in the process hash seed,
// so values cannot be chosen to share buckets; values that share their whole
// hash still chain, and a probe that runs far marks the set crowded, for a
// caller that has a way around it.
class ValueIndexSet {
 public:
  explicit ValueIndexSet(const ValueView& view, size_t bucket_hint = 16);

  // Adds d unless an equal value is present; returns the index that holds the
  // value and whether d was added.
  std::pair<uint32_t, bool> insert(uint32_t d);

  // The index holding a value equal to d's, or null when none does.
  const uint32_t* find(uint32_t d) const;

  // Room for `count` entries without growing.
  void reserve(size_t count);
  size_t size() const { return entries_.size(); }
  // Whether some probe ran past the bound that chance alone never reaches.
  bool crowded() const { return crowded_; }
  // The entries in insertion order.
  std::vector<uint32_t>::const_iterator begin() const { return entries_.begin(); }
  std::vector<uint32_t>::const_iterator end() const { return entries_.end(); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;  // above every data index
  struct Bucket {
    uint64_t hash = 0;
    uint32_t index = kEmpty;
  };

  size_t home_of(uint64_t hash, size_t mask) const;
  size_t bucket_of(uint64_t hash, uint32_t d) const;  // the match, or the first empty bucket
  void rehash(size_t bucket_count);

  ValueView view_;
  uint64_t seed_;
  mutable bool crowded_ = false;
  std::vector<Bucket> buckets_;  // a power of two, at most 70 % full
  std::vector<uint32_t> entries_;
};

}  // namespace korvo
