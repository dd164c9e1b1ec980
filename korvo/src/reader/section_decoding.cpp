#include "reader/section_decoding.h"

#include <cstring>
#include <limits>

#include "core/encoding/bitpack.h"
#include "core/encoding/checksum.h"
#include "core/encoding/codecs.h"
#include "core/encoding/delta.h"
#include "core/format/format_rules.h"
#include "korvo/format.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

constexpr uint16_t kPlain = to_underlying(SectionEncoding::PLAIN);
constexpr uint16_t kBitpack = to_underlying(SectionEncoding::BITPACK);
constexpr uint16_t kDelta = to_underlying(SectionEncoding::DELTA_BITPACK);
constexpr uint16_t kZstd = to_underlying(SectionEncoding::ZSTD);
constexpr uint16_t kLz4 = to_underlying(SectionEncoding::LZ4);

// The most plain bytes that `stored` bytes can decode to under an encoding, as
// the writer produces it:
// - a bit-packed selection is STORED only with two or more distinct values, so
//   its codes take at least one bit each: 4 plain bytes per bit;
// - delta-coded data holds sorted distinct values, so every delta takes at
//   least one bit: at most 8 bytes of item per bit;
// - a zstd block holds at most 128 KiB and takes at least 4 bytes, so a frame
//   expands at most 32768-fold (twice that is allowed for headroom);
// - an LZ4 sequence grows by at most 255 bytes per stored byte.
// A declared size beyond that is refused before a buffer is sized from it.
uint64_t largest_plain_size(uint16_t encoding, uint64_t stored) {
  uint64_t factor = 1;
  uint64_t slack = 0;
  switch (encoding) {
    case kBitpack:
      factor = 32;
      break;
    case kDelta:
      factor = 64;
      break;
    case kZstd:
      factor = 65536;
      break;
    case kLz4:
      factor = 256;
      slack = 256;
      break;
    default:
      return stored;
  }
  if (stored > (std::numeric_limits<uint64_t>::max() - slack) / factor) {
    return std::numeric_limits<uint64_t>::max();
  }
  return stored * factor + slack;
}

// Frame headers that record their sizes are judged against the directory
// before anything is allocated for the section. When they record none (or
// cannot be read), only a decode can tell: it runs into a buffer that grows
// no further than the frames really decode to, so that a caller sizes its
// destination from the declaration only once the bytes have proven it.
Status prove_zstd_plain_size(const SectionRef& ref) {
  bool recorded = false;
  KORVO_RETURN_IF_ERROR(
      zstd_check_recorded_size(ref.bytes, ref.stored_bytes, ref.plain_bytes, &recorded));
  if (recorded) return Status();
  std::vector<uint8_t> trial;
  return zstd_decode_bounded(ref.bytes, ref.stored_bytes, ref.plain_bytes, trial);
}

Status encoding_refused_for_kind(const SectionRef& ref, const std::string& name) {
  return KORVO_READER_ERROR(UnsupportedEncoding,
                            "column '%s': section kind %u uses encoding %u, "
                            "which this build does not accept for that kind",
                            name.c_str(), ref.kind, ref.encoding);
}

}  // namespace

// Encoding, kind and the codec's largest expansion, judged on the directory
// entry alone.
Status check_section_bounds(const SectionRef& ref, const std::string& name, size_t item_width) {
  if (ref.encoding > kLargestSectionEncoding) {
    return KORVO_READER_ERROR(UnsupportedEncoding, "column '%s': unhandled encoding %u",
                              name.c_str(), ref.encoding);
  }
  if (!encoding_fits_kind(ref.kind, ref.encoding, item_width))
    return encoding_refused_for_kind(ref, name);
  const uint64_t largest = largest_plain_size(ref.encoding, ref.stored_bytes);
  if (ref.plain_bytes > largest) {
    return KORVO_READER_ERROR(Malformed,
                              "column '%s': section kind %u declares %llu plain bytes, "
                              "but %llu stored bytes of encoding %u decode to at most %llu",
                              name.c_str(), ref.kind, static_cast<ull>(ref.plain_bytes),
                              static_cast<ull>(ref.stored_bytes), ref.encoding,
                              static_cast<ull>(largest));
  }
  return Status();
}

namespace {

Status dispatch_decode(const SectionRef& ref, const std::string& name, uint32_t count,
                       size_t item_width, void* destination) {
  switch (ref.encoding) {
    case kPlain:
      if (ref.plain_bytes != 0) std::memcpy(destination, ref.bytes, ref.plain_bytes);
      return Status();
    case kBitpack:
      return bitpack_decode_codes(ref.bytes, ref.stored_bytes, count,
                                  static_cast<uint32_t*>(destination));
    case kDelta:
      return delta_bitpack_decode(ref.bytes, ref.stored_bytes, count, item_width, destination);
    case kZstd:
      return zstd_decode(ref.bytes, ref.stored_bytes, ref.plain_bytes, destination);
    case kLz4:
      return lz4_decode(ref.bytes, ref.stored_bytes, ref.plain_bytes, destination);
    default:
      return KORVO_READER_ERROR(UnsupportedEncoding, "column '%s': unhandled encoding %u",
                                name.c_str(), ref.encoding);
  }
}

}  // namespace

Status check_section_decodable(const SectionRef& ref, const std::string& name, size_t item_width) {
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, item_width));
  if (ref.encoding == kZstd && ref.plain_bytes != 0) return prove_zstd_plain_size(ref);
  return Status();
}

Status decode_section_into(const SectionRef& ref, const std::string& name, uint32_t count,
                           size_t item_width, void* destination) {
  // The caller sized the destination after check_section_decodable, so only
  // the entry's own bounds are judged again here; the decoders never write
  // past ref.plain_bytes.
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, item_width));
  return dispatch_decode(ref, name, count, item_width, destination);
}

uint64_t copy_checksum_and_inspect(uint8_t* destination, const uint8_t* source, size_t length,
                                   const PieceInspector& inspector) {
  if (length == 0) return kEmptyChecksum;
  ChecksumStream stream;
  for (size_t done = 0; done < length; done += kChecksumPiece) {
    const size_t piece = length - done < kChecksumPiece ? length - done : kChecksumPiece;
    std::memcpy(destination + done, source + done, piece);
    stream.update(destination + done, piece);
    inspector.inspect(destination + done, piece, inspector.context);
  }
  return stream.digest();
}

Status plain_section_in_place(const SectionRef& ref, const std::string& name,
                              const uint8_t** bytes) {
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, 0));
  if (ref.encoding != kPlain) return encoding_refused_for_kind(ref, name);
  *bytes = ref.bytes;
  return Status();
}

Status decode_section_to_bytes(const SectionRef& ref, const std::string& name,
                               std::vector<uint8_t>* out) {
  // Judged before the vector is sized, so a declared size is never allocated
  // unless the stored bytes can fill it.
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, 0));
  if (ref.encoding == kPlain) {
    // A plain section is its own decoding: copied once, without zeroing first.
    out->assign(ref.bytes, ref.bytes + ref.plain_bytes);
    return Status();
  }
  if (ref.plain_bytes == 0) {
    out->clear();
    return Status();
  }
  if (ref.encoding == kZstd) {
    // The vector grows only as far as the frames prove the declared size.
    return zstd_decode_bounded(ref.bytes, ref.stored_bytes, ref.plain_bytes, *out);
  }
  out->assign(ref.plain_bytes, 0);
  return dispatch_decode(ref, name, 0, 0, out->data());
}

}  // namespace korvo
