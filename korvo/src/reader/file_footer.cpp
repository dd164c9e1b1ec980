// Parsing and validation of the file footer. Every count is measured against
// the bytes that remain before anything is sized from it, and every range is
// compared without sums that could wrap.
#include "reader/file_footer.h"

#include <exception>

#include "core/encoding/checksum.h"
#include "core/format/byte_cursor.h"
#include "core/format/format_records.h"
#include "core/format/schema_tree.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

// The file footer's checksum taken piece by piece as the parse reaches each
// piece, so that the parse reads bytes that the hash has just brought into
// the cache: a footer larger than the cache then comes from memory once, not
// once for the checksum and again for the parse. Where the parse stops does
// not change the digest: the pieces not reached are hashed at the end.
class FooterHashing {
 public:
  FooterHashing(const uint8_t* footer, uint32_t length) : footer_(footer), length_(length) {}

  // Hashes the pieces up to the one holding the byte at `at`, a position
  // inside the footer or at its end.
  void reach(const uint8_t* at) {
    const size_t upto = static_cast<size_t>(at - footer_);
    while (hashed_ <= upto && hashed_ < length_) hash_piece();
  }

  static void reached(const uint8_t* at, void* hashing) {
    static_cast<FooterHashing*>(hashing)->reach(at);
  }

  // The checksum of the whole footer.
  uint64_t digest() {
    while (hashed_ < length_) hash_piece();
    return stream_.digest();
  }

 private:
  void hash_piece() {
    const size_t left = length_ - hashed_;
    const size_t piece = left < kChecksumPiece ? left : kChecksumPiece;
    stream_.update(footer_ + hashed_, piece);
    hashed_ += piece;
  }

  const uint8_t* footer_;
  size_t length_;
  size_t hashed_ = 0;
  ChecksumStream stream_;
};

// [offset, offset + bytes) ends at or before `limit`, tested without a sum.
bool range_ends_within(uint64_t offset, uint64_t bytes, uint64_t limit) {
  return bytes <= limit && offset <= limit - bytes;
}

// The first test of a directory entry that fails, in the order they are made.
enum class EntryFault {
  kNone,
  kReserved,
  kFirstRow,
  kDataInHead,
  kDataPastFooter,
  kZeroFooter,
  kFooterOverlapsData,
  kFooterPastFooter,
  kRowsOverflow,
};

// The tests alone, without a status, so that the loop over a directory of
// many entries builds none for the entries that pass.
EntryFault first_entry_fault(const RowGroupDirEntry& e, uint64_t rows_before,
                             uint64_t footer_offset) {
  if (e.reserved != 0) return EntryFault::kReserved;
  if (e.first_row != rows_before) return EntryFault::kFirstRow;
  if (e.byte_offset < kFileHeadBytes) return EntryFault::kDataInHead;
  if (!range_ends_within(e.byte_offset, e.byte_bytes, footer_offset))
    return EntryFault::kDataPastFooter;
  if (e.footer_bytes == 0) return EntryFault::kZeroFooter;
  // The data region ends at or before the footer offset, by the test above.
  if (e.footer_offset < e.byte_offset + e.byte_bytes) return EntryFault::kFooterOverlapsData;
  if (!range_ends_within(e.footer_offset, e.footer_bytes, footer_offset))
    return EntryFault::kFooterPastFooter;
  // A running total that wrapped could agree with any header count.
  if (e.row_count > UINT64_MAX - rows_before) return EntryFault::kRowsOverflow;
  return EntryFault::kNone;
}

