#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the frame's header and block size
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <memory>

#include "core/encoding/codecs.h"
#include "core/encoding/section_encoders.h"
#include "core/error_status.h"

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
  if (compression && ZSTD_sizeof_CCtx(compression.get()) > kKeptZstdContextBytes)
    compression.reset();
  DecompressionContext& decompression = decompression_context_slot();
  if (decompression && ZSTD_sizeof_DCtx(decompression.get()) > kKeptZstdContextBytes)
    decompression.reset();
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

size_t zstd_encode_into(const void* source, size_t length, int level, uint8_t* destination,
                        size_t capacity) {
  // The one-shot compressor writes a single frame with the content size in its
  // header, no checksum and no dictionary.
  ZSTD_CCtx* context = thread_compression_context();
  const size_t n = context != nullptr
                       ? ZSTD_compressCCtx(context, destination, capacity, source, length, level)
                       : ZSTD_compress(destination, capacity, source, length, level);
  release_oversized_contexts();
  return ZSTD_isError(n) || n >= length ? 0 : n;
}

namespace {

// The first buffer of a decode whose size the frames do not record: 64 KiB,
// or eight times the stored bytes when that is more, so that a section of a
// usual compression ratio needs one step.
constexpr size_t kFirstDecodeStep = size_t{64} << 10;
constexpr size_t kStoredExpansionGuess = 8;

constexpr uint32_t kRawBlock = 0, kRleBlock = 1;

// A compressed block holds a literals section header and a sequences section
// header, a byte each at the least; zstd refuses a shorter one.
constexpr uint32_t kSmallestCompressedBlock = 2;

// What one frame's blocks can decode to, or the first raw or RLE block whose
// size passes the frame's block maximum (min(128 KiB, window size)), which
// the format forbids: such a block is corrupt, and counted at its size it
// would let a 4-byte RLE block vouch for 2 MiB.
struct BlockCapacity {
  unsigned long long bytes = 0;
  bool oversized = false;
  uint32_t block_type = 0;  // of the oversized block
  uint32_t block_size = 0;
};

// The plain bytes one block can yield: a raw or RLE block exactly its
// Block_Size, a compressed block at most the block maximum, and nothing when
// it is too short to be decoded at all.
unsigned long long block_yield(uint32_t type, uint32_t size, uint32_t block_maximum) {
  if (type == kRawBlock || type == kRleBlock) return size;
  return size < kSmallestCompressedBlock ? 0 : block_maximum;
}

// `frame` holds the whole frame, which ZSTD_findFrameCompressedSize has
// walked block by block. ZSTD_decompressBound cannot serve: for a frame that
// records its size it returns that size itself, which is what has to be
// proved.
BlockCapacity block_capacity(const uint8_t* frame, size_t frame_bytes,
                             const ZSTD_frameHeader& header) {
  constexpr size_t kBlockHeaderBytes = 3;
  BlockCapacity capacity;
  size_t at = header.headerSize;
  while (frame_bytes - at >= kBlockHeaderBytes) {
    const uint32_t block = static_cast<uint32_t>(frame[at]) |
                           static_cast<uint32_t>(frame[at + 1]) << 8 |
                           static_cast<uint32_t>(frame[at + 2]) << 16;
    const bool last = (block & 1) != 0;
    const uint32_t type = (block >> 1) & 3;
    const uint32_t size = block >> 3;
    at += kBlockHeaderBytes;
    if ((type == kRawBlock || type == kRleBlock) && size > header.blockSizeMax) {
      capacity.oversized = true;
      capacity.block_type = type;
      capacity.block_size = size;
      return capacity;
    }
    capacity.bytes += block_yield(type, size, header.blockSizeMax);
    const size_t stored = type == kRleBlock ? 1 : size;
    if (last || stored > frame_bytes - at) break;
    at += stored;
  }
  return capacity;
}

// What the section's frames record: the sum of their content sizes, unknown
// when a frame records none, an error when a frame cannot be walked or the
// sum overflows. Skippable frames count as empty. A frame whose header
// records more than its blocks can hold is corrupt whatever follows it, and
// so is a frame with an oversized block: each is reported as soon as it is
// met. The frames are walked as far as their headers can be read, past one
// that records no size (whose blocks are still judged); the recorded sizes
// of the frames after such a frame are left to the decoder.
struct RecordedContent {
  unsigned long long total = 0;  // or ZSTD_CONTENTSIZE_UNKNOWN / ZSTD_CONTENTSIZE_ERROR
  bool overstated = false;
  unsigned long long frame_recorded = 0;  // of the overstated frame
  unsigned long long frame_capacity = 0;
  bool oversized_block = false;
  uint32_t block_type = 0;  // of the oversized block
  uint32_t block_size = 0;
  uint32_t block_maximum = 0;

