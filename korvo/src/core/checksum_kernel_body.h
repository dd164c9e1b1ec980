// One XXH3-64 kernel, compiled for whatever vector unit the including file
// selects before it includes this header. Include it from one .cpp only per
// kernel: xxHash is inlined into that file with internal linkage.
#pragma once

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

#include "core/checksum_kernels.h"

namespace korvo {
namespace {

static_assert(sizeof(XXH3_state_t) <= kChecksumStateBytes, "XXH3 state outgrew its storage");
static_assert(alignof(XXH3_state_t) <= kChecksumStateAlignment, "XXH3 state needs more alignment");

XXH3_state_t* as_state(void* storage) { return static_cast<XXH3_state_t*>(storage); }
const XXH3_state_t* as_state(const void* storage) { return static_cast<const XXH3_state_t*>(storage); }

uint64_t kernel_one_shot(const void* data, size_t length) { return XXH3_64bits(data, length); }

void kernel_reset(void* storage) {
  XXH3_state_t* state = new (storage) XXH3_state_t;
  XXH3_INITSTATE(state);
  XXH3_64bits_reset(state);
}

void kernel_update(void* storage, const void* data, size_t length) {
  XXH3_64bits_update(as_state(storage), data, length);
}

uint64_t kernel_digest(const void* storage) { return XXH3_64bits_digest(as_state(storage)); }

constexpr ChecksumKernel kKernel = {kernel_one_shot, kernel_reset, kernel_update, kernel_digest};

}  // namespace
}  // namespace korvo
