// Reader checks that need files the writer never makes: index sections and
// zone maps, nesting limits, foreign encodings, compression bombs, sizes the
// format cannot bound.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "core/encoding/checksum.h"
#include "core/encoding/codecs.h"
#include "core/encoding/delta.h"
#include "core/format/byte_cursor.h"
#include "core/format/schema_tree.h"
#include "korvo/brisel.h"
#include "korvo/reader.h"
#include "reader/column_reconstruction.h"
#include "reader/file_footer.h"
#include "reader/row_group_footer.h"
#include "support/crafted_files.h"
#include "support/file_patching.h"
#include "support/section_compression.h"
#include "support/vectors.h"
#include "support/written_files.h"
#include "support/zstd_frames.h"

namespace korvo::testing {
namespace {

using korvo::ReadOptions;
using korvo::RowGroupMetadata;

// The process's mapped address space now (VmSize), in bytes.
size_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

std::vector<uint8_t> zone_map_blob(uint32_t chunk_rows, uint32_t chunk_count,
                                   const std::vector<std::pair<int64_t, int64_t>>& chunks) {
  std::vector<uint8_t> blob;
  korvo::append_u32(blob, chunk_rows);
  korvo::append_u32(blob, chunk_count);
  for (const auto& c : chunks) {
    korvo::append_i64(blob, c.first);
    korvo::append_i64(blob, c.second);
  }
  return blob;
}

Status row_group_metadata_of(const CraftedColumn& column, uint64_t rows, RowGroupMetadata* out) {
  std::vector<uint8_t> file = FileCrafter().build({CraftedRowGroup{rows, {column}}});
  return korvo::read_row_group_metadata(file.data(), file.size(), 0, out);
}

Status morsel_of(const CraftedColumn& column, uint64_t rows, CxxMorsel* out) {
  std::vector<uint8_t> file = FileCrafter().build({CraftedRowGroup{rows, {column}}});
  return korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, out);
}

struct ZoneMapCase {
  const char* name;
  uint32_t rows;
  std::vector<uint8_t> blob;
  int32_t code;
  const char* message;
  uint64_t group_rows = UINT64_MAX;  // the row group's row count; `rows` when left out
};

TEST(ZoneMaps, ValidatedInOrder) {
  const int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  const std::vector<ZoneMapCase> cases = {
      {"empty column", 0, zone_map_blob(8192, 0, {}), Ok, ""},
      {"two chunks", 8193, zone_map_blob(8192, 2, {{1, 5}, {kMax, kMin}}), Ok, ""},
      {"equal bounds", 3, zone_map_blob(1, 3, {{1, 1}, {2, 2}, {3, 3}}), Ok, ""},
      {"header cut",
       3,
       {1, 0, 0, 0},
       Malformed,
       "column 'v': zone map is too small to hold its header"},
      {"zero chunk rows", 3, zone_map_blob(0, 3, {}), Malformed,
       "column 'v': zone map declares zero rows per chunk"},
      {"chunk count", 3, zone_map_blob(1, 2, {{1, 1}, {2, 2}}), Malformed,
       "column 'v': zone map declares 2 chunks but 3 rows at 1 rows per chunk require 3"},
      {"more chunks than the rows require", 3, zone_map_blob(2, 3, {{1, 1}, {2, 2}, {3, 3}}),
       Malformed,
       "column 'v': zone map declares 3 chunks but 3 rows at 2 rows per chunk require 2"},
      {"size", 3, zone_map_blob(8192, 1, {{1, 1}, {2, 2}}), Malformed,
       "column 'v': zone map is 40 bytes but 1 chunks require 24"},
      {"more than one chunk per row", 3, zone_map_blob(8192, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}),
       Malformed, "column 'v': zone map is 72 bytes but 3 rows allow at most 56"},
      // A top-level column's length is bounded by its row group's row count.
      {"more chunks than the row group's rows", 3, zone_map_blob(1, 3, {{1, 1}, {2, 2}, {3, 3}}),
       Malformed, "column 'v': zone map is 56 bytes but 2 rows allow at most 40", 2},
      {"inverted", 3, zone_map_blob(2, 2, {{1, 2}, {5, 4}}), Malformed,
       "column 'v': zone map chunk 1 spans ordinals [5, 4], "
       "which is inverted without being the all-null sentinel"},
      // Only both bounds together make the sentinel; either one alone is inverted.
      {"inverted at the sentinel's minimum", 3, zone_map_blob(2, 2, {{1, 2}, {kMax, 4}}), Malformed,
       "column 'v': zone map chunk 1 spans ordinals [9223372036854775807, 4], "
       "which is inverted without being the all-null sentinel"},
      {"inverted at the sentinel's maximum", 3, zone_map_blob(2, 2, {{4, kMin}, {1, 2}}), Malformed,
       "column 'v': zone map chunk 0 spans ordinals [4, -9223372036854775808], "
       "which is inverted without being the all-null sentinel"},
  };
  for (const ZoneMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedColumn column = int64_column("v", std::vector<int64_t>(c.rows, 1));
    column.index.push_back(plain_section(258, c.blob));
    RowGroupMetadata metadata;
    Status status = row_group_metadata_of(
        column, c.group_rows == UINT64_MAX ? c.rows : c.group_rows, &metadata);
    EXPECT_EQ(status.code, c.code) << status.message;
    EXPECT_EQ(status.message, c.message);
    if (c.code == Ok) {
      EXPECT_NE(metadata.columns[0].chunk_rows, 0u);
      EXPECT_EQ(metadata.columns[0].chunks.size(), korvo::load_u32(c.blob.data() + 4));
    }
  }
}

