// The korvo file format, version 1: constants, the enumerations stored in the
// file, and every fixed-size record as a plain struct.
//
// A file is laid out as
//   FileHead | row groups (data region, row-group footer)... | file footer | FileTail
// and is found from its end: the 24-byte tail gives the file footer's length
// and checksum, the file footer gives the schema and where each row group and
// its footer lie, and a row-group footer gives each column's descriptor and
// the directory of its sections.
//
// Every integer is little-endian, every file offset is absolute, and no
// record is aligned or padded: a record starts wherever the previous record,
// name or writer tag ends. The structs below are therefore never overlaid on
// file bytes; core/format/format_records.h encodes and decodes them field by field.
// Fields hold the raw stored values (a reader may meet any value), and the
// enumerations name the values that mean something.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace korvo {

// ---- Versions --------------------------------------------------------------

constexpr uint16_t kFormatVersionWritten = 1;  // the version this build writes
constexpr uint16_t kFormatVersionReadMin = 1;  // lowest version this build reads
constexpr uint16_t kFormatVersionReadMax = 1;  // highest version this build reads
constexpr uint16_t kFooterLayoutVersion = 1;   // layout_version of the file footer

// ---- Magics ----------------------------------------------------------------

// "KORV" at the start of the head and the end of the tail, read as a
// little-endian u32.
constexpr uint32_t kFileMagic = 0x56524F4Bu;
// "KORI" at the start of the file footer, read as a little-endian u32.
constexpr uint32_t kFileFooterMagic = 0x49524F4Bu;

// ---- Record sizes ----------------------------------------------------------

constexpr size_t kFileHeadBytes = 16;
constexpr size_t kFileTailBytes = 24;
constexpr size_t kFileFooterHeaderBytes = 56;
constexpr size_t kRowGroupDirEntryBytes = 56;
constexpr size_t kSchemaDescriptorBytes = 20;
constexpr size_t kRowGroupFooterHeaderBytes = 48;
constexpr size_t kColumnDescriptorBytes = 80;
constexpr size_t kLogicalTypeBytes = 12;
constexpr size_t kSectionEntryBytes = 36;
constexpr size_t kColumnStatisticsBytes = 48;
constexpr size_t kZoneMapHeaderBytes = 8;
constexpr size_t kZoneMapChunkBytes = 16;

// A u32 length field precedes each statistics block of the file footer.
constexpr size_t kStatisticsLengthBytes = 4;

// The first bytes of a file that identify it and its version: magic and
// version of the head.
constexpr size_t kProbeBytes = 8;

// Head, file footer header and tail: nothing shorter is a korvo file.
constexpr size_t kSmallestFileBytes = kFileHeadBytes + kFileFooterHeaderBytes + kFileTailBytes;
static_assert(kSmallestFileBytes == 96, "smallest well-formed file");

// The file footer lies between the head and the tail, so it can claim at
// most object size - 40 bytes.
constexpr uint64_t kHeadAndTailBytes = kFileHeadBytes + kFileTailBytes;
static_assert(kHeadAndTailBytes == 40, "head and tail of every file");

// ---- Other constants -------------------------------------------------------

// Rows per zone-map chunk as the writer writes them.
constexpr uint32_t kZoneMapChunkRows = 8192;

// Deepest nesting of schema entries and column descriptors; top-level
// columns are depth 0, so a chain of 33 levels is the longest accepted.
constexpr int kMaxNestingDepth = 32;

// ---- Enumerations stored in the file --------------------------------------

// Underlying value of an enumerator, for storing it in a record field.
template <typename E>
constexpr std::underlying_type_t<E> to_underlying(E value) {
  return static_cast<std::underlying_type_t<E>>(value);
}

enum class Endianness : uint8_t {
  LITTLE = 0,  // the only byte order written or accepted
};

enum class ChecksumAlgorithm : uint8_t {
  XXH3_64 = 0,  // XXH3 64-bit, seed 0, default secret
};

