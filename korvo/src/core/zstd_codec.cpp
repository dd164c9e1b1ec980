#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "korvo/codecs.h"

namespace korvo {

namespace {

// One compression and one decompression context per thread, kept for the
// thread's life: a context costs an allocation and a table set-up, which is
// more than the work on a small section. The one-shot calls on a context
// produce the same frames as ZSTD_compress and ZSTD_decompress.
struct CompressionContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecompressionContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

ZSTD_CCtx* thread_compression_context() {
  thread_local std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context(ZSTD_createCCtx());
  return context.get();
}

ZSTD_DCtx* thread_decompression_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context(ZSTD_createDCtx());
  return context.get();
}

}  // namespace

bool zstd_encode(const void* source, size_t length, int level, std::vector<uint8_t>& output) {
  if (length == 0) return false;
  const size_t bound = ZSTD_compressBound(length);
  if (ZSTD_isError(bound) || bound == 0) return false;  // input beyond zstd's limit
  output.resize(bound);
  // The one-shot compressor writes a single frame with the content size in its
  // header, no checksum and no dictionary.
  ZSTD_CCtx* context = thread_compression_context();
  const size_t n = context != nullptr ? ZSTD_compressCCtx(context, output.data(), bound, source, length, level)
                                      : ZSTD_compress(output.data(), bound, source, length, level);
  if (ZSTD_isError(n) || n >= length) {
    output.clear();
    return false;
  }
  output.resize(n);
  return true;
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
