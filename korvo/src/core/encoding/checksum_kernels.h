// XXH3-64 compiled into this library twice: once for the baseline vector unit
// and once for AVX2, chosen at run time. The shared libxxhash is built for the
// baseline only and runs at a third of the AVX2 speed; every kernel yields the
// same value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/encoding/checksum.h"

namespace korvo {

// Room for one XXH3 streaming state (checked against the real size where the
// state is defined).
constexpr size_t kChecksumStateBytes = 640;
constexpr size_t kChecksumStateAlignment = 64;

// From this many bytes on, the fused copy writes its destination with
// streaming (non-temporal) stores: a destination this large leaves the cache
// before anyone reads it, so fetching each of its lines ahead of the write
// only costs memory bandwidth. Smaller copies keep ordinary stores, which
// leave the bytes in the cache for the caller.
constexpr size_t kStreamingCopyBytes = 2 * 1024 * 1024;

struct ChecksumKernel {
  uint64_t (*one_shot)(const void* data, size_t length);  // length > 0
  void (*reset)(void* state);
  void (*update)(void* state, const void* data, size_t length);
  uint64_t (*digest)(const void* state);
  // Copies length > 0 bytes (not overlapping) and returns their XXH3-64, in
  // one pass over the source.
  uint64_t (*copy_one_pass)(void* destination, const void* source, size_t length);
  // The same, handing the copied bytes to `inspect` (when not null) in
  // pieces as copy_checksum_and_inspect describes.
  uint64_t (*copy_inspect_one_pass)(void* destination, const void* source, size_t length,
                                    PieceCallback inspect, void* context);
};

// The baseline kernel (SSE2 on x86-64, scalar or NEON elsewhere).
const ChecksumKernel& checksum_kernel_baseline();
// The AVX2 kernel, or null when this build or this processor has none.
const ChecksumKernel* checksum_kernel_avx2();
// The fastest kernel this processor runs.
const ChecksumKernel& checksum_kernel();

}  // namespace korvo