TEST(IndexSections, BloomBytesDuplicatesAndUnknownKinds) {
  CraftedColumn column = int64_column("v", {1, 2, 3});
  std::vector<uint8_t> bloom(40, 0);
  bloom[0] = 1;
  column.index.push_back(plain_section(256, bloom));
  CraftedSection foreign = plain_section(300, {1, 2, 3});
  foreign.encoding = 9;  // an unknown index kind is passed over unvalidated
  column.index.push_back(foreign);
  RowGroupMetadata metadata;
  Status status = row_group_metadata_of(column, 3, &metadata);
  ASSERT_EQ(status.code, Ok) << status.message;
  EXPECT_EQ(metadata.columns[0].bloom, bloom);
  EXPECT_EQ(metadata.columns[0].chunk_rows, 0u);
  // The extent covers the required sections only.
  EXPECT_EQ(metadata.columns[0].byte_offset, 16u);
  EXPECT_EQ(metadata.columns[0].byte_bytes, 24u);

  column.index.push_back(plain_section(258, zone_map_blob(8192, 1, {{1, 3}})));
  column.index.push_back(plain_section(258, zone_map_blob(8192, 1, {{1, 3}})));
  status = row_group_metadata_of(column, 3, &metadata);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "column 'v' has two index sections of kind 258");

  // The column's stored values do not bound its filter: the writer builds it
  // over every value the vector stored, also those that ordering left out.
  CraftedColumn big_bloom = int64_column("v", {1, 2, 3});
  const std::vector<uint8_t> big(8 + 32 * 3, 0);
  big_bloom.index.push_back(plain_section(256, big));
  status = row_group_metadata_of(big_bloom, 3, &metadata);
  ASSERT_EQ(status.code, Ok) << status.message;
  EXPECT_EQ(metadata.columns[0].bloom, big);

  // A bloom section is checked before any zone map, and with the section rules.
  CraftedColumn bad_bloom = int64_column("v", {1, 2, 3});
  CraftedSection compressed_bloom = plain_section(256, bloom);
  compressed_bloom.encoding = 1;
  bad_bloom.index.push_back(compressed_bloom);
  bad_bloom.index.push_back(plain_section(258, {0}));
  status = row_group_metadata_of(bad_bloom, 3, &metadata);
  EXPECT_EQ(status.code, UnsupportedEncoding);
  EXPECT_EQ(status.message,
            "column 'v': section kind 256 uses encoding 1, "
            "which this build does not accept for that kind");
}

// Index sections are hashed when they are looked up, not when they are
// decoded: a flipped stored byte of either kind fails read_row_group_metadata.
TEST(IndexSections, AFlippedByteFailsItsChecksum) {
  std::vector<std::string> values;
  // More rows than one zone-map chunk holds, so that both index kinds are written.
  for (int i = 0; i < 10000; ++i) values.push_back("value " + std::to_string(i % 10));
  CxxMorsel written;
  written.names = {"s"};
  written.columns.push_back(string_column(values));
  const std::vector<uint8_t> base = write_one(written, codec_options(SectionCodec::NONE, true));
  const FileMap map = map_file(base);
  const ColumnDescriptor& d = map.row_groups[0].columns[0].fields;
  ASSERT_EQ(d.index_section_count, 2u);
  for (uint32_t i = d.first_index_section; i < d.first_index_section + d.index_section_count; ++i) {
    const SectionEntry& entry = map.row_groups[0].section_entries[i];
    SCOPED_TRACE(entry.kind);
    ASSERT_EQ(entry.encoding, 0);
    std::vector<uint8_t> f = base;
    f[entry.offset + entry.stored_bytes / 2] ^= 0x01;
    const uint64_t computed = korvo::checksum_xxh3_64(f.data() + entry.offset, entry.stored_bytes);
    RowGroupMetadata metadata;
    const Status status = korvo::read_row_group_metadata(f.data(), f.size(), 0, &metadata);
    EXPECT_EQ(status.code, ChecksumMismatch);
    EXPECT_EQ(status.message, "column 's': section kind " + std::to_string(entry.kind) +
                                  " fails its checksum (recorded " +
                                  std::to_string(entry.checksum) + ", computed " +
                                  std::to_string(computed) + ")");
  }
}

TEST(IndexSections, DamagedDataStillYieldsMetadata) {
  CraftedColumn column = int64_column("v", {1, 2, 3});
  column.required[0].plain_bytes = 99;  // PLAIN with disagreeing sizes
  RowGroupMetadata metadata;
  EXPECT_TRUE(row_group_metadata_of(column, 3, &metadata).ok());
  CxxMorsel morsel;
  EXPECT_EQ(morsel_of(column, 3, &morsel).code, Malformed);
}

// A chain of `levels` ARRAY columns over an int32 leaf.
CraftedColumn array_chain(int levels) {
  CraftedColumn leaf;
  leaf.name = "leaf";
  leaf.descriptor.type = BRISEL_INT32;
  leaf.descriptor.selection_kind = 1;
  leaf.required.push_back(plain_section(1, {}));
  for (int i = 0; i < levels; ++i) {
    CraftedColumn parent;
    parent.name = "list";
    parent.descriptor.type = BRISEL_ARRAY;
    parent.descriptor.selection_kind = 1;
    parent.required.push_back(plain_section(1, {0, 0, 0, 0}));
    parent.children.push_back(std::move(leaf));
    leaf = std::move(parent);
  }
  return leaf;
}

TEST(Nesting, ThirtyThreeLevelsAcceptedThirtyFourRefused) {
  CxxMorsel morsel;
  std::vector<uint8_t> file = FileCrafter().build({CraftedRowGroup{0, {array_chain(32)}}});
  Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &morsel);
  ASSERT_EQ(status.code, Ok) << status.message;
  ASSERT_EQ(morsel.columns.size(), 1u);

  file = FileCrafter().build({CraftedRowGroup{0, {array_chain(33)}}});
  korvo::FileMetadata metadata;
  status = korvo::read_metadata(file.data(), file.size(), &metadata);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "schema nesting exceeds 32 levels; refusing to recurse further");

  // The column directory has the same limit of its own.
  std::vector<uint8_t> rg = file;
  korvo::RowGroupDirEntry e = korvo::decode_row_group_dir_entry(
      file.data() + map_file(file).footer + korvo::kFileFooterHeaderBytes);
  korvo::ByteCursor cursor(file.data() + e.footer_offset + 48, e.footer_bytes - 48);
  korvo::ColumnNode column;
  status = korvo::decode_column_entry(cursor, &column, 0);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "column nesting exceeds 32 levels; refusing to recurse further");
}

