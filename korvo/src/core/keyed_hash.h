// The hash of every table whose keys come from file bytes. A fixed hash lets
// a crafted file give thousands of distinct keys one value, so that each
// lookup walks one long chain: a file of a few megabytes then takes minutes
// to read. SipHash-2-4 under a key drawn once per process leaves such a file
// nothing to aim at: without the key, keys that share a value cannot be
// found faster than by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvo {

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

// SipHash-2-4 of `length` bytes under `key` (the key's bytes are k0, then k1,
// each little-endian).
uint64_t siphash24(const HashKey& key, const void* data, size_t length);

// The process's key, drawn from the kernel's random source at the first call.
// A forked child keeps its parent's key.
const HashKey& process_hash_key();

// SipHash-2-4 under the process's key.
inline uint64_t keyed_hash(const void* data, size_t length) {
  return siphash24(process_hash_key(), data, length);
}

// One word of the process's key, for the tables of the writer that a column's
// values fill and that hash with a fast mix of their own, in their hot loops.
inline uint64_t process_hash_seed() {
  const HashKey& key = process_hash_key();
  return (key.k0 ^ (key.k1 << 1 | key.k1 >> 63)) | 1;
}

// A hash of `key` under `seed` (process_hash_seed, read once by the caller):
// a bijective mix, so distinct keys keep distinct hashes, whose every bit
// depends on every key bit. Not a keyed hash in SipHash's sense: a table
// built on it also bounds its probes.
inline uint64_t seeded_mix(uint64_t key, uint64_t seed) {
  uint64_t x = key ^ seed;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

// For the standard unordered containers keyed by text.
struct KeyedStringHash {
  size_t operator()(std::string_view text) const {
    return static_cast<size_t>(keyed_hash(text.data(), text.size()));
  }
};

}  // namespace korvo
