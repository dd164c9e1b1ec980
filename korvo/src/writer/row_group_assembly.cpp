// korvo::FileWriter::add_row_group: one morsel into one row group (data
// region, then footer), with the records the file footer will need.
#include <limits>

#include "core/format_records.h"
#include "core/little_endian.h"
#include "core/thread_scratch.h"
#include "korvo/checksum.h"
#include "korvo/writer.h"
#include "writer/column_encoding.h"
#include "writer/row_group_assembly.h"

namespace korvo {

namespace {

// The codec's scratch serves every section of a row group; a block grown
// past the kept size for a large section is given back when the row group
// ends, on every path.
struct LargeScratchRelease {
  ~LargeScratchRelease() { release_large_thread_scratch(); }
};

// Every column of a row group must have the row group's length: a reader
// refuses a column whose length differs from its row group's row count.
Status check_column_lengths(const CxxMorsel& morsel, uint32_t row_count) {
  for (size_t i = 0; i < morsel.columns.size(); ++i) {
    const uint32_t length = morsel.columns[i].view.length;
    if (length != row_count) {
      return format_status(MessageBuffer::Writer, Malformed,
          "column '%s' has %u rows but the row group has %u — every column of a morsel must have the "
          "same length",
          morsel.names[i].c_str(), length, row_count);
    }
  }
  return Status();
}

// Step 10: the first accepted row group fixes the schema; later ones must match it.
Status settle_schema(FileWriterState& state, const std::vector<ColumnBuild>& builds, uint32_t index) {
  if (state.directory.empty()) {
    state.schema.clear();
    for (const ColumnBuild& build : builds) state.schema.push_back(schema_node_from_column(build));
    return Status();
  }
  if (state.schema.size() != builds.size()) {
    return format_status(MessageBuffer::Writer, Malformed,
        "row group %u has %zu columns but the file's schema has %zu — every row group in a file must "
        "share one schema",
        index, builds.size(), state.schema.size());
  }
  for (size_t i = 0; i < builds.size(); ++i) {
    KORVO_RETURN_IF_ERROR(check_schema_agreement(state.schema[i], builds[i], index));
  }
  return Status();
}

// The footer's records are encoded into `out`, a small vector, and then
// appended to the image in one piece.
void encode_row_group_footer(std::vector<uint8_t>& out, const WriteOptions& options, uint32_t row_count,
                             const std::vector<ColumnBuild>& builds, const std::vector<SectionEntry>& entries) {
  RowGroupFooterHeader header;
  header.row_count = row_count;
  header.column_count = static_cast<uint32_t>(builds.size());
  header.section_count = static_cast<uint32_t>(entries.size());
  header.file_uuid = options.file_uuid;
  header.created_at_unix_us = options.created_at_unix_us;
  header.writer_tag_length = static_cast<uint32_t>(options.writer_tag.size());
  encode_row_group_footer_header(header, out);
  append_bytes(out, options.writer_tag.data(), options.writer_tag.size());
  for (const ColumnBuild& build : builds) write_column_descriptors(out, build);
  for (const SectionEntry& entry : entries) encode_section_entry(entry, out);
  for (const ColumnBuild& build : builds) write_column_statistics(out, build);
}

}  // namespace

Status FileWriter::add_row_group(const CxxMorsel& morsel) {
  FileWriterState& state = *state_;
  if (!state.begun) return format_status(MessageBuffer::Writer, Malformed,
      "FileWriter::add_row_group before begin()");
  if (state.finished) return format_status(MessageBuffer::Writer, Malformed,
      "FileWriter::add_row_group after finish()");
  const size_t column_count = morsel.columns.size();
  if (column_count != morsel.names.size()) {
    return format_status(MessageBuffer::Writer, Malformed,
        "%zu columns but %zu names", column_count, morsel.names.size());
  }
  const std::vector<uint32_t>& field_ids = state.options.field_ids;
  if (!field_ids.empty() && field_ids.size() != column_count) {
    return format_status(MessageBuffer::Writer, Malformed,
        "%zu field_ids for %zu columns — a partially assigned schema is worse than an unassigned one",
        field_ids.size(), column_count);
  }
  if (column_count > std::numeric_limits<uint32_t>::max()) {
    return format_status(MessageBuffer::Writer, Malformed,
        "%zu columns exceed the 32-bit column_count field", column_count);
  }
  const uint32_t index = static_cast<uint32_t>(state.directory.size());
  const uint32_t row_count = column_count == 0 ? morsel.row_count : morsel.columns[0].view.length;
  KORVO_RETURN_IF_ERROR(check_column_lengths(morsel, row_count));

  ImageBuffer& out = *state.out;
  const SettleImage settle(&out);
  RowGroupDirEntry entry;
  entry.row_count = row_count;
  entry.first_row = state.rows_written;
  entry.byte_offset = out.size();

  std::vector<ColumnBuild> builds(column_count);
  std::vector<SectionEntry> sections;
  const LargeScratchRelease release_scratch;
  SectionWriter writer{out, sections, state.options.codec, state.options.zstd_level};
  for (size_t i = 0; i < column_count; ++i) {
    const uint32_t field_id = field_ids.empty() ? 0 : field_ids[i];
    KORVO_RETURN_IF_ERROR(
        encode_column(writer, morsel.columns[i], morsel.names[i], field_id, state.options, true, builds[i]));
  }
  for (ColumnBuild& build : builds) flush_index_sections(writer, build);
  entry.byte_bytes = out.size() - entry.byte_offset;

  KORVO_RETURN_IF_ERROR(settle_schema(state, builds, index));

  entry.footer_offset = out.size();
  std::vector<uint8_t> footer;
  encode_row_group_footer(footer, state.options, row_count, builds, sections);
  out.append(footer.data(), footer.size());
  const uint64_t footer_bytes = footer.size();
  if (footer_bytes > std::numeric_limits<uint32_t>::max()) {
    return format_status(MessageBuffer::Writer, Malformed,
        "row group %u footer is %llu bytes, which exceeds the 32-bit footer_bytes field", index,
        static_cast<unsigned long long>(footer_bytes));
  }
  entry.footer_bytes = static_cast<uint32_t>(footer_bytes);
  entry.footer_checksum = checksum_xxh3_64(footer.data(), footer_bytes);

  // The tally guards the section-writing rules: every directory entry must
  // belong to exactly one column's required or index slice.
  uint64_t claimed = 0;
  for (const ColumnBuild& build : builds) claimed += count_sections(build);
  if (claimed != sections.size()) {
    return format_status(MessageBuffer::Writer, Malformed,
        "internal: row group %u's column tree claims %u sections but %zu were written", index,
        static_cast<unsigned>(claimed), sections.size());
  }

  state.row_group_statistics.emplace_back();
  for (const ColumnBuild& build : builds) collect_statistics_records(build, state.row_group_statistics.back());
  state.rows_written += row_count;
  state.directory.push_back(entry);
  return Status();
}

}  // namespace korvo
