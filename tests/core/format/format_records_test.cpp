// Byte layouts of the file records: every field at its offset and width,
// little-endian, at any alignment, and back again.
#include "core/format/format_records.h"
#include "core/encoding/checksum.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/format/byte_cursor.h"
#include "korvo/format.h"

namespace korvo {
namespace {

// One field of a record as the layout tables state it.
struct Field {
  size_t offset;
  size_t width;
  uint64_t value;  // the field's bits, zero-extended
};

// Reads width bytes as an unsigned little-endian number; width must be at most 8. Bytes 01 02 give
// 0x0201.
uint64_t read_le(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{p[i]} << (8 * i);
  return value;
}

// The fields cover the record exactly, without gaps or overlaps, and each
// holds its value little-endian at its offset.
void expect_layout(const uint8_t* record, size_t record_bytes, const std::vector<Field>& fields) {
  // next is where the following field must start; a field anywhere else stops the check, since
  // every later offset would be off too.
  size_t next = 0;
  for (const Field& field : fields) {
    ASSERT_EQ(field.offset, next) << "gap or overlap before offset " << field.offset;
    EXPECT_EQ(read_le(record + field.offset, field.width), field.value)
        << "field at " << field.offset;
    next += field.width;
  }
  // The last field must end exactly at the record's size.
  EXPECT_EQ(next, record_bytes);
}

// Distinct, all-bytes-non-zero values, so a field written at the wrong
// offset or with the wrong width cannot go unnoticed.
uint64_t pattern(unsigned seed, size_t width) {
  uint64_t value = 0;
  // Byte i is seed * 16 + i + 1 modulo 256; for i below 8 that is never a multiple of 16, so no
  // byte is zero. pattern(3, 2) is 0x3231.
  for (size_t i = 0; i < width; ++i) value |= uint64_t{(seed * 16 + i + 1) & 0xFF} << (8 * i);
  return value;
}

// For a record type X: encodes a patterned record after 0..7 bytes of
// prefix, checks its layout there, and decodes it back from that unaligned
// position.
template <typename X>
void check_record(size_t record_bytes, const X& record,
                  std::function<std::vector<Field>(const X&)> fields,
                  std::function<void(const X&, std::vector<uint8_t>&)> encode,
                  std::function<X(const uint8_t*)> decode) {
  // Prefixes 0 to 7 put the record at every offset modulo 8.
  for (size_t prefix = 0; prefix < 8; ++prefix) {
    SCOPED_TRACE(prefix);
    std::vector<uint8_t> out(prefix, 0xEE);
    encode(record, out);
    ASSERT_EQ(out.size(), prefix + record_bytes);
    for (size_t i = 0; i < prefix; ++i) EXPECT_EQ(out[i], 0xEE);  // appends, never rewrites
    expect_layout(out.data() + prefix, record_bytes, fields(record));
    // Decodes from the same unaligned position and compares each field with the one encoded, in
    // the order the field list gives.
    const X back = decode(out.data() + prefix);
    const std::vector<Field> want = fields(record), got = fields(back);
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i].value, want[i].value) << "field " << i;
  }
}

// One 8-byte half of the 16-byte UUID, read little-endian from byte from.
uint64_t uuid_half(const FileUuid& uuid, size_t from) { return read_le(uuid.data() + from, 8); }

