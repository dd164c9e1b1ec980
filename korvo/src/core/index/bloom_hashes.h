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
  // else may be called.
  bool start(const BriselVector& vector);

  // Hashes the stored values from the last one hashed up to `end` (at most
  // data_length), in order; a range already hashed is not hashed again.
  void hash_up_to(uint32_t end);

  // The same, also writing the XXH3-64 of the values it hashes (from
  // hashed() on) to value_hashes[0, end - hashed()) when that is not null;
  // false when a value's bytes were unreachable, then or before.
  bool hash_up_to(uint32_t end, uint64_t* value_hashes);

  // How many of the first stored values are hashed.
  uint32_t hashed() const { return hashed_; }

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
};

}  // namespace korvo