TEST(FooterTruncation, RecordsThatRunPastTheFooter) {
  korvo::FileFooter footer;
  // Schema entry cut short, name present but logical type missing.
  std::vector<uint8_t> bytes(19, 0);
  korvo::ByteCursor short_cursor(bytes.data(), bytes.size());
  korvo::SchemaEntry node;
  Status status = korvo::decode_schema_entry(short_cursor, &node, 0);
  EXPECT_EQ(status.message, "file footer ends inside a schema entry");
  korvo::SchemaDescriptor d;
  d.name_length = 2;
  d.type = BRISEL_INT64;
  d.has_logical = 2;
  bytes.clear();
  korvo::encode_schema_descriptor(d, bytes);
  bytes.push_back('n');
  bytes.push_back('m');
  korvo::ByteCursor cursor(bytes.data(), bytes.size());
  status = korvo::decode_schema_entry(cursor, &node, 0);
  EXPECT_EQ(status.code, Truncated);
  EXPECT_EQ(
      status.message,
      "schema entry 'nm' declares a logical type descriptor but the file footer ends before it");

  korvo::ColumnDescriptor c;
  c.name_length = 1;
  c.type = BRISEL_INT64;
  c.has_logical = 1;
  bytes.clear();
  korvo::encode_column_descriptor(c, bytes);
  bytes.push_back('q');
  korvo::ByteCursor column_cursor(bytes.data(), bytes.size());
  korvo::ColumnNode column;
  status = korvo::decode_column_entry(column_cursor, &column, 0);
  EXPECT_EQ(status.code, Truncated);
  EXPECT_EQ(status.message,
            "column 'q' declares a logical type descriptor but the footer ends before it");
  korvo::ByteCursor cut(bytes.data(), 79);
  status = korvo::decode_column_entry(cut, &column, 0);
  EXPECT_EQ(status.message, "footer ends inside a column directory entry");

  // A file footer that ends before its last statistics length.
  std::vector<uint8_t> file =
      FileCrafter().build({CraftedRowGroup{3, {int64_column("v", {1, 2, 3})}}});
  FileMap m = map_file(file);
  status = korvo::parse_file_footer(file.data() + m.footer, m.footer_bytes - 4, m.footer, &footer);
  EXPECT_EQ(status.code, Truncated);
  EXPECT_EQ(status.message, "file footer ends inside row group 0's statistics");
}

TEST(FooterStatistics, BlocksShorterAndLongerThanARecord) {
  std::vector<uint8_t> file =
      FileCrafter().build({CraftedRowGroup{3, {int64_column("v", {1, 2, 3})}}});
  FileMap m = map_file(file);
  // Replace the one statistics length (0) with a 4-byte block, then extra bytes.
  std::vector<uint8_t> footer(file.begin() + m.footer,
                              file.begin() + m.footer + m.footer_bytes - 4);
  korvo::append_u32(footer, 4);
  korvo::append_u32(footer, 0x11);
  footer.push_back(0xEE);  // ignored trailing byte
  korvo::FileFooter parsed;
  Status status = korvo::parse_file_footer(footer.data(), static_cast<uint32_t>(footer.size()),
                                           m.footer, &parsed);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_EQ(parsed.statistics[0].size(), 1u);
  EXPECT_EQ(parsed.statistics[0][0].present, 1);
  EXPECT_EQ(parsed.statistics[0][0].statistics.flags, 0x11u);
  EXPECT_EQ(parsed.statistics[0][0].statistics.null_count, 0u);
}

TEST(FooterStatistics, ManyRowGroupsAndNodesAllocateOnlyWhatTheBytesHold) {
  // A footer claiming the largest row-group count that its directory admits
  // and a schema entry per 20 bytes: the statistics lists must not be sized
  // from the product of the two counts.
  std::vector<uint8_t> file =
      FileCrafter().build({CraftedRowGroup{3, {int64_column("v", {1, 2, 3})}}});
  FileMap m = map_file(file);
  std::vector<uint8_t> footer(file.begin() + m.footer, file.begin() + m.footer + m.footer_bytes);
  korvo::FileFooter parsed;
  footer.resize(footer.size() - 4);  // no statistics at all
  for (int i = 0; i < 50000; ++i) {
    korvo::SchemaDescriptor d;
    d.type = BRISEL_INT64;
    korvo::encode_schema_descriptor(d, footer);
  }
  korvo::store_u32(footer.data() + 20, 50001);
  Status status = korvo::parse_file_footer(footer.data(), static_cast<uint32_t>(footer.size()),
                                           m.footer, &parsed);
  EXPECT_EQ(status.code, Truncated);
  EXPECT_EQ(status.message, "file footer ends inside row group 0's statistics");
}

