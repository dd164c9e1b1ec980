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

  // Stands in for hashing every stored value: `hashes` holds the filter's
  // hash of every stored value's string, each at least once and in any
  // order (a caller that groups equal values hashes each group once);
  // `reachable` is false when some value's bytes were unreachable. Nothing
  // is hashed afterwards, and build gives the filter that hashing each
  // value would.
  void take_hashes(std::vector<uint64_t> hashes, bool reachable);

  // Hashes the values not hashed yet and replaces *blob with the filter that
  // bloom_build gives; false (blob untouched) when a value's bytes were
  // unreachable (a long string of a body without an arena).
  bool build(double false_positive_rate, std::vector<uint8_t>* blob);

 private:
  // Hashes of rows [begin, end), counted into their buckets.
  bool hash_rows(uint32_t begin, uint32_t end);
  // The distinct hashes while they are few: true while they fit, false at
  // the first that does not (the set then moves into hashes_).
  bool keep_few(uint64_t hash);
  void move_few_into_hashes();

  const StringBody* body_ = nullptr;
  uint32_t count_ = 0;
  uint32_t hashed_ = 0;
  bool reachable_ = true;
  uint32_t bits_ = 0;
  // A column of few distinct values (the usual case where a filter pays)
  // keeps only those, in a small open-addressing set with 0 for an empty
  // slot (the hash 0 itself is flagged apart), instead of a hash per row.
  std::unique_ptr<uint64_t[]> few_;  // null once the values outgrew it
  uint32_t few_count_ = 0;
  bool few_zero_ = false;
  std::unique_ptr<uint64_t[]> hashes_;  // after that: the set's hashes, then one per row
  uint32_t stored_ = 0;                 // hashes in hashes_
  std::vector<size_t> counts_;          // hashes in hashes_ per bucket of their top bits_ bits
  bool taken_ = false;                  // take_hashes gave the hashes below instead
  std::vector<uint64_t> taken_hashes_;  // distinct, ascending
};

}  // namespace korvo
