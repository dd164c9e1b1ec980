// The kernels behind hash_string_values (short_string_hashes.h): XXH64
// (seed 0) and XXH3-64 of short strings, taken from their slots. A portable
// kernel and, in a build with the wide kernels, an AVX2 one; the family is
// chosen as core/kernel_dispatch.h says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernel_dispatch.h"

namespace korvo {

struct ShortStringHashKernels {
  // Writes XXH64 (seed 0) of each listed slot i, all short, to xxh64[i] and
  // its XXH3-64 to xxh3[i], each when its array is not null, for
  // listed[0, count); the slots lie at `slots`, 16 bytes each.
  void (*hash_listed)(const uint8_t* slots, const uint16_t* listed, size_t count, uint64_t* xxh64,
                      uint64_t* xxh3);
};

// The entry point of the AVX2 object (short_string_hash_kernels_avx2.cpp).
const ShortStringHashKernels* short_string_hash_kernels_avx2();
// The kernels of `level`, or null when this build or this processor has
// none; the portable ones are always there.
const ShortStringHashKernels* short_string_hash_kernels_at(KernelLevel level);
// The kernels hash_string_values runs.
const ShortStringHashKernels& short_string_hash_kernels();

}  // namespace korvo
