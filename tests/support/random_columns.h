// Randomized columns of every orderable type for the statistics and ordering
// tests, with the awkward values mixed in: extreme integers, NaNs of both
// signs, both zeros, infinities, strings sharing long prefixes, nulls and
// dictionary selections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/vectors.h"

namespace korvo::testing {

// Fixed-width orderable types with their item widths, plus bool.
struct TypeWidth {
  BriselType type;
  size_t width;
};
const std::vector<TypeWidth>& fixed_orderable_types();

// One float (4 bytes) or double (8 bytes) item: a special value, a NaN of
// either sign with a varying payload, a small integer or a short fraction.
void random_float_item(std::mt19937_64& rng, bool is_double, uint8_t* out);
// An integer item: an extreme of the width, a small pool value, or random bits.
void random_int_item(std::mt19937_64& rng, size_t width, uint8_t* out);
// `count` random items of a fixed-width type; `pool` > 0 draws them from that
// many distinct items, so the column repeats.
std::vector<uint8_t> random_items(std::mt19937_64& rng, BriselType type, size_t width, size_t count,
                                  size_t pool);

// A string with one of a few shared prefixes, some of them long.
std::string random_string(std::mt19937_64& rng);
// `count` random strings; `pool` > 0 draws them from that many.
std::vector<std::string> random_strings(std::mt19937_64& rng, size_t count, size_t pool);

// Some columns get a dictionary selection over their stored values and some
// a validity bitmap with a few nulls (or all rows null).
void randomize_shape(std::mt19937_64& rng, RawVector* column, size_t rows);

}  // namespace korvo::testing
