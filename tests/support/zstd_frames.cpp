/*
 * Makes zstd frames for codec and reader tests, either through the library or by writing frame and
 * block headers byte by byte, so that a frame can record a content size its blocks never produce.
 * append_blocks lays out the blocks of every hand-built frame; padded and joined extend a finished
 * frame with a skippable frame or a second frame.
 */
#include "support/zstd_frames.h"

#include <zstd.h>

#include <stdexcept>

#include "core/format/little_endian.h"
#include "support/section_compression.h"

namespace korvo::testing {

std::vector<uint8_t> sized_zstd_frame(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> frame;
  if (!zstd_compress(plain.data(), plain.size(), 3, frame))
    throw std::runtime_error("zstd declined the bytes");
  return frame;
}

std::vector<uint8_t> unsized_zstd_frame(const std::vector<uint8_t>& plain) {
  // The buffer is sized to ZSTD_compressBound so that one ZSTD_compress2 call has room for the
  // whole frame; turning off the content-size flag keeps the size out of the header, and the check
  // below confirms it.
  std::vector<uint8_t> frame(ZSTD_compressBound(plain.size()));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  const size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  frame.resize(size);
  if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != ZSTD_CONTENTSIZE_UNKNOWN) {
    throw std::runtime_error("the frame records its content size");
  }
  return frame;
}

std::vector<uint8_t> frame_recording(uint64_t recorded) {
  std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  append_u64(frame, recorded);
  // A block header of size 1, raw, last, built as in append_blocks: 1 << 3 | 0 << 1 | 1 = 9,
  // followed by its one byte.
  const std::vector<uint8_t> last_raw_block = {0x09, 0x00, 0x00, 'x'};
  frame.insert(frame.end(), last_raw_block.begin(), last_raw_block.end());
  return frame;
}

std::vector<uint8_t> frame_recording(uint64_t recorded, size_t stored_bytes) {
  return padded(frame_recording(recorded), stored_bytes);
}

std::vector<uint8_t> padded(std::vector<uint8_t> frames, size_t stored_bytes) {
  append_u32(frames, 0x184D2A50u);  // a skippable frame's magic, then its length
  // The length counts only what follows the length field: with 20 input bytes and stored_bytes 40,
  // the magic brings the size to 24, the length is 40 - 24 - 4 = 12, and the resize adds those 12
  // zero bytes.
  append_u32(frames, static_cast<uint32_t>(stored_bytes - frames.size() - 4));
  frames.resize(stored_bytes, 0);
  return frames;
}

namespace {

void append_blocks(const std::vector<BlockRun>& runs, std::vector<uint8_t>& frame) {
  // Every block of every run is counted first, so the last flag falls only on the final block of
  // the final run.
  size_t blocks_left = 0;
  for (const BlockRun& run : runs) blocks_left += run.count;
  for (const BlockRun& run : runs) {
    const size_t body = run.type == BlockType::Rle ? 1 : run.size;
    const uint8_t fill = run.type == BlockType::Compressed ? 0 : 'x';
    for (size_t i = 0; i < run.count; ++i) {
      const uint32_t last = --blocks_left == 0 ? 1 : 0;
      // The three header bytes go out little-endian, with the size above the type and the last
      // bit; a compressed run of size 4 that is not last gives 4 << 3 | 2 << 1 = 36.
      const uint32_t header = run.size << 3 | static_cast<uint32_t>(run.type) << 1 | last;
      frame.push_back(static_cast<uint8_t>(header));
      frame.push_back(static_cast<uint8_t>(header >> 8));
      frame.push_back(static_cast<uint8_t>(header >> 16));
      frame.insert(frame.end(), body, fill);
    }
  }
}

}  // namespace

std::vector<uint8_t> frame_of_blocks(uint64_t recorded, const std::vector<BlockRun>& runs) {
  std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};  // single segment, 8-byte size
  append_u64(frame, recorded);
  append_blocks(runs, frame);
  return frame;
}

std::vector<uint8_t> unsized_frame_of_blocks(const std::vector<BlockRun>& runs) {
  // No size, then the window descriptor: exponent 10, mantissa 0, 2^20 bytes.
  std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 10 << 3};
  append_blocks(runs, frame);
  return frame;
}

std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace korvo::testing
