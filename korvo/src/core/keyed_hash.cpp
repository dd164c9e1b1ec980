/*
 * Computes SipHash-2-4 and draws the key it runs under. siphash24 seeds four state words from the
 * key, absorbs the input eight bytes at a time through SipState, then absorbs a last word holding
 * the tail and the length before four closing rounds. process_hash_key draws the key once from
 * getrandom and falls back to a mix of the clock and loaded addresses if that fails.
 */
#include "core/keyed_hash.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

#include "core/format/little_endian.h"
#include "core/made_once.h"

namespace korvo {

namespace {

// Every call passes 13, 16, 17, 21 or 32, so neither shift is by 0 or 64 bits.
uint64_t rotate_left(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotate_left(v1, 13);
    v1 ^= v0;
    v0 = rotate_left(v0, 32);
    v2 += v3;
    v3 = rotate_left(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate_left(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate_left(v1, 17);
    v1 ^= v2;
    v2 = rotate_left(v2, 32);
  }

  void absorb(uint64_t word) {
    // Two rounds per absorbed word are the "2" of SipHash-2-4.
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

// The last word: the bytes after the whole words, and the length's low byte
// in the top byte.
uint64_t final_word(const uint8_t* tail, size_t tail_bytes, size_t length) {
  // The tail has at most seven bytes, so it never reaches the top byte that holds the length.
  uint64_t word = static_cast<uint64_t>(length & 0xFF) << 56;
  for (size_t i = 0; i < tail_bytes; ++i) word |= static_cast<uint64_t>(tail[i]) << (8 * i);
  return word;
}

// Without the kernel's source, the clock and the addresses that the loader
// placed at random still differ from one process to the next.
HashKey fallback_key() {
  const uint64_t clock =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t here = reinterpret_cast<uintptr_t>(&fallback_key);
  static int a_static;
  const uint64_t data = reinterpret_cast<uintptr_t>(&a_static);
  const HashKey mixer{clock, here ^ (data << 17)};
  return HashKey{siphash24(mixer, &clock, sizeof(clock)), siphash24(mixer, &here, sizeof(here))};
}

HashKey draw_key() {
  uint8_t bytes[16];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted; EINTR retries, while a zero
  // return or any other error takes the fallback.
  while (filled < sizeof(bytes)) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return fallback_key();
    }
  }
  return HashKey{load_u64(bytes), load_u64(bytes + 8)};
}

}  // namespace

uint64_t siphash24(const HashKey& key, const void* data, size_t length) {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // For example, length 11 gives whole 8: one word is absorbed, then a final word with three tail
  // bytes and 11 on top.
  const size_t whole = length & ~size_t{7};
  for (size_t at = 0; at < whole; at += 8) s.absorb(load_u64(bytes + at));
  s.absorb(final_word(bytes + whole, length - whole, length));
  s.v2 ^= 0xFF;
  // These four rounds are the "4" of SipHash-2-4.
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const HashKey& process_hash_key() { return made_once<HashKey, draw_key>(); }

}  // namespace korvo
