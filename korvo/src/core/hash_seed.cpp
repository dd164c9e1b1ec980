// The process hash seed: random bytes from the system, taken on first use.
#include "core/hash_seed.h"

#include <sys/random.h>

#include <chrono>

namespace korvo {

namespace {

uint64_t draw_seed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    // No entropy yet (early boot): the clock still varies from run to run.
    seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
           0x9E3779B97F4A7C15ull;
  }
  return seed | 1;
}

}  // namespace

uint64_t process_hash_seed() {
  static const uint64_t seed = draw_seed();
  return seed;
}

}  // namespace korvo