// Kinds below 256 are required kinds (1 to 5 defined, the rest reserved);
// 256 and above are index kinds, which a reader may skip.
enum class SectionKind : uint16_t {
  DATA = 1,
  SELECTION = 2,
  VALIDITY = 3,
  SLOTS = 4,
  ARENA = 5,
  BLOOM_FILTER = 256,
  ZONE_MAP = 258,
};

constexpr uint16_t kFirstIndexSectionKind = 256;

inline constexpr bool is_index_section_kind(uint16_t kind) {
  return kind >= kFirstIndexSectionKind;
}

// How a section's stored bytes turn into its plain bytes.
enum class SectionEncoding : uint16_t {
  PLAIN = 0,
  BITPACK = 1,
  DELTA_BITPACK = 2,
  ZSTD = 3,
  LZ4 = 4,
};

constexpr uint16_t kLargestSectionEncoding = 4;

// How a column's selection is stored (ColumnDescriptor::selection_kind).
enum class SelectionKind : uint8_t {
  CONSTANT = 0,  // every row shows stored value 0; data_length 1
  IDENTITY = 1,  // row i shows stored value i; data_length == length
  STORED = 2,    // a SELECTION section holds one code per row
};

constexpr uint8_t kLargestSelectionKind = 2;

// Order of a column's stored values (ColumnDescriptor::value_order).
enum class ValueOrder : uint8_t {
  UNORDERED = 0,        // the vector's own order
  SORTED_DISTINCT = 1,  // the distinct values, ascending
};

constexpr uint8_t kLargestValueOrder = 1;

// ---- Records ---------------------------------------------------------------
// Every field defaults to 0, so a value-initialised record encodes with its
// reserved fields and zero bytes as the format requires.

using FileUuid = std::array<uint8_t, 16>;

// 16 bytes at offset 0.
struct FileHead {
  uint32_t magic = 0;
  uint16_t version = 0;
  uint8_t endianness = 0;
  uint8_t checksum_algorithm = 0;
  uint64_t reserved = 0;
};

// The last 24 bytes of the file.
struct FileTail {
  uint32_t footer_bytes = 0;     // the file footer ends where the tail begins
  uint64_t footer_checksum = 0;  // XXH3-64 of the file footer
  uint16_t version = 0;
  uint8_t endianness = 0;
  uint8_t checksum_algorithm = 0;
  uint32_t reserved = 0;
  uint32_t magic = 0;
};

// 56 bytes at the start of the file footer; followed by the writer tag, the
// row-group directory, the schema and the statistics blocks.
struct FileFooterHeader {
  uint32_t magic = 0;
  uint16_t layout_version = 0;
  uint16_t reserved = 0;
  uint64_t row_count = 0;
  uint32_t row_group_count = 0;
  uint32_t column_count = 0;  // top-level schema entries
  FileUuid file_uuid{};
  uint64_t created_at_unix_us = 0;
  uint32_t writer_tag_length = 0;
  uint32_t reserved2 = 0;
};

// 56 bytes: one row group of the file footer's directory.
struct RowGroupDirEntry {
  uint64_t row_count = 0;
  uint64_t first_row = 0;
  uint64_t byte_offset = 0;    // absolute offset of the data region
  uint64_t byte_bytes = 0;     // length of the data region
  uint64_t footer_offset = 0;  // absolute; byte_offset + byte_bytes when written
  uint64_t footer_checksum = 0;
  uint32_t footer_bytes = 0;
  uint32_t reserved = 0;
};

// 20 bytes: one schema entry of the file footer, followed by name_length
// bytes of name and, when has_logical is non-zero, a 12-byte LogicalType.
struct SchemaDescriptor {
  uint32_t field_id = 0;
  uint32_t name_length = 0;
  uint32_t type = 0;  // BriselType
  uint8_t has_logical = 0;
  uint8_t zero_bytes[3] = {0, 0, 0};
  uint32_t child_count = 0;
};