// A file footer damaged so that its schema claims a million columns, and
// whose checksum therefore fails. The per-row-group readers parse the footer
// in the pass that takes its checksum, so they size the schema from the
// damaged bytes; with no room for it, the checksum's failure is still the
// one reported, as when the checksum is taken first.
TEST(FooterChecksum, ADamagedFooterIsRefusedForItsChecksumWhateverItWouldCostToParse) {
  std::vector<uint8_t> file =
      FileCrafter().build({CraftedRowGroup{3, {int64_column("v", {1, 2, 3})}}});
  const FileMap m = map_file(file);
  constexpr uint32_t kColumns = 1000000;
  file.insert(file.end() - kFileTailBytes, size_t{20} * kColumns, 0);
  korvo::store_u32(file.data() + m.footer + 20, kColumns);
  korvo::store_u32(file.data() + file.size() - kFileTailBytes,
                   static_cast<uint32_t>(file.size() - kFileTailBytes - m.footer));
  const std::string mismatch = "footer checksum mismatch: recorded ";
  CxxMorsel morsel;
  Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &morsel);
  EXPECT_EQ(status.code, ChecksumMismatch);
  EXPECT_EQ(status.message.substr(0, mismatch.size()), mismatch);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than any limit here.
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_space_bytes() + (size_t{16} << 20);
    setrlimit(RLIMIT_AS, &limit);
    try {
      CxxMorsel limited;
      RowGroupMetadata metadata;
      const Status morsel_status =
          korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &limited);
      const Status metadata_status =
          korvo::read_row_group_metadata(file.data(), file.size(), 0, &metadata);
      _exit(morsel_status.code == ChecksumMismatch && metadata_status.code == ChecksumMismatch ? 0
                                                                                               : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
#endif
}

TEST(SizesTheFormatCannotBound, ZstdFrameSizeDisagreesWithDirectory) {
  std::vector<int64_t> zeros(1000, 0);
  std::vector<uint8_t> frame;
  ASSERT_TRUE(zstd_compress(zeros.data(), zeros.size() * 8, 3, frame));
  struct Case {
    uint32_t rows;
    int32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1000, Ok, ""},
      {1001, Malformed, "zstd section decodes to 8000 bytes but the directory declares 8008"},
      {999, Malformed, "zstd section failed to decode: Destination buffer is too small"},
      {0x7FFFFFFF, Malformed,
       "column 'v': section kind 1 declares 17179869176 plain bytes, but " +
           std::to_string(frame.size()) + " stored bytes of encoding 3 decode to at most " +
           std::to_string(frame.size() * 65536)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    CraftedColumn column = int64_column("v", {});
    column.descriptor.length = column.descriptor.data_length = c.rows;
    CraftedSection data;
    data.kind = 1;
    data.encoding = 3;
    data.stored = frame;
    data.plain_bytes = 8ull * c.rows;
    column.required = {data};
    CxxMorsel morsel;
    Status status = morsel_of(column, c.rows, &morsel);
    EXPECT_EQ(status.code, c.code) << status.message;
    EXPECT_EQ(status.message, c.message);
  }
}

CraftedSection zstd_section(uint16_t kind, std::vector<uint8_t> stored, uint64_t plain_bytes) {
  CraftedSection s;
  s.kind = kind;
  s.encoding = 3;
  s.stored = std::move(stored);
  s.plain_bytes = plain_bytes;
  return s;
}

TEST(ZstdSections, EveryFrameLayoutThatDecodesToTheDeclaredSizeIsRead) {
  std::vector<int64_t> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 10);
  const std::vector<uint8_t> data = bytes_of(values);
  const std::vector<uint8_t> head(data.begin(), data.begin() + 8000);
  const std::vector<uint8_t> tail(data.begin() + 8000, data.end());
  const std::vector<uint8_t> zone_map = zone_map_blob(8192, 1, {{0, 9}});
  struct Layout {
    const char* name;
    std::vector<uint8_t> data;
  };
  const std::vector<Layout> layouts = {
      {"frame without a recorded size", unsized_zstd_frame(data)},
      {"two frames", joined(sized_zstd_frame(head), sized_zstd_frame(tail))},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    CraftedColumn column = int64_column("v", values);
    column.required = {zstd_section(1, l.data, data.size())};
    column.index = {plain_section(258, zone_map)};
    RowGroupMetadata metadata;
    Status status = row_group_metadata_of(column, values.size(), &metadata);
    ASSERT_EQ(status.code, Ok) << status.message;
    ASSERT_EQ(metadata.columns[0].chunks.size(), 1u);
    EXPECT_EQ(metadata.columns[0].chunks[0].max_ordinal, 9);
    CxxMorsel morsel;
    status = morsel_of(column, values.size(), &morsel);
    ASSERT_EQ(status.code, Ok) << status.message;
    EXPECT_EQ(std::memcmp(morsel.columns[0].view.data, data.data(), data.size()), 0);
  }
}

// Where the first block's content starts in a zstd frame: after the magic,
// the frame header (its descriptor byte says which fields follow) and the
// 3-byte block header.
size_t first_zstd_block_content(const std::vector<uint8_t>& frame) {
  const uint8_t descriptor = frame[4];
  const bool single_segment = (descriptor & 0x20) != 0;
  const size_t dictionary_bytes[] = {0, 1, 2, 4};
  const size_t content_size_bytes[] = {single_segment ? 1u : 0u, 2, 4, 8};
  return 5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3] +
         content_size_bytes[descriptor >> 6] + 3;
}

// Where the first match offset lies in an LZ4 block: after the first token,
// the extension bytes of its literal length and the literals.
size_t first_lz4_match_offset(const std::vector<uint8_t>& block) {
  size_t literals = block[0] >> 4;
  size_t at = 1;
  if (literals == 15) {
    uint8_t more = 255;
    while (more == 255) literals += more = block[at++];
  }
  return at + literals;
}

