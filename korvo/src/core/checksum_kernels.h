// XXH3-64 compiled into this library twice: once for the baseline vector unit
// and once for AVX2, chosen at run time. The shared libxxhash is built for the
// baseline only and runs at a third of the AVX2 speed; every kernel yields the
// same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// Room for one XXH3 streaming state (checked against the real size where the
// state is defined).
constexpr size_t kChecksumStateBytes = 640;
constexpr size_t kChecksumStateAlignment = 64;

struct ChecksumKernel {
  uint64_t (*one_shot)(const void* data, size_t length);  // length > 0
  void (*reset)(void* state);
  void (*update)(void* state, const void* data, size_t length);
  uint64_t (*digest)(const void* state);
};

// The baseline kernel (SSE2 on x86-64, scalar or NEON elsewhere).
const ChecksumKernel& checksum_kernel_baseline();
// The AVX2 kernel, or null when this build or this processor has none.
const ChecksumKernel* checksum_kernel_avx2();
// The fastest kernel this processor runs.
const ChecksumKernel& checksum_kernel();

}  // namespace korvo
