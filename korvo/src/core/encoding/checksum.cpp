/*
 * Hashes go through the kernel table that checksum_kernels() returns, so every entry point uses
 * the same vector unit. Empty ranges return kEmptyChecksum before any kernel call, leaving the
 * pointers unread. ChecksumStream keeps the kernel's streaming state in its own aligned storage:
 * the constructor resets it, then update and digest work on it.
 */
#include "core/encoding/checksum.h"

#include "core/encoding/checksum_kernels.h"

namespace korvo {

// These tie State to the sizes the kernel body checks the XXH3 state against, so the state
// constructed in state_.bytes fits there.
static_assert(sizeof(ChecksumStream::State) == kChecksumStateBytes, "stream state storage");
static_assert(alignof(ChecksumStream::State) == kChecksumStateAlignment, "stream state alignment");

uint64_t checksum_xxh3_64(const void* data, size_t length) {
  // Never hand xxHash a pointer for an empty range: the caller's pointer may be
  // null or one past the end of a buffer.
  if (length == 0) return kEmptyChecksum;
  return checksum_kernels().one_shot(data, length);
}

ChecksumStream::ChecksumStream() { checksum_kernels().reset(state_.bytes); }

void ChecksumStream::update(const void* data, size_t length) {
  // Skipping empty pieces never touches `data`, and the digest is unchanged.
  if (length == 0) return;
  checksum_kernels().update(state_.bytes, data, length);
}

uint64_t ChecksumStream::digest() const { return checksum_kernels().digest(state_.bytes); }

uint64_t copy_and_checksum_xxh3_64(void* destination, const void* source, size_t length) {
  if (length == 0) return kEmptyChecksum;
  return checksum_kernels().copy_one_pass(destination, source, length);
}

uint64_t copy_checksum_and_inspect(void* destination, const void* source, size_t length,
                                   PieceCallback inspect, void* context) {
  // The inspector is not called for an empty copy.
  if (length == 0) return kEmptyChecksum;
  return checksum_kernels().copy_inspect_one_pass(destination, source, length, inspect, context);
}

}  // namespace korvo