// A section whose checksum holds (the crafter seals every section) but one
// byte of whose encoded body cannot be decoded: the decoder's failure is the
// read's, not values that the decoder never wrote. Each section reads back
// before its byte is changed.
TEST(SealedSections, ABadByteInsideTheEncodedBodyFailsTheRead) {
  std::vector<int64_t> values(512);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i * i);
  const std::vector<uint8_t> plain = bytes_of(values);
  struct Case {
    const char* name;
    uint16_t encoding;
    std::vector<uint8_t> stored;
    std::function<void(std::vector<uint8_t>&)> spoil;
    std::string message;  // exact, or a prefix when it ends in '*'
  };
  std::vector<uint8_t> delta;
  ASSERT_TRUE(korvo::delta_bitpack_encode(values.data(), 512, 8, delta));
  std::vector<uint8_t> lz4;
  ASSERT_TRUE(testing::lz4_compress(plain.data(), plain.size(), lz4));
  const std::vector<Case> cases = {
      // Literals of the first block that repeat the previous block's
      // Huffman table, of which there is none.
      {"zstd", 3, sized_zstd_frame(plain),
       [](std::vector<uint8_t>& s) {
         const size_t at = first_zstd_block_content(s);
         ASSERT_EQ((s[at - 3] >> 1) & 3, 2) << "the first block is a compressed one";
         s[at] |= 3;
       },
       "zstd section failed to decode: *"},
      // A match reaching back before the first byte written.
      {"LZ4", 4, lz4,
       [](std::vector<uint8_t>& s) {
         const size_t at = first_lz4_match_offset(s);
         s[at] = s[at + 1] = 0xFF;
       },
       "lz4 section failed to decode (error *"},
      // A width of 64 bits: the body is far too short for 511 such deltas.
      {"delta", 2, delta, [](std::vector<uint8_t>& s) { s[5] = 64; },
       "bit-packed body is shorter than its declared count and width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedColumn column = int64_column("v", values);
    CraftedSection data;
    data.kind = 1;
    data.encoding = c.encoding;
    data.stored = c.stored;
    data.plain_bytes = plain.size();
    column.required = {data};
    CxxMorsel morsel;
    Status status = morsel_of(column, values.size(), &morsel);
    ASSERT_EQ(status.code, Ok) << status.message;
    ASSERT_EQ(std::memcmp(morsel.columns[0].view.data, plain.data(), plain.size()), 0);
    c.spoil(column.required[0].stored);
    status = morsel_of(column, values.size(), &morsel);
    EXPECT_EQ(status.code, Malformed) << status.message;
    const bool prefix = c.message.back() == '*';
    const std::string expected = prefix ? c.message.substr(0, c.message.size() - 1) : c.message;
    EXPECT_EQ(prefix ? status.message.substr(0, expected.size()) : status.message, expected);
  }
}

// A 4 KiB frame whose header records 128 MiB in front of a one-byte block:
// refused as malformed before the column's buffer is sized from it.
TEST(SizesTheFormatCannotBound, ZstdHeaderRecordingMoreThanItsBlocksSizesNothing) {
  constexpr uint32_t kRows = uint32_t{1} << 24;
  constexpr uint64_t kPlain = 8 * uint64_t{kRows};
  CraftedColumn column = int64_column("v", {});
  column.descriptor.length = column.descriptor.data_length = kRows;
  column.required = {zstd_section(1, frame_recording(kPlain, 4096), kPlain)};
  CxxMorsel morsel;
  Status status = morsel_of(column, kRows, &morsel);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "zstd section has a frame that records 134217728 content bytes, "
            "but its blocks hold at most 1");
}

// Frames that record 128 MiB and whose few KB of blocks would vouch for it when
// each block counts as its header reads: compressed blocks of no bytes as a
// full block each, RLE blocks as their 21-bit size, far past the 128 KiB
// that any block may hold. Both are refused as malformed before the column's
// buffer is sized.
TEST(SizesTheFormatCannotBound, ZstdBlocksCountOnlyWhatTheyCanYield) {
  constexpr uint32_t kRows = uint32_t{1} << 24;
  constexpr uint64_t kPlain = 8 * uint64_t{kRows};
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"compressed blocks of no bytes", frame_of_blocks(kPlain, {{BlockType::Compressed, 0, 1024}}),
       "zstd section has a frame that records 134217728 content bytes, "
       "but its blocks hold at most 0"},
      {"RLE blocks past the block maximum",
       padded(frame_of_blocks(kPlain, {{BlockType::Rle, (1u << 21) - 1, 64}, {BlockType::Rle, 64}}),
              4096),
       "zstd section has a frame with an RLE block of 2097151 bytes, "
       "but its blocks hold at most 131072 bytes each"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedColumn column = int64_column("v", {});
    column.descriptor.length = column.descriptor.data_length = kRows;
    column.required = {zstd_section(1, c.frame, kPlain)};
    CxxMorsel morsel;
    Status status = morsel_of(column, kRows, &morsel);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, c.message);
  }
}

// A compressor writes a run of one byte as RLE blocks of the full 128 KiB, a
// few bytes each: 16 MiB in a frame of about 500 bytes, which the blocks
// really yield.
TEST(ZstdSections, AFrameOfFullRleBlocksIsRead) {
  const std::vector<int64_t> values(size_t{1} << 21, 0x0707070707070707);
  const std::vector<uint8_t> data = bytes_of(values);
  CraftedColumn column = int64_column("v", {});
  column.descriptor.length = column.descriptor.data_length = static_cast<uint32_t>(values.size());
  column.required = {zstd_section(1, sized_zstd_frame(data), data.size())};
  CxxMorsel morsel;
  Status status = morsel_of(column, values.size(), &morsel);
  ASSERT_EQ(status.code, Ok) << status.message;
  EXPECT_EQ(std::memcmp(morsel.columns[0].view.data, data.data(), data.size()), 0);
}

// A bloom filter or zone map of `plain_bytes` plain bytes, compressed. Its
// content is of no concern: the section is refused before it is decoded.
CraftedSection compressed_index(uint16_t kind, uint16_t encoding, size_t plain_bytes) {
  std::vector<uint8_t> plain(plain_bytes, 0);
  korvo::store_u32(plain.data(), 1);  // chunk_rows 1, one chunk per row
  korvo::store_u32(plain.data() + 4, static_cast<uint32_t>((plain_bytes - 8) / 16));
  CraftedSection s;
  s.kind = kind;
  s.encoding = encoding;
  const bool zstd = encoding == 3;
  const bool encoded = zstd ? zstd_compress(plain.data(), plain.size(), 1, s.stored)
                            : lz4_compress(plain.data(), plain.size(), s.stored);
  EXPECT_TRUE(encoded);
  s.plain_bytes = plain_bytes;
  return s;
}