// 48 bytes at the start of a row-group footer; followed by the writer tag,
// the column directory, the section directory and the statistics records.
struct RowGroupFooterHeader {
  uint64_t row_count = 0;
  uint32_t column_count = 0;  // top-level column directory entries
  uint32_t section_count = 0;
  FileUuid file_uuid{};
  uint64_t created_at_unix_us = 0;
  uint32_t writer_tag_length = 0;
  uint32_t reserved = 0;
};

// 80 bytes: one column (or ARRAY child) of a row group, followed by
// name_length bytes of name and, when has_logical is non-zero, a LogicalType.
struct ColumnDescriptor {
  uint32_t field_id = 0;
  uint32_t name_length = 0;
  uint32_t type = 0;  // BriselType
  uint8_t vector_flags = 0;
  uint8_t has_logical = 0;
  uint8_t selection_kind = 0;  // SelectionKind
  uint8_t value_order = 0;     // ValueOrder
  uint32_t length = 0;         // rows
  uint32_t data_length = 0;    // stored values
  uint32_t child_count = 0;
  uint32_t first_section = 0;  // required slice of the section directory
  uint32_t section_count = 0;
  uint32_t statistics_bytes = 0;  // 48 when a statistics record follows, else 0
  uint64_t slot_count = 0;        // string types only
  uint64_t arena_used = 0;
  uint64_t arena_capacity = 0;
  uint8_t payloads_elided = 0;
  uint8_t zero_bytes[3] = {0, 0, 0};
  uint32_t first_index_section = 0;  // index slice of the section directory
  uint32_t index_section_count = 0;
  uint32_t reserved = 0;
};

// 36 bytes: one section of a row group's data region.
struct SectionEntry {
  uint16_t kind = 0;      // SectionKind
  uint16_t encoding = 0;  // SectionEncoding
  uint64_t offset = 0;    // absolute offset of the first stored byte
  uint64_t stored_bytes = 0;
  uint64_t plain_bytes = 0;
  uint64_t checksum = 0;  // XXH3-64 of the stored bytes
};

// Which fields of a ColumnStatistics are valid.
enum StatisticsFlags : uint32_t {
  HAS_MIN = 0x01,  // always together with HAS_MAX
  HAS_MAX = 0x02,
  HAS_NULL_COUNT = 0x04,
  HAS_SUM = 0x08,
  // 0x10 and 0x20 carry the vector flag bits of the same values (0x20 only
  // together with 0x10); no further meaning is attached to them here.
};

// 48 bytes: statistics of one column of one row group. Minimum and maximum
// are order-preserving ordinals; the sum is the signed 128-bit integer
// sum_high * 2^64 + sum_low.
struct ColumnStatistics {
  uint32_t flags = 0;
  uint32_t reserved = 0;
  int64_t min_ordinal = 0;
  int64_t max_ordinal = 0;
  uint64_t null_count = 0;
  uint64_t sum_low = 0;
  int64_t sum_high = 0;
};

// Statistics that a column may lack: present 1 with the record, or present 0
// with an all-zero record. Not a file record itself: the file footer stores
// it as a u32 length (48 or 0) followed by that many bytes.
struct OptionalStatistics {
  uint8_t present = 0;
  ColumnStatistics statistics;
};

// 8 bytes at the start of a ZONE_MAP section, followed by chunk_count chunks.
struct ZoneMapHeader {
  uint32_t chunk_rows = 0;
  uint32_t chunk_count = 0;
};

// 16 bytes: ordinal range of the valid rows of one chunk. A chunk without a
// valid row holds min INT64_MAX and max INT64_MIN.
struct ZoneMapChunk {
  int64_t min_ordinal = 0;
  int64_t max_ordinal = 0;
};

}  // namespace korvo
