/*
 * Wraps the LZ4 block API for sections. Encoding is two calls: size the buffer with
 * lz4_encode_capacity, then compress into it with lz4_encode_into, which gives up unless the block
 * is strictly smaller. Decoding checks that both lengths fit an int, decodes one raw block, and
 * requires exactly the declared plain length.
 */
#include <lz4.h>

#include "core/encoding/codecs.h"
#include "core/encoding/section_encoders.h"
#include "core/error_status.h"

namespace korvo {

size_t lz4_encode_capacity(size_t length) {
  // A 0 result means the input is empty or too large for one block, and the caller should not
  // compress.
  if (length == 0 || length > kLz4MaxInputSize) return 0;
  const int bound = LZ4_compressBound(static_cast<int>(length));  // fits: at most 0x7E000000
  return bound <= 0 ? 0 : static_cast<size_t>(bound);
}

size_t lz4_encode_into(const void* source, size_t length, uint8_t* destination, size_t capacity) {
  // The caller passes lz4_encode_capacity(length), which fits an int.
  const int n =
      LZ4_compress_default(static_cast<const char*>(source), reinterpret_cast<char*>(destination),
                           static_cast<int>(length), static_cast<int>(capacity));
  // A failed compression, or a block no smaller than its source, returns 0. For example, 100 bytes
  // that compress to 100 bytes are declined.
  return n <= 0 || static_cast<size_t>(n) >= length ? 0 : static_cast<size_t>(n);
}

Status lz4_decode(const void* stored, size_t stored_length, size_t plain_length,
                  void* destination) {
  // Both lengths are cast to int below, so larger values are refused before that cast.
  if (stored_length > kLz4DecodeCeiling || plain_length > kLz4DecodeCeiling) {
    return reader_error(
        Malformed,
        "lz4 section declares %llu stored / %llu plain bytes, past the codec's 2GB block ceiling",
        static_cast<unsigned long long>(stored_length),
        static_cast<unsigned long long>(plain_length));
  }
  if (plain_length == 0) return Status(Malformed, "lz4 section declares zero plain bytes");
  // The safe decoder never reads past the stored bytes nor writes past the
  // plain length, whatever the block holds.
  const int n =
      LZ4_decompress_safe(static_cast<const char*>(stored), static_cast<char*>(destination),
                          static_cast<int>(stored_length), static_cast<int>(plain_length));
  if (n < 0) {
    return reader_error(Malformed, "lz4 section failed to decode (error %d)", n);
  }
  // A block that decodes cleanly but yields fewer bytes than declared is also refused.
  if (static_cast<size_t>(n) != plain_length) {
    return reader_error(Malformed,
                        "lz4 section decodes to %d bytes but the directory declares %llu", n,
                        static_cast<unsigned long long>(plain_length));
  }
  return Status();
}

}  // namespace korvo
