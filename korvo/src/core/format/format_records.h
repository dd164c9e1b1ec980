// Field-by-field little-endian encoding and decoding of the file records of
// korvo/format.h, shared by the writer and the reader.
//
// encode_X appends exactly kXBytes bytes to the output. decode_X reads a
// record from p, at any alignment; the caller has made sure that kXBytes
// bytes are there (a ByteCursor's take() does that). Decoding copies every
// field verbatim, zero bytes and reserved fields included: judging the
// values is the reader's business, not these helpers'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/brisel.h"  // LogicalType
#include "korvo/format.h"

namespace korvo {

// Head and tail (file_frame_records.cpp).
void encode_file_head(const FileHead& head, std::vector<uint8_t>& out);
FileHead decode_file_head(const uint8_t* p);
void encode_file_tail(const FileTail& tail, std::vector<uint8_t>& out);
FileTail decode_file_tail(const uint8_t* p);

// The file footer's fixed records (file_footer_records.cpp).
void encode_file_footer_header(const FileFooterHeader& header, std::vector<uint8_t>& out);
FileFooterHeader decode_file_footer_header(const uint8_t* p);
void encode_row_group_dir_entry(const RowGroupDirEntry& entry, std::vector<uint8_t>& out);
RowGroupDirEntry decode_row_group_dir_entry(const uint8_t* p);
void encode_schema_descriptor(const SchemaDescriptor& descriptor, std::vector<uint8_t>& out);
SchemaDescriptor decode_schema_descriptor(const uint8_t* p);

// The row-group footer's fixed records (row_group_footer_records.cpp).
void encode_row_group_footer_header(const RowGroupFooterHeader& header, std::vector<uint8_t>& out);
RowGroupFooterHeader decode_row_group_footer_header(const uint8_t* p);
void encode_column_descriptor(const ColumnDescriptor& descriptor, std::vector<uint8_t>& out);
ColumnDescriptor decode_column_descriptor(const uint8_t* p);
void encode_section_entry(const SectionEntry& entry, std::vector<uint8_t>& out);
SectionEntry decode_section_entry(const uint8_t* p);

// The logical-type descriptor after a name, in either footer
// (logical_type_record.cpp). Bytes 6 and 7 are written 0 whatever the
// record holds, and decoded verbatim.
void encode_logical_type(const LogicalType& logical, std::vector<uint8_t>& out);
LogicalType decode_logical_type(const uint8_t* p);

// Statistics (column_statistics_record.cpp).
void encode_column_statistics(const ColumnStatistics& statistics, std::vector<uint8_t>& out);
ColumnStatistics decode_column_statistics(const uint8_t* p);
// A stored statistics record of n bytes, n possibly other than 48: its first
// min(n, 48) bytes, the rest of the record zero. Reads only those bytes.
ColumnStatistics decode_column_statistics_prefix(const uint8_t* p, size_t n);
// One statistics block of the file footer: u32 48 and the record when
// present, u32 0 alone when absent.
void encode_statistics_block(const OptionalStatistics& statistics, std::vector<uint8_t>& out);
// The presence and record that a statistics block of n bytes at p stands
// for (n = 0: absent).
OptionalStatistics decode_statistics_block(const uint8_t* p, size_t n);

// Zone-map blobs (zone_map_records.cpp).
void encode_zone_map_header(const ZoneMapHeader& header, std::vector<uint8_t>& out);
ZoneMapHeader decode_zone_map_header(const uint8_t* p);
void encode_zone_map_chunk(const ZoneMapChunk& chunk, std::vector<uint8_t>& out);
ZoneMapChunk decode_zone_map_chunk(const uint8_t* p);

}  // namespace korvo