  bool sums_sizes() const {
    return total != ZSTD_CONTENTSIZE_UNKNOWN && total != ZSTD_CONTENTSIZE_ERROR;
  }
  // A frame that records no size, or a sum past the counter, ends the sum.
  void stop_summing(unsigned long long reason) {
    if (sums_sizes()) total = reason;
  }
  void add(unsigned long long size) {
    if (!sums_sizes()) return;
    if (size == ZSTD_CONTENTSIZE_UNKNOWN) {
      total = size;
    } else if (size > ZSTD_CONTENTSIZE_ERROR - 1 - total) {
      total = ZSTD_CONTENTSIZE_ERROR;
    } else {
      total += size;
    }
  }
};

// The frame's blocks judged: false (with `content` holding the fault) when
// one is oversized or the header records more than they hold.
bool blocks_sound(const uint8_t* frame, size_t frame_bytes, const ZSTD_frameHeader& header,
                  unsigned long long recorded, RecordedContent* content) {
  const BlockCapacity capacity = block_capacity(frame, frame_bytes, header);
  if (capacity.oversized) {
    content->oversized_block = true;
    content->block_type = capacity.block_type;
    content->block_size = capacity.block_size;
    content->block_maximum = header.blockSizeMax;
    return false;
  }
  if (content->sums_sizes() && recorded != ZSTD_CONTENTSIZE_UNKNOWN && recorded > capacity.bytes) {
    content->overstated = true;
    content->frame_recorded = recorded;
    content->frame_capacity = capacity.bytes;
    return false;
  }
  return true;
}

RecordedContent recorded_content(const void* stored, size_t stored_length) {
  const uint8_t* at = static_cast<const uint8_t*>(stored);
  size_t left = stored_length;
  RecordedContent content;
  while (left > 0) {
    const unsigned long long size = ZSTD_getFrameContentSize(at, left);
    if (size == ZSTD_CONTENTSIZE_ERROR) {
      content.stop_summing(ZSTD_CONTENTSIZE_ERROR);
      return content;
    }
    const size_t frame_bytes = ZSTD_findFrameCompressedSize(at, left);
    ZSTD_frameHeader header;
    if (ZSTD_isError(frame_bytes) || frame_bytes == 0 || frame_bytes > left ||
        ZSTD_getFrameHeader(&header, at, left) != 0) {
      content.stop_summing(ZSTD_CONTENTSIZE_ERROR);
      return content;
    }
    if (header.frameType == ZSTD_frame && !blocks_sound(at, frame_bytes, header, size, &content))
      return content;
    content.add(size);
    at += frame_bytes;
    left -= frame_bytes;
  }
  return content;
}

Status decoded_length_mismatch(size_t decoded, size_t plain_length) {
  return reader_error(Malformed,
                      "zstd section decodes to %zu bytes but the directory declares %llu", decoded,
                      static_cast<unsigned long long>(plain_length));
}

Status decoder_failure(size_t result) {
  return reader_error(Malformed, "zstd section failed to decode: %s", ZSTD_getErrorName(result));
}

// A finished decode's result: zstd's error, or a length that must be the
// declared one.
Status judge_decoded_length(size_t result, size_t plain_length) {
  if (ZSTD_isError(result)) return decoder_failure(result);
  if (result != plain_length) return decoded_length_mismatch(result, plain_length);
  return Status();
}

// One-shot decode of every frame into `capacity` bytes: the decoded length,
// or zstd's error code. Never writes past `capacity`.
size_t decode_frames(const void* stored, size_t stored_length, size_t capacity, void* destination) {
  ZSTD_DCtx* context = thread_decompression_context();
  const size_t n = context != nullptr
                       ? ZSTD_decompressDCtx(context, destination, capacity, stored, stored_length)
                       : ZSTD_decompress(destination, capacity, stored, stored_length);
  release_oversized_contexts();
  return n;
}

// The next buffer size of a stepped decode: double, but never past the
// declaration.
size_t next_step(size_t capacity, size_t plain_length) {
  return capacity > plain_length / 2 ? plain_length : capacity * 2;
}

}  // namespace

