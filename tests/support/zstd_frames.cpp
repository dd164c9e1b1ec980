#include "support/zstd_frames.h"

#include <zstd.h>

#include <stdexcept>

#include "korvo/codecs.h"

namespace korvo::testing {

std::vector<uint8_t> sized_zstd_frame(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> frame;
  if (!zstd_encode(plain.data(), plain.size(), 3, frame)) throw std::runtime_error("zstd_encode declined");
  return frame;
}

std::vector<uint8_t> unsized_zstd_frame(const std::vector<uint8_t>& plain) {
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

std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace korvo::testing