FileUuid patterned_uuid() {
  FileUuid uuid;
  // Bytes 0xA0, 0xA1 and onward, each distinct and nonzero, so a swapped or shifted byte shows.
  for (size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(0xA0 + i);
  return uuid;
}

TEST(FormatConstants, SizesAndMagics) {
  EXPECT_EQ(kFileTailBytes, 24u);
  // The magics are these four ASCII letters read as little-endian u32s.
  const uint8_t korv[4] = {'K', 'O', 'R', 'V'}, kori[4] = {'K', 'O', 'R', 'I'};
  EXPECT_EQ(read_le(korv, 4), kFileMagic);
  EXPECT_EQ(read_le(kori, 4), kFileFooterMagic);
  EXPECT_EQ(kFormatVersionWritten, 1);
  EXPECT_EQ(kFormatVersionReadMin, 1);
  EXPECT_EQ(kFormatVersionReadMax, 1);
  EXPECT_EQ(to_underlying(SectionKind::BLOOM_FILTER), 256);
  EXPECT_EQ(to_underlying(SectionKind::ZONE_MAP), 258);
  // The empty checksum is XXH3 of zero bytes.
  EXPECT_EQ(XXH3_64bits(nullptr, 0), kEmptyChecksum);
  // 257 lies between the index kinds 256 and 258 and also counts as one; 255 does not.
  EXPECT_TRUE(is_index_section_kind(257));
  EXPECT_FALSE(is_index_section_kind(255));
}

// The reserved field gets a nonzero pattern too, so it must be written and read back as given
// rather than zeroed.
TEST(FormatRecords, FileHead) {
  FileHead head;
  head.magic = kFileMagic;
  head.version = static_cast<uint16_t>(pattern(1, 2));
  head.endianness = static_cast<uint8_t>(pattern(2, 1));
  head.checksum_algorithm = static_cast<uint8_t>(pattern(3, 1));
  head.reserved = pattern(4, 8);
  check_record<FileHead>(
      kFileHeadBytes, head,
      [](const FileHead& h) {
        return std::vector<Field>{{0, 4, h.magic},
                                  {4, 2, h.version},
                                  {6, 1, h.endianness},
                                  {7, 1, h.checksum_algorithm},
                                  {8, 8, h.reserved}};
      },
      encode_file_head, decode_file_head);
}

// 24 bytes, as kFileTailBytes states, with the magic last; the 8-byte checksum starts at offset 4.
TEST(FormatRecords, FileTail) {
  FileTail tail;
  tail.footer_bytes = static_cast<uint32_t>(pattern(1, 4));
  tail.footer_checksum = pattern(2, 8);
  tail.version = static_cast<uint16_t>(pattern(3, 2));
  tail.endianness = static_cast<uint8_t>(pattern(4, 1));
  tail.checksum_algorithm = static_cast<uint8_t>(pattern(5, 1));
  tail.reserved = static_cast<uint32_t>(pattern(6, 4));
  tail.magic = kFileMagic;
  check_record<FileTail>(
      kFileTailBytes, tail,
      [](const FileTail& t) {
        return std::vector<Field>{
            {0, 4, t.footer_bytes}, {4, 8, t.footer_checksum},     {12, 2, t.version},
            {14, 1, t.endianness},  {15, 1, t.checksum_algorithm}, {16, 4, t.reserved},
            {20, 4, t.magic}};
      },
      encode_file_tail, decode_file_tail);
}

// 56 bytes; the UUID is checked as two little-endian halves at offsets 24 and 32, so its bytes
// must keep their stored order.
TEST(FormatRecords, FileFooterHeader) {
  FileFooterHeader header;
  header.magic = kFileFooterMagic;
  header.layout_version = static_cast<uint16_t>(pattern(1, 2));
  header.reserved = static_cast<uint16_t>(pattern(2, 2));
  header.row_count = pattern(3, 8);
  header.row_group_count = static_cast<uint32_t>(pattern(4, 4));
  header.column_count = static_cast<uint32_t>(pattern(5, 4));
  header.file_uuid = patterned_uuid();
  header.created_at_unix_us = pattern(6, 8);
  header.writer_tag_length = static_cast<uint32_t>(pattern(7, 4));
  header.reserved2 = static_cast<uint32_t>(pattern(8, 4));
  check_record<FileFooterHeader>(
      kFileFooterHeaderBytes, header,
      [](const FileFooterHeader& h) {
        return std::vector<Field>{{0, 4, h.magic},
                                  {4, 2, h.layout_version},
                                  {6, 2, h.reserved},
                                  {8, 8, h.row_count},
                                  {16, 4, h.row_group_count},
                                  {20, 4, h.column_count},
                                  {24, 8, uuid_half(h.file_uuid, 0)},
                                  {32, 8, uuid_half(h.file_uuid, 8)},
                                  {40, 8, h.created_at_unix_us},
                                  {48, 4, h.writer_tag_length},
                                  {52, 4, h.reserved2}};
      },
      encode_file_footer_header, decode_file_footer_header);
}

// Six 8-byte fields and two 4-byte ones: 56 bytes.
TEST(FormatRecords, RowGroupDirEntry) {
  RowGroupDirEntry entry;
  entry.row_count = pattern(1, 8);
  entry.first_row = pattern(2, 8);
  entry.byte_offset = pattern(3, 8);
  entry.byte_bytes = pattern(4, 8);
  entry.footer_offset = pattern(5, 8);
  entry.footer_checksum = pattern(6, 8);
  entry.footer_bytes = static_cast<uint32_t>(pattern(7, 4));
  entry.reserved = static_cast<uint32_t>(pattern(8, 4));
  check_record<RowGroupDirEntry>(
      kRowGroupDirEntryBytes, entry,
      [](const RowGroupDirEntry& e) {
        return std::vector<Field>{{0, 8, e.row_count},      {8, 8, e.first_row},
                                  {16, 8, e.byte_offset},   {24, 8, e.byte_bytes},
                                  {32, 8, e.footer_offset}, {40, 8, e.footer_checksum},
                                  {48, 4, e.footer_bytes},  {52, 4, e.reserved}};
      },
      encode_row_group_dir_entry, decode_row_group_dir_entry);
}

// zero_bytes get nonzero values here and must still be written and read as given, unlike
// LogicalType's reserved bytes.
TEST(FormatRecords, SchemaDescriptor) {
  SchemaDescriptor descriptor;
  descriptor.field_id = static_cast<uint32_t>(pattern(1, 4));
  descriptor.name_length = static_cast<uint32_t>(pattern(2, 4));
  descriptor.type = static_cast<uint32_t>(pattern(3, 4));
  descriptor.has_logical = static_cast<uint8_t>(pattern(4, 1));
  descriptor.zero_bytes[0] = 0x51;
  descriptor.zero_bytes[1] = 0x52;
  descriptor.zero_bytes[2] = 0x53;
  descriptor.child_count = static_cast<uint32_t>(pattern(5, 4));
  check_record<SchemaDescriptor>(
      kSchemaDescriptorBytes, descriptor,
      [](const SchemaDescriptor& d) {
        return std::vector<Field>{{0, 4, d.field_id},
                                  {4, 4, d.name_length},
                                  {8, 4, d.type},
                                  {12, 1, d.has_logical},
                                  {13, 3, read_le(d.zero_bytes, 3)},
                                  {16, 4, d.child_count}};
      },
      encode_schema_descriptor, decode_schema_descriptor);
}

// 48 bytes; the UUID, timestamp and tag length follow the same order as in the file footer header,
// 8 bytes earlier.
TEST(FormatRecords, RowGroupFooterHeader) {
  RowGroupFooterHeader header;
  header.row_count = pattern(1, 8);
  header.column_count = static_cast<uint32_t>(pattern(2, 4));
  header.section_count = static_cast<uint32_t>(pattern(3, 4));
  header.file_uuid = patterned_uuid();
  header.created_at_unix_us = pattern(4, 8);
  header.writer_tag_length = static_cast<uint32_t>(pattern(5, 4));
  header.reserved = static_cast<uint32_t>(pattern(6, 4));
  check_record<RowGroupFooterHeader>(
      kRowGroupFooterHeaderBytes, header,
      [](const RowGroupFooterHeader& h) {
        return std::vector<Field>{{0, 8, h.row_count},
                                  {8, 4, h.column_count},
                                  {12, 4, h.section_count},
                                  {16, 8, uuid_half(h.file_uuid, 0)},
                                  {24, 8, uuid_half(h.file_uuid, 8)},
                                  {32, 8, h.created_at_unix_us},
                                  {40, 4, h.writer_tag_length},
                                  {44, 4, h.reserved}};
      },
      encode_row_group_footer_header, decode_row_group_footer_header);
}

// 80 bytes; the single bytes at offsets 12 to 15 and at 64 sit between wider fields, so a width
// slip in one moves its neighbours.
TEST(FormatRecords, ColumnDescriptor) {
  ColumnDescriptor d;
  d.field_id = static_cast<uint32_t>(pattern(1, 4));
  d.name_length = static_cast<uint32_t>(pattern(2, 4));
  d.type = static_cast<uint32_t>(pattern(3, 4));
  d.vector_flags = static_cast<uint8_t>(pattern(4, 1));
  d.has_logical = static_cast<uint8_t>(pattern(5, 1));
  d.selection_kind = static_cast<uint8_t>(pattern(6, 1));
  d.value_order = static_cast<uint8_t>(pattern(7, 1));
  d.length = static_cast<uint32_t>(pattern(8, 4));
  d.data_length = static_cast<uint32_t>(pattern(9, 4));
  d.child_count = static_cast<uint32_t>(pattern(10, 4));
  d.first_section = static_cast<uint32_t>(pattern(11, 4));
  d.section_count = static_cast<uint32_t>(pattern(12, 4));
  d.statistics_bytes = static_cast<uint32_t>(pattern(13, 4));
  d.slot_count = pattern(14, 8);
  d.arena_used = pattern(15, 8);
  d.arena_capacity = pattern(16, 8);
  d.payloads_elided = static_cast<uint8_t>(pattern(17, 1));
  d.zero_bytes[0] = 0x61;
  d.zero_bytes[1] = 0x62;
  d.zero_bytes[2] = 0x63;
  d.first_index_section = static_cast<uint32_t>(pattern(18, 4));
  d.index_section_count = static_cast<uint32_t>(pattern(19, 4));
  d.reserved = static_cast<uint32_t>(pattern(20, 4));
  check_record<ColumnDescriptor>(
      kColumnDescriptorBytes, d,
      [](const ColumnDescriptor& c) {
        return std::vector<Field>{{0, 4, c.field_id},
                                  {4, 4, c.name_length},
                                  {8, 4, c.type},
                                  {12, 1, c.vector_flags},
                                  {13, 1, c.has_logical},
                                  {14, 1, c.selection_kind},
                                  {15, 1, c.value_order},
                                  {16, 4, c.length},
                                  {20, 4, c.data_length},
                                  {24, 4, c.child_count},
                                  {28, 4, c.first_section},
                                  {32, 4, c.section_count},
                                  {36, 4, c.statistics_bytes},
                                  {40, 8, c.slot_count},
                                  {48, 8, c.arena_used},
                                  {56, 8, c.arena_capacity},
                                  {64, 1, c.payloads_elided},
                                  {65, 3, read_le(c.zero_bytes, 3)},
                                  {68, 4, c.first_index_section},
                                  {72, 4, c.index_section_count},
                                  {76, 4, c.reserved}};
      },
      encode_column_descriptor, decode_column_descriptor);
}

// 36 bytes; the 8-byte offset starts at byte 4.
TEST(FormatRecords, SectionEntry) {
  SectionEntry entry;
  entry.kind = static_cast<uint16_t>(pattern(1, 2));
  entry.encoding = static_cast<uint16_t>(pattern(2, 2));
  entry.offset = pattern(3, 8);
  entry.stored_bytes = pattern(4, 8);
  entry.plain_bytes = pattern(5, 8);
  entry.checksum = pattern(6, 8);
  check_record<SectionEntry>(
      kSectionEntryBytes, entry,
      [](const SectionEntry& e) {
        return std::vector<Field>{{0, 2, e.kind},         {2, 2, e.encoding},
                                  {4, 8, e.offset},       {12, 8, e.stored_bytes},
                                  {20, 8, e.plain_bytes}, {28, 8, e.checksum}};
      },
      encode_section_entry, decode_section_entry);
}

// Signed fields are stored as two's complement: INT64_MIN as 0x8000000000000000, -2 as
// 0xFFFFFFFFFFFFFFFE and -1 as all ones.
TEST(FormatRecords, ColumnStatisticsKeepsSignedFields) {
  ColumnStatistics s;
  s.flags = static_cast<uint32_t>(pattern(1, 4));
  s.reserved = static_cast<uint32_t>(pattern(2, 4));
  s.min_ordinal = INT64_MIN;
  s.max_ordinal = -2;
  s.null_count = pattern(3, 8);
  s.sum_low = pattern(4, 8);
  s.sum_high = -1;
  check_record<ColumnStatistics>(
      kColumnStatisticsBytes, s,
      [](const ColumnStatistics& c) {
        return std::vector<Field>{{0, 4, c.flags},
                                  {4, 4, c.reserved},
                                  {8, 8, static_cast<uint64_t>(c.min_ordinal)},
                                  {16, 8, static_cast<uint64_t>(c.max_ordinal)},
                                  {24, 8, c.null_count},
                                  {32, 8, c.sum_low},
                                  {40, 8, static_cast<uint64_t>(c.sum_high)}};
      },
      encode_column_statistics, decode_column_statistics);
}

TEST(FormatRecords, ZoneMapHeaderAndChunk) {
  ZoneMapHeader header;
  header.chunk_rows = kZoneMapChunkRows;
  header.chunk_count = 2;
  check_record<ZoneMapHeader>(
      kZoneMapHeaderBytes, header,
      [](const ZoneMapHeader& h) {
        return std::vector<Field>{{0, 4, h.chunk_rows}, {4, 4, h.chunk_count}};
      },
      encode_zone_map_header, decode_zone_map_header);
  ZoneMapChunk all_null;  // the sentinel of a chunk without a valid row
  // The minimum is above the maximum, and both extremes must survive the signed round-trip.
  all_null.min_ordinal = INT64_MAX;
  all_null.max_ordinal = INT64_MIN;
  check_record<ZoneMapChunk>(
      kZoneMapChunkBytes, all_null,
      [](const ZoneMapChunk& c) {
        return std::vector<Field>{{0, 8, static_cast<uint64_t>(c.min_ordinal)},
                                  {8, 8, static_cast<uint64_t>(c.max_ordinal)}};
      },
      encode_zone_map_chunk, decode_zone_map_chunk);
}

// Every byte is nonzero, reserved included, so the encoder's zeros in the reserved bytes are
// visible.
LogicalType patterned_logical() {
  LogicalType logical;
  logical.kind = 0x11;
  logical.unit = 0x22;
  logical.offset_minutes = -330;
  logical.precision = 0x33;
  logical.scale = 0x44;
  logical.reserved[0] = 0x55;
  logical.reserved[1] = 0x66;
  logical.dimension = 0x778899AAu;
  return logical;
}

TEST(FormatRecords, LogicalTypeWritesZeroBytesAndReadsThemVerbatim) {
  const LogicalType logical = patterned_logical();
  // Prefixes 0 to 3 move the 12-byte record across the four alignments of a 4-byte word.
  for (size_t prefix = 0; prefix < 4; ++prefix) {
    std::vector<uint8_t> out(prefix, 0xEE);
    encode_logical_type(logical, out);
    ASSERT_EQ(out.size(), prefix + kLogicalTypeBytes);
    const uint8_t* p = out.data() + prefix;
    // -330 as a u16 is 0xFEB6; bytes 6 and 7 must be zero although reserved holds 0x55 and 0x66.
    expect_layout(p, kLogicalTypeBytes,
                  {{0, 1, 0x11},
                   {1, 1, 0x22},
                   {2, 2, static_cast<uint16_t>(-330)},
                   {4, 1, 0x33},
                   {5, 1, 0x44},
                   {6, 2, 0},
                   {8, 4, 0x778899AAu}});
    // The reserved bytes are not compared here, since the record just encoded holds zeros there.
    const LogicalType back = decode_logical_type(p);
    EXPECT_EQ(back.kind, 0x11);
    EXPECT_EQ(back.unit, 0x22);
    EXPECT_EQ(back.offset_minutes, -330);
    EXPECT_EQ(back.precision, 0x33);
    EXPECT_EQ(back.scale, 0x44);
    EXPECT_EQ(back.dimension, 0x778899AAu);
  }
  // A reader keeps bytes 6 and 7 as they stand in the file.
  uint8_t stored[kLogicalTypeBytes] = {1, 2, 3, 4, 5, 6, 0x77, 0x88, 9, 10, 11, 12};
  const LogicalType back = decode_logical_type(stored);
  EXPECT_EQ(back.reserved[0], 0x77);
  EXPECT_EQ(back.reserved[1], 0x88);
}

// Appends three default records back to back; all 148 bytes must be zero.
TEST(FormatRecords, ValueInitialisedRecordsEncodeAsZeros) {
  std::vector<uint8_t> out;
  encode_column_descriptor(ColumnDescriptor{}, out);
  encode_schema_descriptor(SchemaDescriptor{}, out);
  encode_row_group_footer_header(RowGroupFooterHeader{}, out);
  ASSERT_EQ(out.size(),
            kColumnDescriptorBytes + kSchemaDescriptorBytes + kRowGroupFooterHeaderBytes);
  for (uint8_t byte : out) EXPECT_EQ(byte, 0);
}

// A present block is a 4-byte length of 48 followed by the 48-byte record.
TEST(StatisticsBlocks, PresentAndAbsent) {
  OptionalStatistics present;
  present.present = 1;
  present.statistics.flags = 0x0F;
  present.statistics.min_ordinal = -5;
  std::vector<uint8_t> out;
  encode_statistics_block(present, out);
  ASSERT_EQ(out.size(), kStatisticsLengthBytes + kColumnStatisticsBytes);
  EXPECT_EQ(read_le(out.data(), 4), 48u);
  EXPECT_EQ(decode_column_statistics(out.data() + 4).min_ordinal, -5);

  out.clear();
  // An absent block is only a zero length.
  encode_statistics_block(OptionalStatistics{}, out);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
}

// The length given is the record's own, without the 4-byte prefix, so bytes.data() points at the
// flags; the bytes run 1, 2, 3 upward so each field's source shows.
TEST(StatisticsBlocks, ShortAndLongRecords) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);

  // 4 bytes: the flags and nothing else.
  const OptionalStatistics four = decode_statistics_block(bytes.data(), 4);
  EXPECT_EQ(four.present, 1);
  // Bytes 1 to 4 read little-endian.
  EXPECT_EQ(four.statistics.flags, 0x04030201u);
  EXPECT_EQ(four.statistics.reserved, 0u);
  EXPECT_EQ(four.statistics.min_ordinal, 0);
  EXPECT_EQ(four.statistics.sum_high, 0);

  // 100 bytes: the first 48 count, the rest is skipped.
  const OptionalStatistics long_block = decode_statistics_block(bytes.data(), 100);
  const ColumnStatistics whole = decode_column_statistics(bytes.data());
  EXPECT_EQ(long_block.present, 1);
  EXPECT_EQ(long_block.statistics.sum_high, whole.sum_high);
  EXPECT_EQ(long_block.statistics.flags, whole.flags);

  // Length 0 means no statistics; the record stays value-initialised.
  const OptionalStatistics empty = decode_statistics_block(bytes.data(), 0);
  EXPECT_EQ(empty.present, 0);
  EXPECT_EQ(empty.statistics.flags, 0u);
}

