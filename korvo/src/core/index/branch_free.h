// Selection without a branch, for hashing loops over values whose lengths
// a branch would mispredict.
#pragma once

#include <cstdint>

namespace korvo {

// `taken` when `keep` holds, else `otherwise`, through a mask.
inline uint64_t keep_if(bool keep, uint64_t taken, uint64_t otherwise) {
  const uint64_t mask = 0 - static_cast<uint64_t>(keep);
  return (taken & mask) | (otherwise & ~mask);
}

}  // namespace korvo
