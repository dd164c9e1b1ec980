// Ordinals and sums as the format defines them, written from its rules alone:
// the statistics, zone-map and read-acceleration tests compare the library
// with these, so they share no code with it and favour plainness over speed.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/brisel.h"

namespace korvo::testing {

// Types whose valid rows give a minimum and maximum: the integers, floats,
// intervals, bools and the ordered string types.
bool reference_has_ordinal(BriselType type);
// Types whose statistics keep a 128-bit sum: the summed integers.
bool reference_has_sum(BriselType type);

// A double's bits while its sign is clear, -1 - its magnitude bits when set.
int64_t reference_double_ordinal(double value);
// The first eight bytes, zero-padded, read big-endian and halved.
int64_t reference_string_ordinal(const std::string& value);

// The ordinal and the summand of stored value `index` of `vector`, whose type
// has one (strings with their payloads present).
int64_t reference_ordinal(const BriselVector& vector, uint32_t index);
__int128 reference_summand(const BriselVector& vector, uint32_t index);

// A sum as the statistics record keeps it: low and high 64 bits.
struct SplitSum {
  uint64_t low;
  int64_t high;
};
SplitSum split_sum(__int128 sum);

}  // namespace korvo::testing
