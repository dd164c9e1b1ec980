// Section writing: which sections the codec sees, the entries they get, and
// the order of index sections.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/vectors.h"
#include "support/written_files.h"
#include "writer/section_writer.h"

namespace korvo::testing {
namespace {

// The 16 zero bytes written first make every offset start at 16, showing that entries record
// absolute positions in output; level is passed to the codec only for ZSTD.
struct SectionFixture {
  explicit SectionFixture(SectionCodec codec, int32_t level = 0)
      : writer{output, entries, codec, level} {
    const uint8_t head[16] = {};
    output.append(head, sizeof head);
  }
  ImageBuffer output;
  std::vector<SectionEntry> entries;
  SectionWriter writer;
};

// Encoding 0 means the section bytes are stored as given.
constexpr uint16_t kPlain = 0;

TEST(SectionWriter, OnlyLargePlainDataKindsAreCompressed) {
  struct Case {
    uint16_t kind;
    uint16_t encoding;
    size_t size;
    bool compressed;
  };
  // Only kinds 1, 3, 4 and 5 with plain encoding and at least 10240 bytes get compressed; 10239
  // bytes, kind 2, other encodings and kinds 256 and 258 stay as given. The inputs are all zeros,
  // so a section that stays plain does so by rule rather than because its data would not shrink.
  const Case cases[] = {
      {1, kPlain, 10239, false},   {1, kPlain, 10240, true}, {3, kPlain, 20000, true},
      {4, kPlain, 20000, true},    {5, kPlain, 20000, true}, {2, kPlain, 20000, false},
      {2, 1, 20000, false},        {1, 2, 20000, false},     {256, kPlain, 20000, false},
      {258, kPlain, 20000, false},
  };
  for (SectionCodec codec : {SectionCodec::ZSTD, SectionCodec::LZ4}) {
    for (const Case& c : cases) {
      SectionFixture f(codec, codec == SectionCodec::ZSTD ? 3 : 0);
      const std::vector<uint8_t> zeros(c.size, 0);
      // plain_bytes is passed as twice the size to show the entry records the caller's value
      // rather than measuring it.
      write_section(f.writer, c.kind, c.encoding, zeros.data(), zeros.size(), zeros.size() * 2);
      ASSERT_EQ(f.entries.size(), 1u);
      const SectionEntry& entry = f.entries[0];
      EXPECT_EQ(entry.offset, 16u);
      EXPECT_EQ(entry.plain_bytes, zeros.size() * 2);
      EXPECT_EQ(entry.stored_bytes, f.output.size() - 16);
      // The checksum covers the stored bytes, compressed or not.
      EXPECT_EQ(entry.checksum, checksum_xxh3_64(f.output.data() + 16, entry.stored_bytes));
      if (c.compressed) {
        // A compressed section records encoding 3 for ZSTD and 4 for LZ4.
        EXPECT_EQ(entry.encoding, codec == SectionCodec::ZSTD ? 3u : 4u) << c.kind << " " << c.size;
        EXPECT_LT(entry.stored_bytes, c.size);
      } else {
        EXPECT_EQ(entry.encoding, c.encoding) << c.kind << " " << c.size;
        EXPECT_EQ(entry.stored_bytes, c.size);
      }
    }
  }
}

TEST(SectionWriter, IncompressibleBytesStayPlain) {
  // The fixed seed keeps the noise the same on every run; even zstd level 19 cannot shrink it, so
  // the bytes are copied unchanged under encoding 0.
  std::mt19937_64 random(7);
  std::vector<uint8_t> noise(16384);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  for (SectionCodec codec : {SectionCodec::ZSTD, SectionCodec::LZ4}) {
    SectionFixture f(codec, codec == SectionCodec::ZSTD ? 19 : 0);
    write_section(f.writer, 1, kPlain, noise.data(), noise.size(), noise.size());
    EXPECT_EQ(f.entries[0].encoding, kPlain);
    EXPECT_EQ(f.entries[0].stored_bytes, noise.size());
    EXPECT_EQ(f.entries[0].plain_bytes, noise.size());
    EXPECT_EQ(0, std::memcmp(f.output.data() + 16, noise.data(), noise.size()));
  }
}

TEST(SectionWriter, CompressedSectionsDecodeBackThroughTheFile) {
  std::vector<int64_t> values(5000);
  // Values cycling through 0..16 compress well; 5000 int64 values make 40000 plain bytes, which
  // decode back to the original.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 17);
  for (SectionCodec codec : {SectionCodec::ZSTD, SectionCodec::LZ4}) {
    WriteOptions options;
    options.codec = codec;
    options.zstd_level = codec == SectionCodec::ZSTD ? 5 : 0;
    const std::vector<uint8_t> image = write_one(morsel_of({{"v", dense_i64(values)}}), options);
    const ParsedFile file = parse_file(image);
    const SectionEntry& data = file.row_groups[0].sections[0];
    EXPECT_EQ(data.encoding, codec == SectionCodec::ZSTD ? 3u : 4u);
    EXPECT_EQ(data.plain_bytes, 40000u);
    EXPECT_EQ(section_plain(image, data), bytes_of(values));
  }
}

// With read acceleration an unordered identity column's data is copied while
// its statistics are gathered; that path must still hand the section to the
// codec, so the stored encoding depends on the codec and the values alone.
// Values the codec cannot shrink are copied plain with the statistics pass
// riding on the copy, values it shrinks get the pass on their own: either
// way the statistics and index sections are those of the write without a
// codec.
TEST(SectionWriter, CompressibleIdentityDataIsStoredWithTheCodecWithOrWithoutReadAcceleration) {
  // Evenly spaced steps compress, while random noise does not; about one row in ten of the
  // nullable noise is null.
  std::vector<int64_t> steps(10000);
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<int64_t>(i) * 3;
  std::mt19937_64 random(5);
  std::vector<int64_t> noise(20000);
  for (int64_t& value : noise) value = static_cast<int64_t>(random());
  std::vector<bool> valid(noise.size());
  for (size_t row = 0; row < valid.size(); ++row) valid[row] = random() % 10 != 0;
  RawVector nullable_noise = dense_i64(noise);
  nullable_noise.nulls(valid);
  struct Case {
    SectionCodec codec;
    bool read_acceleration;
    RawVector column;
    uint16_t encoding;
  };
  // Expected encodings: steps take the codec's encoding (3 or 4) with or without read
  // acceleration, and noise stays plain.
  const Case cases[] = {
      {SectionCodec::NONE, false, dense_i64(steps), kPlain},
      {SectionCodec::NONE, true, dense_i64(steps), kPlain},
      {SectionCodec::ZSTD, false, dense_i64(steps), 3},
      {SectionCodec::ZSTD, true, dense_i64(steps), 3},
      {SectionCodec::LZ4, false, dense_i64(steps), 4},
      {SectionCodec::LZ4, true, dense_i64(steps), 4},
      {SectionCodec::ZSTD, true, dense_i64(noise), kPlain},
      {SectionCodec::LZ4, true, dense_i64(noise), kPlain},
      {SectionCodec::LZ4, true, nullable_noise, kPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "codec " << static_cast<int>(c.codec) << ", read acceleration "
                 << c.read_acceleration << ", " << c.column.length << " rows");
    const std::vector<uint8_t> image =
        write_one(morsel_of({{"v", c.column}}), codec_options(c.codec, c.read_acceleration));
    const ParsedFile file = parse_file(image);
    const ColumnDescriptor& d = file.row_groups[0].columns[0].descriptor;
    EXPECT_EQ(d.value_order, 0u);
    EXPECT_EQ(d.selection_kind, to_underlying(SelectionKind::IDENTITY));
    const SectionEntry& data = file.row_groups[0].sections[d.first_section];
    EXPECT_EQ(data.kind, 1u);
    EXPECT_EQ(data.encoding, c.encoding);
    EXPECT_EQ(section_plain(image, data), c.column.data);
    // Only accelerated writes are compared with an accelerated write that has no codec: statistics
    // must match byte for byte and the index sections must match by kind and by decoded content.
    if (!c.read_acceleration) continue;
    const std::vector<uint8_t> plain_image =
        write_one(morsel_of({{"v", c.column}}), codec_options(SectionCodec::NONE, true));
    const ParsedFile plain = parse_file(plain_image);
    ASSERT_EQ(file.row_groups[0].statistics.size(), 1u);
    EXPECT_EQ(0, std::memcmp(&file.row_groups[0].statistics[0], &plain.row_groups[0].statistics[0],
                             sizeof(ColumnStatistics)));
    const ColumnDescriptor& p = plain.row_groups[0].columns[0].descriptor;
    ASSERT_EQ(d.index_section_count, p.index_section_count);
    for (uint32_t i = 0; i < d.index_section_count; ++i) {
      const SectionEntry& index = file.row_groups[0].sections[d.first_index_section + i];
      const SectionEntry& expected = plain.row_groups[0].sections[p.first_index_section + i];
      EXPECT_EQ(index.kind, expected.kind);
      EXPECT_EQ(section_plain(image, index), section_plain(plain_image, expected));
    }
  }
}

TEST(SectionWriter, LargeSectionsAreCopiedAndChecksummedWhole) {
  // Longer than one copy piece and not a multiple of it.
  std::mt19937_64 random(11);
  // 3 × 65536 + 123 bytes is longer than one copy piece and leaves a partial last piece; the
  // checksum must still equal one computed over the whole input.
  std::vector<uint8_t> bytes(3 * 65536 + 123);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  SectionFixture f(SectionCodec::NONE);
  write_section(f.writer, 1, kPlain, bytes.data(), bytes.size(), bytes.size());
  EXPECT_EQ(f.entries[0].checksum, checksum_xxh3_64(bytes.data(), bytes.size()));
  EXPECT_EQ(std::vector<uint8_t>(f.output.data() + 16, f.output.data() + f.output.size()), bytes);
}

TEST(SectionWriter, EmptySectionGetsAnEntryAndNoBytes) {
  SectionFixture f(SectionCodec::ZSTD, 3);
  // A null pointer with length 0 still yields an entry at offset 16, stored plain under ZSTD with
  // the empty checksum, and appends nothing.
  write_section(f.writer, 4, kPlain, nullptr, 0, 0);
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(f.output.size(), 16u);
  EXPECT_EQ(f.entries[0].offset, 16u);
  EXPECT_EQ(f.entries[0].encoding, kPlain);
  EXPECT_EQ(f.entries[0].checksum, kEmptyChecksum);
}

TEST(SectionWriter, IndexSectionsFollowInPreOrder) {
  SectionFixture f(SectionCodec::ZSTD, 1);
  // Required sections of A, A.element and B are already written.
  const uint8_t required[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) write_section(f.writer, 1, kPlain, required + i, 1, 1);
  ColumnNode a, b;
  a.name = "A";
  a.children.emplace_back();
  // Queued index sections are not written until flushed; the 20000 zero bytes would meet the
  // data-compression threshold, but they stay plain.
  queue_index_section(f.writer, a, 258, std::vector<uint8_t>(20000, 0));
  queue_index_section(f.writer, a, 256, std::vector<uint8_t>{9});
  queue_index_section(f.writer, a.children[0], 258, std::vector<uint8_t>{8, 8});
  ColumnNode none;
  queue_index_section(f.writer, b, 256, std::vector<uint8_t>{7});
  // Flushing walks each column in pre-order, so A's two sections land at entries 3 and 4 in queue
  // order, its child's at 5 and B's at 6.
  flush_index_sections(f.writer, a);
  flush_index_sections(f.writer, none);
  flush_index_sections(f.writer, b);
  ASSERT_EQ(f.entries.size(), 7u);
  EXPECT_EQ(a.descriptor.first_index_section, 3u);
  EXPECT_EQ(a.descriptor.index_section_count, 2u);
  EXPECT_EQ(a.children[0].descriptor.first_index_section, 5u);
  EXPECT_EQ(a.children[0].descriptor.index_section_count, 1u);
  // A column with nothing queued still gets first_index_section set to the next entry index, here
  // 6, with a count of 0.
  EXPECT_EQ(none.descriptor.first_index_section, 6u);
  EXPECT_EQ(none.descriptor.index_section_count, 0u);
  EXPECT_EQ(b.descriptor.first_index_section, 6u);
  const uint16_t kinds[] = {1, 1, 1, 258, 256, 258, 256};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(f.entries[i].kind, kinds[i]);
    EXPECT_EQ(f.entries[i].encoding, kPlain);  // index sections are never compressed
    EXPECT_EQ(f.entries[i].stored_bytes, f.entries[i].plain_bytes);
    if (i > 0) {
      // Sections are laid out back to back, each starting where the previous one's stored bytes
      // end.
      EXPECT_EQ(f.entries[i].offset, f.entries[i - 1].offset + f.entries[i - 1].stored_bytes);
    }
  }
}

}  // namespace
}  // namespace korvo::testing
