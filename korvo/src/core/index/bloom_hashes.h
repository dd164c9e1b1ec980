// The hashes behind a string column's bloom filter, gathered range by range,
// so that a caller can hash a range of values while they are in the cache for
// other work (the statistics pass) and build the filter afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvo/brisel.h"

namespace korvo {

class BloomHashes {
 public:
  // False when the vector gets no filter (bloom_build's rules); then nothing
  // else may be called. With `rows_are_values` (the caller knows that row r
  // reads stored value r: the identity selection over at least as many
  // values), hashing also takes each zone-map chunk's ordinal range of the
  // valid rows, for chunk_range.
  bool start(const BriselVector& vector, bool rows_are_values = false);

  // Hashes the stored values from the last one hashed up to `end` (at most
  // data_length), in order; a range already hashed is not hashed again.
  void hash_up_to(uint32_t end);

  // The same, also writing the XXH3-64 of the values it hashes (from
  // hashed() on) to value_hashes[0, end - hashed()) when that is not null;
  // false when a value's bytes were unreachable, then or before.
  bool hash_up_to(uint32_t end, uint64_t* value_hashes);

  // Stands in for hashing every stored value: `hashes` holds the filter's
  // hash of every stored value's string, each at least once and in any
  // order (a caller that groups equal values hashes each group once);
  // `reachable` is false when some value's bytes were unreachable. Nothing
  // is hashed afterwards, chunk_range gives no ranges, and build gives the
  // filter that hashing each value would.
  void take_hashes(std::vector<uint64_t> hashes, bool reachable);

  // How many of the first stored values are hashed.
  uint32_t hashed() const { return hashed_; }

  // The {min, max} ordinal of the valid rows of zone-map chunk `chunk`
  // ({INT64_MAX, INT64_MIN} without one), as the statistics pass takes it,
  // once its rows are hashed; false when the ranges were not asked for, the
  // chunk is not hashed whole yet, or a value's bytes were unreachable.
  bool chunk_range(uint64_t chunk, int64_t* min, int64_t* max) const;

  // Hashes the values not hashed yet and replaces *blob with the filter that
  // bloom_build gives; false (blob untouched) when a value's bytes were
  // unreachable (a long string of a body without an arena).
  bool build(double false_positive_rate, std::vector<uint8_t>* blob);

 private:
  const StringBody* body_ = nullptr;
  uint32_t count_ = 0;
  uint32_t hashed_ = 0;
  bool reachable_ = true;
  uint32_t bits_ = 0;
  std::unique_ptr<uint64_t[]> hashes_;  // one per stored value
  std::vector<size_t> counts_;          // hashes per bucket of their top bits_ bits
  bool taken_ = false;                  // take_hashes gave the hashes below instead
  std::vector<uint64_t> taken_hashes_;  // distinct, ascending
  // The ranges of the chunks, when asked for: rows [0, rows_) of the
  // validity bitmap (null: every row valid).
  void take_ranges(uint32_t first, uint32_t end);
  bool ranges_ = false;
  uint32_t rows_ = 0;
  const uint8_t* validity_ = nullptr;
  std::vector<int64_t> chunk_min_;
  std::vector<int64_t> chunk_max_;
};

}  // namespace korvo
