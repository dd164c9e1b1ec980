// The version-1 reader behind read_row_group_metadata: one row group's columns
// described from its footer. Required sections are only measured; index
// sections (bloom filter, zone map) are validated and read in place.
#include <limits>
#include <vector>

#include "core/format/format_records.h"
#include "core/format/format_rules.h"
#include "korvo/reader.h"
#include "reader/checked_readers.h"
#include "reader/reader_status.h"
#include "reader/row_group_footer.h"
#include "reader/section_reader.h"

namespace korvo {
namespace v1 {

namespace {

// The smallest range covering a set of [offset, offset + bytes) ranges.
struct Extent {
  uint64_t begin = std::numeric_limits<uint64_t>::max();
  uint64_t end = 0;
  void cover(uint64_t offset, uint64_t bytes) {
    if (offset < begin) begin = offset;
    // These entries are measured, not validated: a sum that wraps saturates.
    const uint64_t last = bytes > std::numeric_limits<uint64_t>::max() - offset
                              ? std::numeric_limits<uint64_t>::max()
                              : offset + bytes;
    if (last > end) end = last;
  }
};

void copy_descriptor_fields(const ColumnNode& column, ColumnMetadata* m) {
  const ColumnDescriptor& d = column.descriptor;
  m->name = column.name;
  m->field_id = d.field_id;
  m->type = d.type;
  m->has_logical = d.has_logical != 0 ? 1 : 0;
  m->logical = column.logical;
  m->length = d.length;
  m->data_length = d.data_length;
  m->vector_flags = d.vector_flags;
  m->selection_kind = d.selection_kind;
  m->value_order = d.value_order;
  m->statistics = column.statistics;
}

// `row_bound` is what the row group allows the column: its row count for a
// top-level column, whose length the writer always makes that count; no
// bound for an ARRAY child, whose element count no field of the row group
// checks.
Status read_zone_map(SectionReader& sections, Section& zone_map, const ColumnNode& column,
                     uint64_t row_bound, ColumnMetadata* m) {
  const std::string& name = column.name;
  const uint32_t length = column.descriptor.length;
  const uint64_t plain_bytes = zone_map.plain_bytes();
  if (plain_bytes < kZoneMapHeaderBytes) {
    return reader_error(Malformed, "column '%s': zone map is too small to hold its header",
                        name.c_str());
  }
  // At one row per chunk a zone map is at its largest. The descriptor's
  // length is not checked here, so it bounds the map only as far as the row
  // group allows; a declared size beyond that is refused before it is decoded.
  const uint32_t rows = row_bound < length ? static_cast<uint32_t>(row_bound) : length;
  const uint64_t largest = zone_map_bytes(rows);
  if (plain_bytes > largest) {
    return reader_error(
        Malformed, "column '%s': zone map is %llu bytes but %u rows allow at most %llu",
        name.c_str(), static_cast<ull>(plain_bytes), rows, static_cast<ull>(largest));
  }
  // Read where it lies: the chunks are decoded straight into the chunk list,
  // with no copy of the whole map alive beside it.
  const uint8_t* bytes = nullptr;
  KORVO_RETURN_IF_ERROR(sections.read_in_place(zone_map, &bytes));
  const ZoneMapHeader header = decode_zone_map_header(bytes);
  if (header.chunk_rows == 0) {
    return reader_error(Malformed, "column '%s': zone map declares zero rows per chunk",
                        name.c_str());
  }
  const uint64_t required_chunks = zone_map_chunk_count(length, header.chunk_rows);
  if (header.chunk_count != required_chunks) {
    return reader_error(
        Malformed,
        "column '%s': zone map declares %u chunks but %u rows at %u rows per chunk require %llu",
        name.c_str(), header.chunk_count, length, header.chunk_rows,
        static_cast<ull>(required_chunks));
  }
  const uint64_t required_bytes = zone_map_bytes(header.chunk_count);
  if (plain_bytes != required_bytes) {
    return reader_error(Malformed, "column '%s': zone map is %llu bytes but %u chunks require %llu",
                        name.c_str(), static_cast<ull>(plain_bytes), header.chunk_count,
                        static_cast<ull>(required_bytes));
  }
  m->chunk_rows = header.chunk_rows;
  m->chunks.resize(header.chunk_count);
  for (uint32_t i = 0; i < header.chunk_count; ++i) {
    m->chunks[i] = decode_zone_map_chunk(bytes + kZoneMapHeaderBytes + kZoneMapChunkBytes * i);
  }
  for (uint32_t i = 0; i < header.chunk_count; ++i) {
    const ZoneMapChunk& c = m->chunks[i];
    const bool all_null = c.min_ordinal == std::numeric_limits<int64_t>::max() &&
                          c.max_ordinal == std::numeric_limits<int64_t>::min();
    if (c.max_ordinal < c.min_ordinal && !all_null) {
      return reader_error(Malformed,
                          "column '%s': zone map chunk %u spans ordinals [%lld, %lld], "
                          "which is inverted without being the all-null sentinel",
                          name.c_str(), i, static_cast<long long>(c.min_ordinal),
                          static_cast<long long>(c.max_ordinal));
    }
  }
  return Status();
}

Status fill_column_metadata(const ColumnNode& column, const RowGroupContext& context,
                            uint64_t row_bound, ColumnMetadata* m) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  copy_descriptor_fields(column, m);