// A failed read must leave both the cursor and its output as they were.
TEST(ByteCursor, NeverMovesPastTheEnd) {
  const uint8_t bytes[7] = {1, 0, 0, 0, 'a', 'b', 'c'};
  ByteCursor cursor(bytes, sizeof bytes);
  uint32_t length = 0;
  ASSERT_TRUE(cursor.read_u32(&length));
  EXPECT_EQ(length, 1u);
  std::string name = "unchanged";
  EXPECT_FALSE(cursor.read_bytes(4, &name));  // one byte short
  EXPECT_EQ(name, "unchanged");
  // The failed read did not advance: only the 4-byte length has been consumed.
  EXPECT_EQ(cursor.consumed(), 4u);
  EXPECT_EQ(cursor.remaining(), 3u);
  // A take of SIZE_MAX with 3 bytes left gives null.
  EXPECT_EQ(cursor.take(SIZE_MAX), nullptr);
  // Three bytes remain, one short of a u32, so the read fails and length keeps its old value.
  EXPECT_FALSE(cursor.read_u32(&length));
  EXPECT_EQ(length, 1u);
  ASSERT_TRUE(cursor.read_bytes(3, &name));
  EXPECT_EQ(name, "abc");
  EXPECT_EQ(cursor.remaining(), 0u);
  EXPECT_NE(cursor.take(0), nullptr);  // an empty take fits anywhere
}

}  // namespace
}  // namespace korvo