// Index sections are stored PLAIN, so that one is never larger than the file
// bytes it occupies. A compressed one is refused before anything is decoded:
// with 32 MiB of headroom a 64 MiB zone map or bloom filter (a file of a few
// hundred kilobytes at most) is refused, not decoded into memory that is not
// there.
TEST(SizesTheFormatCannotBound, CompressedIndexSectionsAreRefusedBeforeDecoding) {
  constexpr uint32_t kRows = uint32_t{1} << 22;
  constexpr size_t kPlain = 8 + 16 * size_t{kRows};  // a zone map at one row per chunk
  struct Case {
    const char* name;
    uint16_t kind;
    uint16_t encoding;
    bool array_child;  // the child's element count bounds nothing
  };
  const Case cases[] = {
      {"zstd zone map of a top-level column", 258, 3, false},
      {"LZ4 zone map of an ARRAY child", 258, 4, true},
      {"zstd bloom filter", 256, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedColumn leaf = int64_column("v", {});
    leaf.descriptor.length = leaf.descriptor.data_length = kRows;
    leaf.index.push_back(compressed_index(c.kind, c.encoding, kPlain));
    CraftedColumn column = leaf;
    uint64_t rows = kRows;
    if (c.array_child) {
      column = CraftedColumn();
      column.name = "a";
      column.descriptor.type = BRISEL_ARRAY;
      column.descriptor.selection_kind = 1;
      column.required.push_back(plain_section(1, bytes_of(std::vector<int32_t>{0})));
      column.children.push_back(leaf);
      rows = 0;
    }
    const std::vector<uint8_t> file = FileCrafter().build({CraftedRowGroup{rows, {column}}});
    EXPECT_LT(file.size(), size_t{1} << 20);
    const std::string message = "column 'v': section kind " + std::to_string(c.kind) +
                                " uses encoding " + std::to_string(c.encoding) +
                                ", which this build does not accept for that kind";
    RowGroupMetadata metadata;
    Status status = korvo::read_row_group_metadata(file.data(), file.size(), 0, &metadata);
    EXPECT_EQ(status.code, UnsupportedEncoding);
    EXPECT_EQ(status.message, message);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves far more address space than any limit here.
    const pid_t child = fork();
    if (child == 0) {
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = address_space_bytes() + kPlain / 2;
      setrlimit(RLIMIT_AS, &limit);
      try {
        RowGroupMetadata limited;
        const Status refused =
            korvo::read_row_group_metadata(file.data(), file.size(), 0, &limited);
        _exit(refused.code == UnsupportedEncoding && refused.message == message ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
#endif
  }
}

TEST(SizesTheFormatCannotBound, Lz4AndDeltaBombsAreRefusedBeforeAllocating) {
  CraftedColumn column = int64_column("v", {});
  column.descriptor.length = column.descriptor.data_length = 0x10000000;
  CraftedSection data;
  data.kind = 1;
  data.encoding = 4;
  data.stored = {0x1F, 0, 1, 0, 0, 0, 0, 0};
  data.plain_bytes = 8ull * 0x10000000;
  column.required = {data};
  CxxMorsel morsel;
  Status status = morsel_of(column, 0x10000000, &morsel);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'v': section kind 1 declares 2147483648 plain bytes, "
            "but 8 stored bytes of encoding 4 decode to at most 2304");
  // A zero-width delta section of sorted distinct values cannot exist.
  column.required[0].encoding = 2;
  column.required[0].stored = {0, 0, 0, 0x10, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  status = morsel_of(column, 0x10000000, &morsel);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'v': section kind 1 declares 2147483648 plain bytes, "
            "but 16 stored bytes of encoding 2 decode to at most 1024");
}

TEST(SizesTheFormatCannotBound, SharedSelectionBeyondItsCapacityIsOutOfMemory) {
  CraftedColumn column;
  column.name = "n";
  column.descriptor.type = BRISEL_NULL;
  column.descriptor.selection_kind = 1;
  column.descriptor.length = column.descriptor.data_length = 0x80000001u;
  CxxMorsel morsel;
  Status status = morsel_of(column, 0x80000001u, &morsel);
  EXPECT_EQ(status.code, OutOfMemory);
  EXPECT_EQ(status.message, "failed to allocate the shared selection for 2147483649 rows");
}

// A string column of one row and one stored value whose slot or arena section
// is an LZ4 block declaring far more bytes than its 8 stored bytes can hold.
TEST(SizesTheFormatCannotBound, StringSectionBombsAreRefusedBeforeAllocating) {
  CraftedSection bomb;
  bomb.encoding = 4;
  bomb.stored = {0x1F, 0, 1, 0, 0, 0, 0, 0};
  bomb.plain_bytes = uint64_t{1} << 62;
  struct Case {
    const char* name;
    uint16_t bomb_kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"slots", 4,
       "column 's': section kind 4 declares 4611686018427387904 plain bytes, "
       "but 8 stored bytes of encoding 4 decode to at most 2304"},
      {"arena", 5,
       "column 's': section kind 5 declares 4611686018427387904 plain bytes, "
       "but 8 stored bytes of encoding 4 decode to at most 2304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedColumn column;
    column.name = "s";
    column.descriptor.type = BRISEL_STRING;
    column.descriptor.selection_kind = 0;
    column.descriptor.length = column.descriptor.data_length = 1;
    column.descriptor.slot_count = 1;
    column.required = {plain_section(4, std::vector<uint8_t>(16, 0)), plain_section(5, {})};
    bomb.kind = c.bomb_kind;
    column.required[c.bomb_kind - 4] = bomb;
    if (c.bomb_kind == 4) column.descriptor.slot_count = bomb.plain_bytes / 16;
    if (c.bomb_kind == 5) column.descriptor.arena_used = bomb.plain_bytes;
    CxxMorsel morsel;
    Status status = morsel_of(column, 1, &morsel);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, c.message);
  }
}

// A column that claims far more rows than its row group is refused before its
// length sizes a decode or a buffer, whatever its sections' frames record.
TEST(SizesTheFormatCannotBound, ColumnLongerThanItsRowGroupSizesNothing) {
  constexpr uint32_t kClaimed = uint32_t{1} << 24;
  CraftedColumn validity;
  validity.name = "n";
  validity.descriptor.type = BRISEL_NULL;
  validity.descriptor.selection_kind = 1;
  validity.descriptor.length = validity.descriptor.data_length = kClaimed;
  validity.required = {zstd_section(3, frame_recording(kClaimed / 8, 64), kClaimed / 8)};
  CraftedColumn data = int64_column("v", {});
  data.descriptor.length = data.descriptor.data_length = kClaimed;
  data.required = {
      zstd_section(1, frame_recording(8 * uint64_t{kClaimed}, 4096), 8 * uint64_t{kClaimed})};
  struct Case {
    const char* name;
    CraftedColumn column;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"validity", validity, "column 'n' has 16777216 rows but the file declares 1"},
      {"data", data, "column 'v' has 16777216 rows but the file declares 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxxMorsel morsel;
    Status status = morsel_of(c.column, 1, &morsel);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, c.message);
  }
}

// More rows than any other test of this binary asks of the shared selections.
constexpr uint32_t kHugeLength = (uint32_t{1} << 24) + 1;

CraftedColumn null_identity(const std::string& name, uint32_t length) {
  CraftedColumn c;
  c.name = name;
  c.descriptor.type = BRISEL_NULL;
  c.descriptor.selection_kind = 1;
  c.descriptor.length = c.descriptor.data_length = length;
  return c;
}

struct SharedGrowthCase {
  const char* name;
  uint64_t rows;
  std::vector<CraftedColumn> columns;
  const char* message;
};

// A read that fails leaves the process-wide selections as they were, however
// many rows its columns declare.
TEST(SizesTheFormatCannotBound, FailedReadsGrowNoSharedSelection) {
  CraftedColumn array_column;
  array_column.name = "a";
  array_column.descriptor.type = BRISEL_ARRAY;
  array_column.descriptor.selection_kind = 1;
  array_column.descriptor.length = array_column.descriptor.data_length = 1;
  array_column.required.push_back(plain_section(1, bytes_of(std::vector<int32_t>{0, -1})));
  array_column.children.push_back(constant_int64("a.element", 7, kHugeLength));
  const std::vector<SharedGrowthCase> cases = {
      {"constant column longer than its row group",
       1,
       {constant_int64("c", 7, kHugeLength)},
       "column 'c' has 16777217 rows but the file declares 1"},
      {"identity column longer than its row group",
       1,
       {null_identity("n", kHugeLength)},
       "column 'n' has 16777217 rows but the file declares 1"},
      {"sound columns before a failing one",
       kHugeLength,
       {constant_int64("c", 7, kHugeLength), null_identity("n", kHugeLength),
        constant_int64("bad", 7, 1)},
       "column 'bad' has 1 rows but the file declares 16777217"},
      // No section of it is sized by its length, so only the comparison
      // with the row group's count refuses it.
      {"column without sections shorter than its row group",
       2,
       {null_identity("n", 1)},
       "column 'n' has 1 rows but the file declares 2"},
      {"ARRAY whose offsets fail after its child",
       1,
       {array_column},
       "column 'a': array offset[1] is negative (-1)"},
  };
  for (const SharedGrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = FileCrafter().build({CraftedRowGroup{c.rows, c.columns}});
    CxxMorsel morsel;
    Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, Malformed);
    EXPECT_EQ(status.message, c.message);
    EXPECT_FALSE(korvo::is_shared_zero_selection(brisel_zero_sel(1), kHugeLength));
    EXPECT_FALSE(korvo::is_shared_identity_selection(brisel_identity_sel(1), kHugeLength));
  }
}

