// A secret taken once per process for the hash tables that outside bytes fill.
//
// A column a user writes, or a file the reader is handed, can hold values
// chosen so that a fixed hash sends them all to one bucket. Every such table
// mixes this seed into the hash it indexes by, so that which values collide
// differs from process to process and cannot be aimed at.
#pragma once

#include <cstdint>

namespace korvo {

// The same nonzero value for the whole life of the process.
uint64_t process_hash_seed();

// A hash of `key` under `seed` (the process seed, read once by the caller):
// a bijective mix, so distinct keys keep distinct hashes, whose every bit
// depends on every key bit.
inline uint64_t seeded_mix(uint64_t key, uint64_t seed) {
  uint64_t x = key ^ seed;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

}  // namespace korvo
