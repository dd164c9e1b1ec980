// One XXH3-64 kernel, compiled for whatever vector unit the including file
// selects before it includes this header. Include it from one .cpp only per
// kernel: xxHash is inlined into that file with internal linkage.
#pragma once

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/encoding/checksum.h"
#include "core/encoding/checksum_kernels.h"

namespace korvo {
namespace {

static_assert(sizeof(XXH3_state_t) <= kChecksumStateBytes, "XXH3 state outgrew its storage");
static_assert(alignof(XXH3_state_t) <= kChecksumStateAlignment, "XXH3 state needs more alignment");

XXH3_state_t* as_state(void* storage) { return static_cast<XXH3_state_t*>(storage); }
const XXH3_state_t* as_state(const void* storage) {
  return static_cast<const XXH3_state_t*>(storage);
}

uint64_t kernel_one_shot(const void* data, size_t length) { return XXH3_64bits(data, length); }

void kernel_reset(void* storage) {
  // A plain C struct: no constructor to run, and no placement new, whose
  // out-of-line copy an unoptimised build would emit in this file's (AVX2) object.
  XXH3_state_t* state = as_state(storage);
  XXH3_INITSTATE(state);
  XXH3_64bits_reset(state);
}

void kernel_update(void* storage, const void* data, size_t length) {
  XXH3_64bits_update(as_state(storage), data, length);
}

uint64_t kernel_digest(const void* storage) { return XXH3_64bits_digest(as_state(storage)); }

// Streaming stores go around the cache: the destination line is written
// whole from a write-combining buffer instead of being read first. They need
// an aligned destination; kStreamLine is the cache line they are aligned to.
#if defined(__AVX2__) || defined(__SSE2__)
constexpr bool kHasStreamingStores = true;
#else
constexpr bool kHasStreamingStores = false;
#endif
constexpr size_t kStreamLine = 64;

// Copies `length` bytes to a destination aligned to kStreamLine, whole lines
// with streaming stores and the last partial line with ordinary ones. The
// stores are weakly ordered: the caller fences before the bytes are used.
void stream_copy(uint8_t* to, const uint8_t* from, size_t length) {
  const size_t lines = length / kStreamLine;
#if defined(__AVX2__)
  for (size_t i = 0; i < lines; ++i, to += kStreamLine, from += kStreamLine) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to), low);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to + 32), high);
  }
#elif defined(__SSE2__)
  for (size_t i = 0; i < lines; ++i, to += kStreamLine, from += kStreamLine) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
#else
  std::memcpy(to, from, lines * kStreamLine);
  to += lines * kStreamLine;
  from += lines * kStreamLine;
#endif
  std::memcpy(to, from, length % kStreamLine);
}

// Makes the streaming stores visible to every later load and store, of this
// thread and of any thread the bytes are handed to.
void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Pieces of a streamed copy: each piece of the source is hashed (and
// inspected) right after its copy, while it is still in the first-level
// cache. Small pieces let the hash of one piece run while the loads of the
// next are still on their way, which pieces of many KiB do not.
constexpr size_t kStreamPiece = kInspectedPiece;

void inspect_piece(PieceCallback inspect, void* context, const uint8_t* piece, size_t length) {
  if (inspect != nullptr) inspect(piece, length, context);
}

// A large copy: an ordinary head up to the first aligned destination line,
// then streaming stores. The destination is never read back, so the hash and
// the inspection are taken from the source (the same bytes), in pieces
// counted from the start of the source: a piece is handed on once the copy,
// which runs up to the head's length ahead, has passed its end.
uint64_t copy_streaming(uint8_t* to, const uint8_t* from, size_t length, XXH3_state_t* state,
                        PieceCallback inspect, void* context) {
  const size_t head = (kStreamLine - reinterpret_cast<uintptr_t>(to) % kStreamLine) % kStreamLine;
  std::memcpy(to, from, head);
  size_t copied = head;
  for (size_t done = 0; done < length; done += kStreamPiece) {
    const size_t piece = length - done < kStreamPiece ? length - done : kStreamPiece;
    while (copied < done + piece) {
      const size_t run = length - copied < kStreamPiece ? length - copied : kStreamPiece;
      stream_copy(to + copied, from + copied, run);
      copied += run;
    }
    XXH3_64bits_update(state, from + done, piece);
    inspect_piece(inspect, context, from + done, piece);
  }
  stream_fence();
  return XXH3_64bits_digest(state);
}

// A copy the cache holds: ordinary stores, each piece hashed (and inspected)
// from the destination while it is in the cache from its copy.
uint64_t copy_cached(uint8_t* to, const uint8_t* from, size_t length, XXH3_state_t* state,
                     PieceCallback inspect, void* context) {
  for (size_t done = 0; done < length; done += kChecksumPiece) {
    const size_t piece = length - done < kChecksumPiece ? length - done : kChecksumPiece;
    std::memcpy(to + done, from + done, piece);
    XXH3_64bits_update(state, to + done, piece);
    inspect_piece(inspect, context, to + done, piece);
  }
  return XXH3_64bits_digest(state);
}

uint64_t kernel_copy_inspect_one_pass(void* destination, const void* source, size_t length,
                                      PieceCallback inspect, void* context) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  if (length <= kChecksumPiece) {
    std::memcpy(to, from, length);
    inspect_piece(inspect, context, to, length);
    return XXH3_64bits(to, length);
  }
  alignas(kChecksumStateAlignment) unsigned char storage[kChecksumStateBytes];
  kernel_reset(storage);
  XXH3_state_t* state = as_state(storage);
  if (kHasStreamingStores && length >= kStreamingCopyBytes)
    return copy_streaming(to, from, length, state, inspect, context);
  return copy_cached(to, from, length, state, inspect, context);
}

uint64_t kernel_copy_one_pass(void* destination, const void* source, size_t length) {
  return kernel_copy_inspect_one_pass(destination, source, length, nullptr, nullptr);
}

constexpr ChecksumKernels kChecksumKernels = {kernel_one_shot,      kernel_reset,
                                              kernel_update,        kernel_digest,
                                              kernel_copy_one_pass, kernel_copy_inspect_one_pass};

}  // namespace
}  // namespace korvo