Status entry_fault_status(EntryFault fault, const RowGroupDirEntry& e, uint32_t i,
                          uint64_t rows_before, uint64_t footer_offset) {
  const uint64_t data_end = e.byte_offset + e.byte_bytes;
  switch (fault) {
    case EntryFault::kNone:
      return Status();
    case EntryFault::kReserved:
      return reader_error(Malformed, "row group %u: reserved bytes are %u, not 0", i, e.reserved);
    case EntryFault::kFirstRow:
      return reader_error(
          Malformed,
          "row group %u declares first_row %llu but the row groups before it hold %llu rows", i,
          static_cast<ull>(e.first_row), static_cast<ull>(rows_before));
    case EntryFault::kDataInHead:
      return reader_error(Malformed,
                          "row group %u: data region starts at %llu, inside the %zu-byte head", i,
                          static_cast<ull>(e.byte_offset), kFileHeadBytes);
    case EntryFault::kDataPastFooter:
      return reader_error(
          Malformed,
          "row group %u: data region spans [%llu, %llu) which runs past the file footer at %llu", i,
          static_cast<ull>(e.byte_offset), static_cast<ull>(data_end),
          static_cast<ull>(footer_offset));
    case EntryFault::kZeroFooter:
      return reader_error(
          Malformed, "row group %u declares a zero-byte footer, which cannot hold even its header",
          i);
    case EntryFault::kFooterOverlapsData:
      return reader_error(
          Malformed,
          "row group %u: its footer at %llu overlaps its own data region, which ends at %llu", i,
          static_cast<ull>(e.footer_offset), static_cast<ull>(data_end));
    case EntryFault::kFooterPastFooter:
      return reader_error(
          Malformed,
          "row group %u: its footer spans [%llu, %llu) which runs past the file footer at %llu", i,
          static_cast<ull>(e.footer_offset), static_cast<ull>(e.footer_offset + e.footer_bytes),
          static_cast<ull>(footer_offset));
    case EntryFault::kRowsOverflow:
      return reader_error(
          Malformed,
          "row group %u declares %llu rows but the row groups before it already hold %llu — "
          "the file's row count would exceed 64 bits",
          i, static_cast<ull>(e.row_count), static_cast<ull>(rows_before));
  }
  return Status();
}

Status parse_directory(ByteCursor& cursor, uint64_t footer_offset, FooterStatistics records,
                       FileFooter* out, FooterHashing* hashing) {
  const uint32_t count = out->header.row_group_count;
  if (count == 0) {
    return reader_error(
        Malformed,
        "file declares 0 row groups; a .korvo file with no row groups describes no data");
  }
  if (static_cast<uint64_t>(count) * kRowGroupDirEntryBytes > cursor.remaining()) {
    return reader_error(
        Malformed, "file claims %u row groups, which cannot fit in its remaining %zu footer bytes",
        count, cursor.remaining());
  }
  out->directory_bytes = cursor.position();
  // The per-row-group readers, which parse the whole directory on every
  // call, keep no copy of it: writing one would cost them more than reading
  // the entries does. Reserved rather than resized: every entry is then
  // written once, by its decoding.
  const bool keep = records == FooterStatistics::Decode;
  if (keep) out->directory.reserve(count);
  uint64_t rows = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (hashing != nullptr) hashing->reach(cursor.position());
    const RowGroupDirEntry e = decode_row_group_dir_entry(cursor.take(kRowGroupDirEntryBytes));
    const EntryFault fault = first_entry_fault(e, rows, footer_offset);
    if (fault != EntryFault::kNone) return entry_fault_status(fault, e, i, rows, footer_offset);
    if (keep) out->directory.push_back(e);
    rows += e.row_count;
  }
  if (out->header.row_count != rows) {
    return reader_error(Malformed, "file declares %llu rows but its row groups hold %llu",
                        static_cast<ull>(out->header.row_count), static_cast<ull>(rows));
  }
  return Status();
}