Status zstd_check_recorded_size(const void* stored, size_t stored_length, size_t plain_length,
                                bool* recorded) {
  *recorded = false;
  const RecordedContent content = recorded_content(stored, stored_length);
  if (content.oversized_block) {
    return reader_error(Malformed,
                        "zstd section has a frame with %s block of %u bytes, "
                        "but its blocks hold at most %u bytes each",
                        content.block_type == kRleBlock ? "an RLE" : "a raw", content.block_size,
                        content.block_maximum);
  }
  if (content.overstated) {
    // A few header bytes must not size a buffer that the blocks behind them
    // could never fill.
    return reader_error(Malformed,
                        "zstd section has a frame that records %llu content bytes, "
                        "but its blocks hold at most %llu",
                        content.frame_recorded, content.frame_capacity);
  }
  const unsigned long long content_size = content.total;
  if (content_size == ZSTD_CONTENTSIZE_UNKNOWN || content_size == ZSTD_CONTENTSIZE_ERROR)
    return Status();
  if (content_size > plain_length) {
    // The destination is too small for the frames: the same refusal that the
    // decompressor itself would report, without running it.
    return reader_error(Malformed, "zstd section failed to decode: %s",
                        ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall));
  }
  if (content_size < plain_length)
    return decoded_length_mismatch(static_cast<size_t>(content_size), plain_length);
  *recorded = true;
  return Status();
}

Status zstd_decode(const void* stored, size_t stored_length, size_t plain_length,
                   void* destination) {
  // Frame headers that record their sizes are judged against the directory
  // before decoding anything. Frames without a recorded size, and headers
  // that cannot be read, are left to the decompressor, which never writes
  // past `plain_length` bytes and names any fault.
  bool recorded = false;
  KORVO_RETURN_IF_ERROR(zstd_check_recorded_size(stored, stored_length, plain_length, &recorded));
  return judge_decoded_length(decode_frames(stored, stored_length, plain_length, destination),
                              plain_length);
}

Status zstd_decode_bounded(const void* stored, size_t stored_length, size_t plain_length,
                           std::vector<uint8_t>& output) {
  // Sizes that the headers record and that disagree with the declaration are
  // refused without a decode. Sizes that agree prove nothing: a header of a
  // few bytes may record a gigabyte in front of a one-byte block.
  bool recorded = false;
  KORVO_RETURN_IF_ERROR(zstd_check_recorded_size(stored, stored_length, plain_length, &recorded));
  // So the buffer grows only as far as decoded bytes have filled the one
  // before: a decode that runs out of room restarts into twice the room. Past
  // its first size (a small multiple of the stored bytes) the buffer never
  // exceeds twice what the frames really produce, nor the declaration; the
  // restarts together cost at most a few times one decode.
  size_t capacity = kFirstDecodeStep;
  if (stored_length > capacity / kStoredExpansionGuess) {
    capacity = stored_length <= SIZE_MAX / kStoredExpansionGuess
                   ? stored_length * kStoredExpansionGuess
                   : SIZE_MAX;
  }
  if (capacity > plain_length) capacity = plain_length;
  for (;;) {
    std::vector<uint8_t>().swap(output);  // released before the larger buffer is taken
    output.resize(capacity);
    const size_t n = decode_frames(stored, stored_length, capacity, output.data());
    if (!ZSTD_isError(n)) {
      output.resize(n);
      return judge_decoded_length(n, plain_length);
    }
    if (ZSTD_getErrorCode(n) != ZSTD_error_dstSize_tooSmall || capacity == plain_length) {
      return decoder_failure(n);
    }
    capacity = next_step(capacity, plain_length);
  }
}

}  // namespace korvo
