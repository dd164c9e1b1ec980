// Parsing and validation of the file footer. Every count is measured against
// the bytes that remain before anything is sized from it, and every range is
// compared without sums that could wrap.
#include "reader/file_footer.h"

#include "core/format/byte_cursor.h"
#include "core/format/format_records.h"
#include "core/format/schema_tree.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

// [offset, offset + bytes) ends at or before `limit`, tested without a sum.
bool range_ends_within(uint64_t offset, uint64_t bytes, uint64_t limit) {
  return bytes <= limit && offset <= limit - bytes;
}

Status check_directory_entry(const RowGroupDirEntry& e, uint32_t i, uint64_t rows_before,
                             uint64_t footer_offset) {
  if (e.reserved != 0) {
    return KORVO_READER_ERROR(Malformed, "row group %u: reserved bytes are %u, not 0", i,
                              e.reserved);
  }
  if (e.first_row != rows_before) {
    return KORVO_READER_ERROR(
        Malformed,
        "row group %u declares first_row %llu but the row groups before it hold %llu rows", i,
        static_cast<ull>(e.first_row), static_cast<ull>(rows_before));
  }
  if (e.byte_offset < kFileHeadBytes) {
    return KORVO_READER_ERROR(Malformed,
                              "row group %u: data region starts at %llu, inside the %zu-byte head",
                              i, static_cast<ull>(e.byte_offset), kFileHeadBytes);
  }
  if (!range_ends_within(e.byte_offset, e.byte_bytes, footer_offset)) {
    return KORVO_READER_ERROR(
        Malformed,
        "row group %u: data region spans [%llu, %llu) which runs past the file footer at %llu", i,
        static_cast<ull>(e.byte_offset), static_cast<ull>(e.byte_offset + e.byte_bytes),
        static_cast<ull>(footer_offset));
  }
  if (e.footer_bytes == 0) {
    return KORVO_READER_ERROR(
        Malformed, "row group %u declares a zero-byte footer, which cannot hold even its header",
        i);
  }
  const uint64_t data_end = e.byte_offset + e.byte_bytes;  // bounded by the footer offset above
  if (e.footer_offset < data_end) {
    return KORVO_READER_ERROR(
        Malformed,
        "row group %u: its footer at %llu overlaps its own data region, which ends at %llu", i,
        static_cast<ull>(e.footer_offset), static_cast<ull>(data_end));
  }
  if (!range_ends_within(e.footer_offset, e.footer_bytes, footer_offset)) {
    return KORVO_READER_ERROR(
        Malformed,
        "row group %u: its footer spans [%llu, %llu) which runs past the file footer at %llu", i,
        static_cast<ull>(e.footer_offset), static_cast<ull>(e.footer_offset + e.footer_bytes),
        static_cast<ull>(footer_offset));
  }
  return Status();
}

Status parse_directory(ByteCursor& cursor, uint64_t footer_offset, FileFooter* out) {
  const uint32_t count = out->header.row_group_count;
  if (count == 0) {
    return KORVO_READER_ERROR(
        Malformed,
        "file declares 0 row groups; a .korvo file with no row groups describes no data");
  }
  if (static_cast<uint64_t>(count) * kRowGroupDirEntryBytes > cursor.remaining()) {
    return KORVO_READER_ERROR(
        Malformed, "file claims %u row groups, which cannot fit in its remaining %zu footer bytes",
        count, cursor.remaining());
  }
  // Reserved rather than resized: every entry is then written once, by its
  // decoding, which matters to the per-row-group readers that parse the
  // whole directory on every call.
  out->directory.reserve(count);
  uint64_t rows = 0;
  for (uint32_t i = 0; i < count; ++i) {
    out->directory.push_back(decode_row_group_dir_entry(cursor.take(kRowGroupDirEntryBytes)));
    const RowGroupDirEntry& e = out->directory.back();
    KORVO_RETURN_IF_ERROR(check_directory_entry(e, i, rows, footer_offset));
    // A running total that wrapped could agree with any header count.
    if (e.row_count > UINT64_MAX - rows) {
      return KORVO_READER_ERROR(
          Malformed,
          "row group %u declares %llu rows but the row groups before it already hold %llu — "
          "the file's row count would exceed 64 bits",
          i, static_cast<ull>(e.row_count), static_cast<ull>(rows));
    }
    rows += e.row_count;
  }
  if (out->header.row_count != rows) {
    return KORVO_READER_ERROR(Malformed, "file declares %llu rows but its row groups hold %llu",
                              static_cast<ull>(out->header.row_count), static_cast<ull>(rows));
  }
  return Status();
}

}  // namespace

Status parse_file_footer(const uint8_t* footer, uint32_t length, uint64_t footer_offset,
                         FileFooter* out, FooterStatistics statistics) {
  ByteCursor cursor(footer, length);
  const uint8_t* header = cursor.take(kFileFooterHeaderBytes);
  if (header == nullptr)
    return KORVO_READER_ERROR(Truncated, "file footer is too small to hold its header");
  out->header = decode_file_footer_header(header);
  const FileFooterHeader& h = out->header;
  if (h.magic != kFileFooterMagic) {
    return KORVO_READER_ERROR(
        Malformed,
        "file footer magic is 0x%08X, not 0x%08X. "
        "This is almost certainly a .korvo file written before row groups were packed into files, "
        "when one file WAS one row group; v1 was draft and its layout changed. "
        "Regenerate the file with the current writer.",
        h.magic, kFileFooterMagic);
  }
  if (h.layout_version != kFooterLayoutVersion) {
    return KORVO_READER_ERROR(UnsupportedVersion,
                              "file footer declares layout version %u; this build implements %u",
                              h.layout_version, kFooterLayoutVersion);
  }
  if (h.reserved != 0) {
    return KORVO_READER_ERROR(Malformed, "file footer header reserved bytes are %u, not 0",
                              h.reserved);
  }
  if (!cursor.read_bytes(h.writer_tag_length, &out->writer_tag)) {
    return KORVO_READER_ERROR(
        Truncated, "file writer tag claims %u bytes but only %zu remain in the file footer",
        h.writer_tag_length, cursor.remaining());
  }
  KORVO_RETURN_IF_ERROR(parse_directory(cursor, footer_offset, out));
  KORVO_RETURN_IF_ERROR(decode_schema(cursor, h.column_count, &out->schema));
  const uint64_t nodes = count_schema_nodes(out->schema);
  if (statistics == FooterStatistics::CheckOnly)
    return skip_statistics_blocks(cursor, out->directory.size(), nodes);
  return decode_statistics_blocks(cursor, out->directory.size(), nodes, &out->statistics);
}

Status open_checked_file(const uint8_t* data, uint64_t footer_offset, uint32_t footer_bytes,
                         FooterStatistics statistics, CheckedFile* out) {
  out->data = data;
  return parse_file_footer(data + footer_offset, footer_bytes, footer_offset, &out->footer,
                           statistics);
}

}  // namespace korvo