// parse_file_footer, telling `hashing` (when given) of the bytes it reaches.
Status parse_footer(const uint8_t* footer, uint32_t length, uint64_t footer_offset, FileFooter* out,
                    FooterStatistics statistics, FooterHashing* hashing) {
  ByteCursor cursor(footer, length);
  const uint8_t* header = cursor.take(kFileFooterHeaderBytes);
  if (header == nullptr)
    return reader_error(Truncated, "file footer is too small to hold its header");
  out->header = decode_file_footer_header(header);
  const FileFooterHeader& h = out->header;
  if (h.magic != kFileFooterMagic) {
    return reader_error(
        Malformed,
        "file footer magic is 0x%08X, not 0x%08X. "
        "This is almost certainly a .korvo file written before row groups were packed into files, "
        "when one file WAS one row group; v1 was draft and its layout changed. "
        "Regenerate the file with the current writer.",
        h.magic, kFileFooterMagic);
  }
  if (h.layout_version != kFooterLayoutVersion) {
    return reader_error(UnsupportedVersion,
                        "file footer declares layout version %u; this build implements %u",
                        h.layout_version, kFooterLayoutVersion);
  }
  if (h.reserved != 0) {
    return reader_error(Malformed, "file footer header reserved bytes are %u, not 0", h.reserved);
  }
  if (!cursor.read_bytes(h.writer_tag_length, &out->writer_tag)) {
    return reader_error(Truncated,
                        "file writer tag claims %u bytes but only %zu remain in the file footer",
                        h.writer_tag_length, cursor.remaining());
  }
  KORVO_RETURN_IF_ERROR(parse_directory(cursor, footer_offset, statistics, out, hashing));
  KORVO_RETURN_IF_ERROR(decode_schema(cursor, h.column_count, &out->schema));
  const uint64_t nodes = count_schema_nodes(out->schema);
  if (statistics == FooterStatistics::CheckOnly) {
    BlocksProgress progress;
    if (hashing != nullptr) progress = BlocksProgress{FooterHashing::reached, hashing};
    return skip_statistics_blocks(cursor, h.row_group_count, nodes, progress);
  }
  return decode_statistics_blocks(cursor, h.row_group_count, nodes, &out->statistics);
}

}  // namespace

RowGroupDirEntry directory_entry(const FileFooter& footer, uint32_t r) {
  return decode_row_group_dir_entry(footer.directory_bytes +
                                    static_cast<size_t>(r) * kRowGroupDirEntryBytes);
}

Status footer_checksum_mismatch(uint64_t recorded, uint64_t computed) {
  return reader_error(ChecksumMismatch,
                      "footer checksum mismatch: recorded %llu, computed %llu — "
                      "the directory is corrupt and every offset in it is suspect",
                      static_cast<ull>(recorded), static_cast<ull>(computed));
}

Status parse_file_footer(const uint8_t* footer, uint32_t length, uint64_t footer_offset,
                         FileFooter* out, FooterStatistics statistics) {
  return parse_footer(footer, length, footer_offset, out, statistics, nullptr);
}

Status open_checked_file(const uint8_t* data, uint64_t footer_offset, uint32_t footer_bytes,
                         FooterStatistics statistics, CheckedFile* out) {
  out->data = data;
  return parse_file_footer(data + footer_offset, footer_bytes, footer_offset, &out->footer,
                           statistics);
}

// The parse runs on bytes that may yet fail the checksum, so its failure is
// held until the checksum is known. That covers an exception too: sizing
// records from damaged bytes may fail where the checksum, taken first, would
// have refused them before anything was sized.
Status open_verified_file(const uint8_t* data, uint64_t footer_offset, uint32_t footer_bytes,
                          uint64_t recorded_checksum, CheckedFile* out) {
  out->data = data;
  const uint8_t* footer = data + footer_offset;
  FooterHashing hashing(footer, footer_bytes);
  Status parsed;
  try {
    parsed = parse_footer(footer, footer_bytes, footer_offset, &out->footer,
                          FooterStatistics::CheckOnly, &hashing);
  } catch (const std::exception&) {
    const uint64_t computed = hashing.digest();
    if (computed != recorded_checksum) return footer_checksum_mismatch(recorded_checksum, computed);
    throw;
  }
  const uint64_t computed = hashing.digest();
  if (computed != recorded_checksum) return footer_checksum_mismatch(recorded_checksum, computed);
  return parsed;
}

}  // namespace korvo
