// XXH3-64 compiled into this library once for the portable (baseline)
// vector unit and, in a build with the wide kernels, once for AVX2; the
// family is chosen as core/kernel_dispatch.h says. The shared libxxhash is
// built for the baseline only; every kernel yields the same value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/encoding/checksum.h"
#include "core/kernel_dispatch.h"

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

struct ChecksumKernels {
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

// The entry point of the AVX2 object (checksum_kernels_avx2.cpp).
const ChecksumKernels* checksum_kernels_avx2();
// The kernels of `level`, or null when this build or this processor has
// none; the portable ones (SSE2 on x86-64, scalar or NEON elsewhere) are
// always there.
const ChecksumKernels* checksum_kernels_at(KernelLevel level);
// The kernels every checksum runs.
const ChecksumKernels& checksum_kernels();

}  // namespace korvo