  KORVO_RETURN_IF_ERROR(check_slice_range(context, name, d.first_section, d.section_count, ""));
  Extent extent;
  const uint64_t required_end = static_cast<uint64_t>(d.first_section) + d.section_count;
  for (uint64_t i = d.first_section; i < required_end; ++i) {
    const SectionEntry& entry = (*context.sections)[i];
    extent.cover(entry.offset, entry.stored_bytes);
  }

  SectionReader sections(context, column);
  Section* bloom = nullptr;
  KORVO_RETURN_IF_ERROR(sections.find_index(SectionKind::BLOOM_FILTER, &bloom));
  m->bloom.clear();
  // No field of the row group bounds a filter: the writer builds it over every
  // value the vector stored, also values no row uses, which ordering leaves
  // out of the file. An index section is stored PLAIN, so its size is that of
  // its stored bytes, which the section validation has placed inside the data
  // region and which no other section of this call may use.
  if (bloom->found()) KORVO_RETURN_IF_ERROR(sections.decode_to_bytes(*bloom, &m->bloom));

  Section* zone_map = nullptr;
  KORVO_RETURN_IF_ERROR(sections.find_index(SectionKind::ZONE_MAP, &zone_map));
  m->chunk_rows = 0;
  m->chunks.clear();
  if (zone_map->found())
    KORVO_RETURN_IF_ERROR(read_zone_map(sections, *zone_map, column, row_bound, m));

  m->children.resize(column.children.size());
  for (size_t i = 0; i < column.children.size(); ++i) {
    ColumnMetadata& child = m->children[i];
    KORVO_RETURN_IF_ERROR(fill_column_metadata(column.children[i], context,
                                               std::numeric_limits<uint64_t>::max(), &child));
    if (child.byte_bytes != 0) extent.cover(child.byte_offset, child.byte_bytes);
  }

  if (extent.begin == std::numeric_limits<uint64_t>::max()) {
    m->byte_offset = 0;
    m->byte_bytes = 0;
  } else {
    m->byte_offset = extent.begin;
    m->byte_bytes = extent.end - extent.begin;
  }
  return Status();
}

}  // namespace

Status read_row_group_metadata(const uint8_t* data, size_t /*size*/, uint64_t footer_offset,
                               uint32_t footer_bytes, uint32_t row_group, RowGroupMetadata* out) {
  CheckedFile file;
  KORVO_RETURN_IF_ERROR(
      open_checked_file(data, footer_offset, footer_bytes, FooterStatistics::CheckOnly, &file));
  return read_row_group_metadata(file, row_group, out);
}

Status read_row_group_metadata(const CheckedFile& file, uint32_t row_group, RowGroupMetadata* out) {
  RowGroupFooter footer;
  RowGroupDirEntry entry;
  KORVO_RETURN_IF_ERROR(parse_row_group_footer(file, row_group, &footer, &entry));
  SectionClaims claims;
  RowGroupContext context = make_row_group_context(file.data, entry, footer);
  context.claims = &claims;
  out->row_count = footer.header.row_count;
  out->columns.resize(footer.columns.size());
  for (size_t j = 0; j < footer.columns.size(); ++j) {
    KORVO_RETURN_IF_ERROR(
        fill_column_metadata(footer.columns[j], context, out->row_count, &out->columns[j]));
  }
  return Status();
}

}  // namespace v1
}  // namespace korvo
