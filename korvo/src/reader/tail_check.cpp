// The tail check and the footer location that it yields.
#include "reader/tail_check.h"

#include "core/error_status.h"
#include "core/format/format_records.h"
#include "korvo/probe.h"

namespace korvo {

Status check_tail(const FileTail& tail, uint64_t object_size, uint64_t* footer_offset) {
  if (tail.magic != kFileMagic) {
    return reader_error(NotKorvo, "not a .korvo file (tail magic mismatch)");
  }
  // The bounds are inclusive, so both kFormatVersionReadMin and kFormatVersionReadMax are
  // readable; any other version gets the migration advice rather than a generic error.
  if (tail.version < kFormatVersionReadMin || tail.version > kFormatVersionReadMax) {
    return unsupported_version_status(tail.version);
  }
  if (tail.endianness != to_underlying(Endianness::LITTLE)) {
    return reader_error(
        WrongEndianness,
        "file declares endianness %u; this build reads only little-endian (%u). "
        "The format copies buffers verbatim, so byte-swapping is not a correct recovery.",
        unsigned{tail.endianness}, unsigned{to_underlying(Endianness::LITTLE)});
  }
  if (tail.checksum_algorithm != to_underlying(ChecksumAlgorithm::XXH3_64)) {
    return reader_error(
        UnknownChecksum,
        "file uses checksum algorithm %u; "
        "this build implements only %u (XXH3-64), so its integrity cannot be verified",
        unsigned{tail.checksum_algorithm}, unsigned{to_underlying(ChecksumAlgorithm::XXH3_64)});
  }
  if (tail.reserved != 0) {
    return reader_error(
        Malformed,
        "tail reserved bytes are %u, not 0 \u2014 "
        "either the file is corrupt or it was written by a version this build has misidentified",
        tail.reserved);
  }
  // Callers refuse objects under 96 bytes; should one slip through, no
  // footer fits rather than the subtraction wrapping.
  const uint64_t available = object_size >= kHeadAndTailBytes ? object_size - kHeadAndTailBytes : 0;
  // The footer must fit between the head and the tail; a footer_bytes that equals available is
  // accepted and leaves no bytes between them.
  if (tail.footer_bytes > available) {
    return reader_error(
        Truncated,
        "footer claims %u bytes but only %llu are available between the head and the tail",
        tail.footer_bytes, static_cast<unsigned long long>(available));
  }
  *footer_offset = object_size - kFileTailBytes - tail.footer_bytes;
  return Status();
}

Status footer_extent(const uint8_t* tail, size_t tail_len, uint64_t object_size, uint64_t* offset,
                     uint64_t* nbytes) {
  // The outputs are checked first, so a null output is reported even when the tail bytes are also
  // missing.
  if (offset == nullptr || nbytes == nullptr) {
    return reader_error(Malformed, "footer_extent: null output");
  }
  if (tail == nullptr || tail_len < kFileTailBytes) {
    return reader_error(Truncated, "footer_extent: need the last %zu bytes, got %zu",
                        kFileTailBytes, tail_len);
  }
  // Refusing small objects here keeps the size precondition that check_tail relies on.
  if (object_size < kSmallestFileBytes) {
    return reader_error(
        Truncated,
        "footer_extent: object is %llu bytes; the smallest well-formed .korvo file is %zu",
        static_cast<unsigned long long>(object_size), kSmallestFileBytes);
  }
  // The tail is the last 24 of the given bytes, however many the caller
  // passed (up to the whole object).
  const FileTail parsed = decode_file_tail(tail + (tail_len - kFileTailBytes));
  uint64_t footer_offset = 0;
  // Both outputs are written only after check_tail succeeds, so on any failure *offset and *nbytes
  // keep the caller's values.
  KORVO_RETURN_IF_ERROR(check_tail(parsed, object_size, &footer_offset));
  *offset = footer_offset;
  *nbytes = parsed.footer_bytes;
  return Status();
}

}  // namespace korvo