TEST(SizesTheFormatCannotBound, ColumnlessRowCountBeyondThirtyTwoBits) {
  std::vector<uint8_t> file = FileCrafter().build({CraftedRowGroup{1ull << 32, {}}});
  CxxMorsel morsel;
  morsel.row_count = 5;
  Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &morsel);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "row group 0 holds 4294967296 rows, more than a morsel without columns can count");
  EXPECT_EQ(morsel.row_count, 5u);
}

TEST(ConstantColumns, NoRowsStillHoldOneItem) {
  // Type 103 is 16 bytes wide: more than the smallest buffer of 8 bytes.
  CraftedColumn column;
  column.name = "k";
  column.descriptor.type = BRISEL_INT128;
  column.descriptor.has_logical = 1;
  column.descriptor.selection_kind = 0;
  column.required.push_back(plain_section(1, {}));
  CxxMorsel morsel;
  Status status = morsel_of(column, 0, &morsel);
  ASSERT_EQ(status.code, Ok) << status.message;
  const BriselVector& v = morsel.columns[0].view;
  EXPECT_EQ(v.data_length, 1u);
  const std::vector<uint8_t> zero(16, 0);
  EXPECT_EQ(std::memcmp(v.data, zero.data(), 16), 0);  // value 0 is readable (and zero)
}

