#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "core/section_encoders.h"
#include "core/thread_scratch.h"
#include "korvo/codecs.h"

namespace korvo {

namespace {

// One compression and one decompression context per thread: a context costs
// an allocation and a table set-up, which is more than the work on a small
// section. The one-shot calls on a context produce the same frames as
// ZSTD_compress and ZSTD_decompress. A context keeps the largest workspace it
// ever needed (hundreds of MB after one call at the highest levels), so one
// that has grown past kKeptZstdContextBytes is freed after its call and the
// next call on the thread starts with a fresh one.

struct CompressionContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecompressionContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

using CompressionContext = std::unique_ptr<ZSTD_CCtx, CompressionContextFree>;
using DecompressionContext = std::unique_ptr<ZSTD_DCtx, DecompressionContextFree>;

CompressionContext& compression_context_slot() {
  thread_local CompressionContext context;
  return context;
}

DecompressionContext& decompression_context_slot() {
  thread_local DecompressionContext context;
  return context;
}

// Null when zstd cannot allocate one; the callers then use the context-free
// one-shot calls.
ZSTD_CCtx* thread_compression_context() {
  CompressionContext& context = compression_context_slot();
  if (!context) context.reset(ZSTD_createCCtx());
  return context.get();
}

ZSTD_DCtx* thread_decompression_context() {
  DecompressionContext& context = decompression_context_slot();
  if (!context) context.reset(ZSTD_createDCtx());
  return context.get();
}

void release_oversized_contexts() {
  CompressionContext& compression = compression_context_slot();
  if (compression && ZSTD_sizeof_CCtx(compression.get()) > kKeptZstdContextBytes) compression.reset();
  DecompressionContext& decompression = decompression_context_slot();
  if (decompression && ZSTD_sizeof_DCtx(decompression.get()) > kKeptZstdContextBytes) decompression.reset();
}

}  // namespace

size_t zstd_thread_context_bytes() {
  const CompressionContext& compression = compression_context_slot();
  const DecompressionContext& decompression = decompression_context_slot();
  return (compression ? ZSTD_sizeof_CCtx(compression.get()) : 0) +
         (decompression ? ZSTD_sizeof_DCtx(decompression.get()) : 0);
}

size_t zstd_encode_capacity(size_t length) {
  if (length == 0) return 0;
  const size_t bound = ZSTD_compressBound(length);
  return ZSTD_isError(bound) ? 0 : bound;  // 0 also for input beyond zstd's limit
}

size_t zstd_encode_into(const void* source, size_t length, int level, uint8_t* destination, size_t capacity) {
  // The one-shot compressor writes a single frame with the content size in its
  // header, no checksum and no dictionary.
  ZSTD_CCtx* context = thread_compression_context();
  const size_t n = context != nullptr ? ZSTD_compressCCtx(context, destination, capacity, source, length, level)
                                      : ZSTD_compress(destination, capacity, source, length, level);
  release_oversized_contexts();
  return ZSTD_isError(n) || n >= length ? 0 : n;
}

bool zstd_encode(const void* source, size_t length, int level, std::vector<uint8_t>& output) {
  const size_t capacity = zstd_encode_capacity(length);
  if (capacity == 0) return false;  // output untouched
  // Compressed into scratch, so only the frame's own bytes reach the output.
  uint8_t* scratch = thread_scratch(capacity);
  const size_t n = zstd_encode_into(source, length, level, scratch, capacity);
  if (n == 0) {
    output.clear();
  } else {
    output.assign(scratch, scratch + n);
  }
  release_large_thread_scratch();
  return n != 0;
}

Status zstd_decode(const void* stored, size_t stored_length, size_t plain_length, void* destination) {
  // The frame header records how many bytes the frame holds. Judge that
  // against the directory before decoding anything, so a frame that cannot
  // fill the destination exactly costs no decoding work; a frame without a
  // recorded size is never trusted.
  const unsigned long long content_size = ZSTD_getFrameContentSize(stored, stored_length);
  if (content_size == ZSTD_CONTENTSIZE_UNKNOWN) {
    return Status(Malformed, "zstd section does not record its decoded size");
  }
  if (content_size != ZSTD_CONTENTSIZE_ERROR) {
    if (content_size > plain_length) {
      // The destination is too small for the frame: the same refusal that the
      // decompressor itself would report, without running it.
      return format_status(MessageBuffer::Reader, Malformed, "zstd section failed to decode: %s",
                           ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall));
    }
    if (content_size < plain_length) {
      return format_status(MessageBuffer::Reader, Malformed,
                           "zstd section decodes to %zu bytes but the directory declares %llu",
                           static_cast<size_t>(content_size),
                           static_cast<unsigned long long>(plain_length));
    }
  }
  // An unreadable header falls through: the decompressor names the fault. It
  // never writes past `plain_length` bytes, whatever the frame says.
  ZSTD_DCtx* context = thread_decompression_context();
  const size_t n = context != nullptr ? ZSTD_decompressDCtx(context, destination, plain_length, stored, stored_length)
                                      : ZSTD_decompress(destination, plain_length, stored, stored_length);
  release_oversized_contexts();
  if (ZSTD_isError(n)) {
    return format_status(MessageBuffer::Reader, Malformed, "zstd section failed to decode: %s",
                         ZSTD_getErrorName(n));
  }
  if (n != plain_length) {
    return format_status(MessageBuffer::Reader, Malformed,
                         "zstd section decodes to %zu bytes but the directory declares %llu", n,
                         static_cast<unsigned long long>(plain_length));
  }
  return Status();
}

}  // namespace korvo
