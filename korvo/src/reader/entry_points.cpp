// The reader's public entry points: the checks of head, tail and file-footer
// checksum that all three share, then the reader of the file's version. No
// exception leaves them (only the forced unwind of a thread being ended goes
// through): a failed allocation inside a standard container is reported as
// code 11 like any other allocation failure.
#include <cxxabi.h>
#include <new>
#include <stdexcept>

#include "core/encoding/checksum.h"
#include "core/format/format_records.h"
#include "korvo/format.h"
#include "korvo/reader.h"
#include "reader/checked_readers.h"
#include "reader/file_footer.h"
#include "reader/reader_status.h"
#include "reader/tail_check.h"

namespace korvo {

namespace {

struct FooterLocation {
  uint64_t offset = 0;
  uint32_t bytes = 0;
  uint64_t checksum = 0;  // the tail's record of the footer's checksum
  uint16_t version = 0;
};

// The entry checks up to the file footer's checksum, which is not taken yet.
Status check_entry_before_checksum(const uint8_t* data, size_t size, FooterLocation* where) {
  if (data == nullptr) return reader_error(Malformed, "file buffer is null");
  if (size < kSmallestFileBytes) {
    return reader_error(Truncated,
                        "object is %zu bytes; the smallest well-formed .korvo file is %zu", size,
                        kSmallestFileBytes);
  }
  const FileHead head = decode_file_head(data);
  if (head.magic != kFileMagic)
    return reader_error(NotKorvo, "not a .korvo file (head magic mismatch)");
  if (head.reserved != 0) {
    return reader_error(
        Malformed,
        "head reserved bytes are %llu, not 0 — "
        "either the file is corrupt or it was written by a version this build has misidentified",
        static_cast<ull>(head.reserved));
  }
  const FileTail tail = decode_file_tail(data + size - kFileTailBytes);
  if (head.version != tail.version || head.endianness != tail.endianness ||
      head.checksum_algorithm != tail.checksum_algorithm) {
    return reader_error(
        Malformed,
        "head and tail disagree (version %u/%u, endianness %u/%u, checksum %u/%u) — "
        "the file is inconsistent with itself",
        head.version, tail.version, head.endianness, tail.endianness, head.checksum_algorithm,
        tail.checksum_algorithm);
  }
  uint64_t footer_offset = 0;
  KORVO_RETURN_IF_ERROR(check_tail(tail, size, &footer_offset));
  where->offset = footer_offset;
  where->bytes = tail.footer_bytes;
  where->checksum = tail.footer_checksum;
  where->version = tail.version;
  return Status();
}

Status check_footer_checksum(const uint8_t* data, const FooterLocation& where) {
  const uint64_t computed = checksum_xxh3_64(data + where.offset, where.bytes);
  if (computed != where.checksum) return footer_checksum_mismatch(where.checksum, computed);
  return Status();
}

// Runs a reader, turning any exception that a standard container or the
// platform raises into a status.
template <typename Read>
Status guarded(Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return reader_error(OutOfMemory, "out of memory while reading the file");
  } catch (const std::exception& e) {
    return reader_error(Malformed, "reading the file failed: %s", e.what());
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being cancelled or ended must unwind
  } catch (...) {
    return reader_error(Malformed, "reading the file failed with an unknown exception");
  }
}

// The entry checks, then the reader of the file's version, given the file
// footer's place that the checks established.
template <typename Read>
Status read_checked(const uint8_t* data, size_t size, Read read) {
  return guarded([&] {
    FooterLocation where;
    KORVO_RETURN_IF_ERROR(check_entry_before_checksum(data, size, &where));
    KORVO_RETURN_IF_ERROR(check_footer_checksum(data, where));
    if (where.version != 1) return unsupported_version_status(where.version);
    return read(where);
  });
}

// The same for a reader of one row group, which parses the file footer on
// every call: its version-1 reader is handed the footer parsed in the pass
// that takes its checksum, with the outcome of the checks above.
template <typename Read>
Status read_row_group_checked(const uint8_t* data, size_t size, Read read) {
  return guarded([&] {
    FooterLocation where;
    KORVO_RETURN_IF_ERROR(check_entry_before_checksum(data, size, &where));
    if (where.version != 1) {
      KORVO_RETURN_IF_ERROR(check_footer_checksum(data, where));
      return unsupported_version_status(where.version);
    }
    CheckedFile file;
    KORVO_RETURN_IF_ERROR(
        open_verified_file(data, where.offset, where.bytes, where.checksum, &file));
    return read(file);
  });
}

}  // namespace

Status read_metadata(const uint8_t* data, size_t size, FileMetadata* out) {
  if (out == nullptr) return reader_error(Malformed, "read_metadata: out is null");
  return read_checked(data, size, [&](const FooterLocation& where) {
    return v1::read_metadata(data, size, where.offset, where.bytes, out);
  });
}

Status read_row_group_metadata(const uint8_t* data, size_t size, uint32_t row_group,
                               RowGroupMetadata* out) {
  if (out == nullptr) return reader_error(Malformed, "read_row_group_metadata: out is null");
  return read_row_group_checked(data, size, [&](const CheckedFile& file) {
    return v1::read_row_group_metadata(file, row_group, out);
  });
}

Status read_morsel(const uint8_t* data, size_t size, uint32_t row_group, const ReadOptions& options,
                   CxxMorsel* out) {
  if (out == nullptr) return reader_error(Malformed, "read_morsel: out is null");
  return read_row_group_checked(data, size, [&](const CheckedFile& file) {
    return v1::read_morsel(file, row_group, options, out);
  });
}

}  // namespace korvo
