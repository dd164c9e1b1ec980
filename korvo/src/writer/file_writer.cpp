// korvo::FileWriter: begin (the head), add_row_group (one row group's data
// region and footer), finish (the file footer and the tail); and the one-shot
// korvo::write_morsel.
#include <limits>

#include "core/encoding/checksum.h"
#include "core/error_status.h"
#include "core/format/column_tree.h"
#include "core/format/format_records.h"
#include "core/format/little_endian.h"
#include "core/format/schema_tree.h"
#include "korvo/image_buffer.h"
#include "korvo/writer.h"
#include "writer/column_encoding.h"
#include "writer/file_writer_state.h"
#include "writer/row_group_assembly.h"
#include "writer/section_writer.h"
#include "writer/vector_storage.h"

namespace korvo {

namespace {

constexpr int32_t kLowestZstdLevel = 1;
constexpr int32_t kHighestZstdLevel = 22;

// Accepts ZSTD only with a level from 1 to 22, and NONE or LZ4 only with zstd_level left at 0; any
// other codec value fails. For example, ZSTD with level 0 fails on the range check, and LZ4 with
// level 3 fails because the level would go unused.
Status check_codec_options(const WriteOptions& options) {
  const uint8_t codec = to_underlying(options.codec);
  if (options.codec == SectionCodec::ZSTD) {
    if (options.zstd_level < kLowestZstdLevel || options.zstd_level > kHighestZstdLevel) {
      return writer_error(Malformed, "codec is zstd but zstd_level is %d — zstd levels run 1 to 22",
                          options.zstd_level);
    }
    return Status();
  }
  if (options.codec != SectionCodec::NONE && options.codec != SectionCodec::LZ4) {
    return writer_error(Malformed, "unknown section codec %u", static_cast<unsigned>(codec));
  }
  if (options.zstd_level != 0) {
    return writer_error(
        Malformed,
        "zstd_level is %d but the selected codec is not zstd — the level would be ignored",
        options.zstd_level);
  }
  return Status();
}

// The head is encoded into a temporary vector and appended in one piece; start_image calls this
// straight after clearing the image, so the head always begins at offset 0.
void append_file_head(ImageBuffer& image) {
  std::vector<uint8_t> out;
  FileHead head;
  head.magic = kFileMagic;
  head.version = kFormatVersionWritten;
  head.endianness = to_underlying(Endianness::LITTLE);
  head.checksum_algorithm = to_underlying(ChecksumAlgorithm::XXH3_64);
  encode_file_head(head, out);
  image.append(out.data(), out.size());
}

// The footer's records are encoded into `out`, a small vector, and then
// appended to the image in one piece.
void encode_file_footer(std::vector<uint8_t>& out, const FileWriterState& state) {
  // The u32 casts below rest on checks made earlier: finish rejects a directory larger than u32,
  // and check_begin rejects a writer_tag that is too long.
  FileFooterHeader header;
  header.magic = kFileFooterMagic;
  header.layout_version = kFooterLayoutVersion;
  header.row_count = state.rows_written;
  header.row_group_count = static_cast<uint32_t>(state.directory.size());
  header.column_count = static_cast<uint32_t>(state.schema.size());
  header.file_uuid = state.options.file_uuid;
  header.created_at_unix_us = state.options.created_at_unix_us;
  header.writer_tag_length = static_cast<uint32_t>(state.options.writer_tag.size());
  // The records go in a fixed order: header, raw tag bytes, one directory entry per row group, the
  // schema, then the statistics blocks.
  encode_file_footer_header(header, out);
  append_bytes(out, state.options.writer_tag.data(), state.options.writer_tag.size());
  for (const RowGroupDirEntry& entry : state.directory) encode_row_group_dir_entry(entry, out);
  encode_schema(state.schema, out);
  encode_statistics_blocks(state.row_group_statistics, out);
}

// The tail closes the file with the footer's size and checksum, computed by finish, and with the
// same kFileMagic that the head opens with.
void append_file_tail(ImageBuffer& image, uint32_t footer_bytes, uint64_t footer_checksum) {
  std::vector<uint8_t> out;
  FileTail tail;
  tail.footer_bytes = footer_bytes;
  tail.footer_checksum = footer_checksum;
  tail.version = kFormatVersionWritten;
  tail.endianness = to_underlying(Endianness::LITTLE);
  tail.checksum_algorithm = to_underlying(ChecksumAlgorithm::XXH3_64);
  tail.magic = kFileMagic;
  encode_file_tail(tail, out);
  image.append(out.data(), out.size());
}

}  // namespace

FileWriter::FileWriter() : state_(new FileWriterState()) {}

FileWriter::~FileWriter() = default;

// Counts only accepted row groups, since add_row_group appends to the directory only on success.
uint64_t FileWriter::row_group_count() const { return state_->directory.size(); }

namespace {

// The checks of begin that leave the writer and the image untouched.
Status check_begin(const FileWriterState& state, const WriteOptions& options, bool out_given) {
  // None of these checks modify anything, so after a failed begin, `begun` is still false and
  // begin can be called again.
  if (!out_given) return writer_error(Malformed, "FileWriter::begin: out is null");
  if (state.begun) return writer_error(Malformed, "FileWriter::begin called twice");
  KORVO_RETURN_IF_ERROR(check_codec_options(options));
  // Every footer carries the tag behind a u32 length.
  if (options.writer_tag.size() > std::numeric_limits<uint32_t>::max()) {
    return writer_error(Malformed,
                        "writer_tag is %zu bytes, which exceeds the 32-bit writer_tag_length field",
                        options.writer_tag.size());
  }
  return Status();
}

// The writer keeps the caller's pointer, so `out` must stay alive through every later
// add_row_group and finish call, which all write through state.out.
void start_image(FileWriterState& state, const WriteOptions& options, ImageBuffer* out) {
  state.options = options;
  state.out = out;
  state.begun = true;
  out->clear();  // storage kept, so a reused buffer does not reallocate
  append_file_head(*out);
}

}  // namespace

Status FileWriter::begin(const WriteOptions& options, ImageBuffer* out) {
  FileWriterState& state = *state_;
  KORVO_RETURN_IF_ERROR(check_begin(state, options, out != nullptr));
  start_image(state, options, out);
  return Status();
}

namespace {

// Capacity for one more element, grown geometrically, so that the push_back
// that follows cannot fail.
template <typename T>
void room_for_one_more(std::vector<T>& records) {
  // With size 0 and capacity 0 this reserves 1; with size 3 and capacity 3 it reserves 7. When
  // spare capacity already exists, nothing happens.
  if (records.size() == records.capacity()) records.reserve(2 * records.size() + 1);
}

}  // namespace

// Encodes one morsel as a row group: its column sections, then its index sections, then its
// footer, all appended to the image. It then records a directory entry and statistics so that
// finish can write the file footer.
Status FileWriter::add_row_group(const CxxMorsel& morsel) {
  FileWriterState& state = *state_;
  if (!state.begun) return writer_error(Malformed, "FileWriter::add_row_group before begin()");
  if (state.finished) return writer_error(Malformed, "FileWriter::add_row_group after finish()");
  const size_t column_count = morsel.columns.size();
  if (column_count != morsel.names.size()) {
    return writer_error(Malformed, "%zu columns but %zu names", column_count, morsel.names.size());
  }
  const std::vector<uint32_t>& field_ids = state.options.field_ids;
  if (!field_ids.empty() && field_ids.size() != column_count) {
    return writer_error(Malformed,
                        "%zu field_ids for %zu columns — "
                        "a partially assigned schema is worse than an unassigned one",
                        field_ids.size(), column_count);
  }
  if (column_count > std::numeric_limits<uint32_t>::max()) {
    return writer_error(Malformed, "%zu columns exceed the 32-bit column_count field",
                        column_count);
  }
  const uint32_t index = static_cast<uint32_t>(state.directory.size());
  // With no columns, the morsel's own row_count is used; otherwise the first column's length is
  // the reference, and check_column_lengths tests every column against it.
  const uint32_t row_count = column_count == 0 ? morsel.row_count : morsel.columns[0].view.length;
  KORVO_RETURN_IF_ERROR(check_column_lengths(morsel, row_count));

  ImageBuffer& out = *state.out;
  RowGroupDirEntry entry;
  entry.row_count = row_count;
  entry.first_row = state.rows_written;
  // byte_offset marks where this group's sections start. byte_bytes, set after the index flush,
  // spans data and index sections together.
  entry.byte_offset = out.size();

  // The column tree of this row group, filled as each column is encoded.
  // Sized once: the index sections queued for a node know it by its address.
  std::vector<ColumnNode> builds(column_count);
  std::vector<SectionEntry> sections;
  SectionWriter writer{out, sections, state.options.codec, state.options.zstd_level};
  for (size_t i = 0; i < column_count; ++i) {
    const uint32_t field_id = field_ids.empty() ? 0 : field_ids[i];
    KORVO_RETURN_IF_ERROR(encode_column(writer, morsel.columns[i], morsel.names[i], field_id,
                                        state.options, true, builds[i]));
  }
  for (ColumnNode& build : builds) flush_index_sections(writer, build);
  entry.byte_bytes = out.size() - entry.byte_offset;

  // The schema check runs after the data region is written and before the footer; it receives this
  // group's index for its errors.
  KORVO_RETURN_IF_ERROR(settle_schema(state, builds, index));

  // The footer is encoded into a small vector and appended to the image in
  // one piece.
  entry.footer_offset = out.size();
  std::vector<uint8_t> footer;
  encode_row_group_footer(row_group_footer_header(state.options, row_count),
                          state.options.writer_tag, builds, sections, footer);
  out.append(footer.data(), footer.size());
  const uint64_t footer_bytes = footer.size();
  if (footer_bytes > std::numeric_limits<uint32_t>::max()) {
    return writer_error(
        Malformed, "row group %u footer is %llu bytes, which exceeds the 32-bit footer_bytes field",
        index, static_cast<unsigned long long>(footer_bytes));
  }
  entry.footer_bytes = static_cast<uint32_t>(footer_bytes);
  // The checksum covers exactly the footer bytes just appended, and the directory entry stores it
  // for the file footer.
  entry.footer_checksum = checksum_xxh3_64(footer.data(), footer_bytes);
  KORVO_RETURN_IF_ERROR(check_section_tally(builds, sections.size(), index));

  std::vector<OptionalStatistics> statistics;
  for (const ColumnNode& build : builds) collect_statistics_records(build, statistics);
  // Both vectors get room first, so the push_backs below cannot reallocate or throw.
  room_for_one_more(state.row_group_statistics);
  room_for_one_more(state.directory);
  // Nothing below can fail: the row group is accepted whole, or (an
  // allocation above failed) not at all, and the writer goes on as it was.
  state.row_group_statistics.push_back(std::move(statistics));
  // rows_written becomes the next group's first_row. For example, groups of 100 and 50 rows get
  // first_row 0 and 100, and the total becomes 150.
  state.rows_written += row_count;
  state.directory.push_back(entry);
  return Status();
}

Status FileWriter::finish() {
  FileWriterState& state = *state_;
  if (!state.begun) return writer_error(Malformed, "FileWriter::finish before begin()");
  if (state.finished) return writer_error(Malformed, "FileWriter::finish called twice");
  // An empty file is refused, so every finished image has at least one directory entry and a
  // schema.
  if (state.directory.empty()) {
    return writer_error(Malformed,
                        "FileWriter::finish with no row groups — "
                        "a .korvo file with nothing in it describes no data "
                        "and would read back as a schema-less object");
  }
  if (state.directory.size() > std::numeric_limits<uint32_t>::max()) {
    return writer_error(Malformed, "%zu row groups exceed the 32-bit row_group_count field",
                        state.directory.size());
  }
  ImageBuffer& out = *state.out;
  std::vector<uint8_t> footer;
  // The footer is appended before its size check and checksum; the tail follows it last, carrying
  // both values.
  encode_file_footer(footer, state);
  out.append(footer.data(), footer.size());
  const uint64_t footer_bytes = footer.size();
  if (footer_bytes > std::numeric_limits<uint32_t>::max()) {
    return writer_error(Malformed,
                        "file footer is %llu bytes, which exceeds the 32-bit footer_bytes field",
                        static_cast<unsigned long long>(footer_bytes));
  }
  const uint64_t checksum = checksum_xxh3_64(footer.data(), footer_bytes);
  append_file_tail(out, static_cast<uint32_t>(footer_bytes), checksum);
  // `finished` is set only after the tail is written; from then on, add_row_group and finish both
  // refuse to run.
  state.finished = true;
  return Status();
}

// Builds a one-row-group file from one morsel with a fresh writer, stopping at the first failing
// step.
Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options, ImageBuffer* out) {
  FileWriter writer;
  KORVO_RETURN_IF_ERROR(writer.begin(options, out));
  KORVO_RETURN_IF_ERROR(writer.add_row_group(morsel));
  return writer.finish();
}

Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options,
                    std::vector<uint8_t>* out) {
  // A null vector is forwarded as a null ImageBuffer, so begin reports "out is null" in the usual
  // way.
  if (out == nullptr) return write_morsel(morsel, options, static_cast<ImageBuffer*>(nullptr));
  // VectorImage wraps the caller's vector, so the image is written into that vector.
  VectorImage image(*out);
  return write_morsel(morsel, options, image.image());
}

}  // namespace korvo