// Compressed slots are judged against the arena after they are decoded: the
// first slot past the arena is named exactly, in any block of slots, also
// when its end does not fit in 32 bits.
TEST(Strings, ACompressedSlotPastTheArenaIsNamedExactly) {
  constexpr uint32_t kSlots = 10000;
  constexpr uint32_t kLength = 18;
  const uint64_t arena_bytes = uint64_t{kSlots} * kLength;
  struct Case {
    uint32_t slot;
    uint32_t offset;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 0, ""},
      {9999, 179982, ""},  // ends exactly at the arena's end
      {0, 179990,
       "column 's': slot 0 spans arena bytes [179990, 180008) but only 180000 are present"},
      {4500, 179983,
       "column 's': slot 4500 spans arena bytes [179983, 180001) but only 180000 are present"},
      {9999, 179990,
       "column 's': slot 9999 spans arena bytes [179990, 180008) but only 180000 are present"},
      // The last slot of a full block of 4096, in the first block and in the second.
      {4095, 179990,
       "column 's': slot 4095 spans arena bytes [179990, 180008) but only 180000 are present"},
      {8191, 179990,
       "column 's': slot 8191 spans arena bytes [179990, 180008) but only 180000 are present"},
      {4500, 0xFFFFFFF0u,
       "column 's': slot 4500 spans arena bytes [4294967280, 4294967298) "
       "but only 180000 are present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    std::vector<uint8_t> slots(16 * kSlots, 'x');
    for (uint32_t i = 0; i < kSlots; ++i) {
      const uint32_t offset = i == c.slot ? c.offset : i * kLength;
      std::memcpy(slots.data() + 16 * i, &kLength, 4);
      std::memcpy(slots.data() + 16 * i + 12, &offset, 4);
    }
    CraftedSection compressed;
    compressed.kind = 4;
    compressed.encoding = 4;
    ASSERT_TRUE(lz4_compress(slots.data(), slots.size(), compressed.stored));
    compressed.plain_bytes = slots.size();
    CraftedColumn column;
    column.name = "s";
    column.descriptor.type = BRISEL_STRING;
    column.descriptor.selection_kind = 1;
    column.descriptor.length = column.descriptor.data_length = kSlots;
    column.descriptor.slot_count = kSlots;
    column.descriptor.arena_used = arena_bytes;
    column.required = {compressed, plain_section(5, std::vector<uint8_t>(arena_bytes, 'y'))};
    CxxMorsel morsel;
    Status status = morsel_of(column, kSlots, &morsel);
    EXPECT_EQ(status.code, c.message.empty() ? Ok : Malformed) << status.message;
    EXPECT_EQ(status.message, c.message);
  }
}

TEST(Strings, ElidedPayloadsAndTheTrapValue) {
  CxxMorsel written;
  written.names = {"e"};
  written.columns.push_back(string_column({"tiny", "this payload is left out"}, {0, 1}, {}, true));
  std::vector<uint8_t> file = write_one(written);
  CxxMorsel read;
  ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read).ok());
  const StringBody* body = static_cast<const StringBody*>(read.columns[0].view.data);
  EXPECT_EQ(body->payloads_elided, 1);
  EXPECT_EQ(body->arena, nullptr);
  uint32_t offset;
  std::memcpy(&offset, body->slots[1].bytes + 8, 4);
  EXPECT_EQ(offset, kElidedArenaOffset);

  FileMap m = map_file(file);
  const ColumnPlace& c = m.row_groups[0].columns[0];
  const korvo::SectionEntry slots = m.row_groups[0].section_entries[c.fields.first_section];
  put_u32(file, slots.offset + 16 + 12, 0);
  reseal(file, m);
  Status status = korvo::read_morsel(file.data(), file.size(), 0, ReadOptions{}, &read);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "column 'e': payloads_elided is set "
            "but slot 1 carries arena offset 0 instead of the elided trap value");
}

}  // namespace
}  // namespace korvo::testing

namespace korvo::testing {
namespace {

TEST(Directory, EmptyRowGroupsAndRunningFirstRows) {
  std::vector<uint8_t> file =
      FileCrafter().build({CraftedRowGroup{0, {int64_column("v", {})}},
                           CraftedRowGroup{3, {int64_column("v", {1, 2, 3})}},
                           CraftedRowGroup{2, {int64_column("v", {4, 5})}}});
  korvo::FileMetadata metadata;
  ASSERT_TRUE(korvo::read_metadata(file.data(), file.size(), &metadata).ok());
  ASSERT_EQ(metadata.row_groups.size(), 3u);
  EXPECT_EQ(metadata.row_groups[1].first_row, 0u);
  EXPECT_EQ(metadata.row_groups[2].first_row, 3u);
  EXPECT_EQ(metadata.row_count, 5u);
  ASSERT_EQ(metadata.row_groups[2].column_statistics.size(), 1u);
  EXPECT_EQ(metadata.row_groups[2].column_statistics[0].present, 0);
  CxxMorsel morsel;
  ASSERT_TRUE(korvo::read_morsel(file.data(), file.size(), 2, ReadOptions{}, &morsel).ok());
  EXPECT_EQ(morsel.columns[0].view.length, 2u);
}

TEST(AllocateColumnBuffer, RoundsUpZeroesAndReportsFailureAsOutOfMemory) {
  void* holder = nullptr;
  ASSERT_TRUE(korvo::allocate_column_buffer(0, 0, &holder).ok());
  void* first = holder;
  ASSERT_TRUE(korvo::allocate_column_buffer(9, 0, &holder).ok());  // releases the first block
  EXPECT_NE(holder, nullptr);
  const std::vector<uint8_t> zero(16, 0);
  EXPECT_EQ(std::memcmp(holder, zero.data(), 16), 0);
  void* kept = holder;
  Status status = korvo::allocate_column_buffer(UINT64_MAX - 3, 0, &holder);
  EXPECT_EQ(status.code, OutOfMemory);
  EXPECT_EQ(holder, kept);  // unchanged on failure
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator stops the process on such a request instead
  // of returning null.
  status = korvo::allocate_column_buffer(uint64_t{1} << 62, 0, &holder);
  EXPECT_EQ(status.code, OutOfMemory);
  EXPECT_EQ(status.message, "failed to allocate 4611686018427387904 bytes");
  EXPECT_EQ(holder, kept);
#endif
  brisel_free(holder);
  (void)first;
}

}  // namespace
}  // namespace korvo::testing
