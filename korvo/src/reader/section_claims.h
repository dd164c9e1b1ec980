// The stored bytes that one read has decoded so far. Directory entries are
// free to describe any bytes of the data region, so two entries (of two
// columns, or of a column and its child) could describe the same run: every
// column reading it would then turn one stored run into output of its own,
// and a small file could stand for output many times its size. A read claims
// the bytes of each section it is about to decode and refuses one whose
// bytes another section of the read has claimed; entries that the read
// passes over claim nothing, wherever they point.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "korvo/format.h"
#include "korvo/status.h"

namespace korvo {

class SectionClaims {
 public:
  // Claims [entry.offset, entry.offset + entry.stored_bytes) for section kind
  // entry.kind of column `name`, which outlives the claims. The entry lies
  // inside the data region (no sum wraps); an empty section claims nothing.
  // O(log n) in the sections claimed so far.
  Status claim(const std::string& name, const SectionEntry& entry);

 private:
  struct Claim {
    uint64_t end = 0;
    uint16_t kind = 0;
    const std::string* name = nullptr;
  };

  Status overlap(const std::string& name, const SectionEntry& entry, uint64_t begin,
                 const Claim& other) const;

  std::map<uint64_t, Claim> claims_;  // by first byte; the ranges never overlap
};

}  // namespace korvo
