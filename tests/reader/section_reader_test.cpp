// SectionReader over a synthetic directory: find's slice bounds, kinds passed
// over unvalidated, duplicates, the region's edges, and the checksum last;
// what a section owes as it is read; the decoding below the reader.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/encoding/checksum.h"
#include "reader/section_reader.h"
#include "support/zstd_frames.h"

namespace {

using korvo::SectionEntry;

// Test fixture holding a 64-byte file filled with 0xAB and a section directory. Its row-group
// region is [16, 48), so entries can be placed just inside it or one byte past either edge.
struct Fixture {
  std::vector<uint8_t> file = std::vector<uint8_t>(64, 0xAB);
  std::vector<SectionEntry> sections;
  // The context points at the fixture's own bytes and at its `sections` vector, not a copy.
  // Reassigning `sections` later changes what a reader built from this context sees.
  korvo::RowGroupContext context() const {
    korvo::RowGroupContext c;
    c.file = file.data();
    c.region_begin = 16;
    c.region_end = 48;
    c.sections = &sections;
    return c;
  }
  // Stored and plain sizes are equal, and the checksum is taken over the file's own bytes, so an
  // in-file entry passes verification. For example, entry(1, 16, 8) hashes bytes [16, 24).
  SectionEntry entry(uint16_t kind, uint64_t offset, uint64_t bytes) const {
    SectionEntry e;
    e.kind = kind;
    e.offset = offset;
    e.stored_bytes = e.plain_bytes = bytes;
    // Entries that reach past the file are refused before any checksum.
    e.checksum =
        offset + bytes <= file.size() ? korvo::checksum_xxh3_64(file.data() + offset, bytes) : 0;
    return e;
  }
};

// The column is always named "c", which is why every expected message quotes 'c'. Its required
// slice is [first, first + count) of the directory.
korvo::ColumnNode slice(uint32_t first, uint32_t count) {
  korvo::ColumnNode d;
  d.name = "c";
  d.descriptor.first_section = first;
  d.descriptor.section_count = count;
  return d;
}

TEST(FindSection, Cases) {
  Fixture f;
  // Flipping the low bit guarantees the recorded checksum differs from the one computed over bytes
  // [16, 24).
  const SectionEntry bad_checksum = [&] {
    SectionEntry e = f.entry(1, 16, 8);
    e.checksum ^= 1;
    return e;
  }();
  // This entry fails on several counts: it spans [0, 99) past the 64-byte file, lies outside the
  // region, and has an unknown encoding. The "other kinds" case expects Ok, which shows that
  // find(DATA) passes over entries of other kinds without checking them.
  const SectionEntry foreign = [&] {
    SectionEntry e = f.entry(2, 0, 99);  // outside the region, unknown encoding
    e.encoding = 9;
    return e;
  }();
  struct Case {
    const char* name;
    std::vector<SectionEntry> sections;
    uint32_t first, count;
    int32_t code;
    bool found;
    const char* message;
  };
  // Kind 1 is what find(DATA) matches, as the messages show. In "slice end not wrapped", first
  // 0xFFFFFFFF plus count 1 is reported as 4294967296, so the end is computed in a width wider
  // than 32 bits. "One byte past the region" spans [41, 49) against a region end of 48.
  const std::vector<Case> cases = {
      {"empty slice", {f.entry(1, 16, 8)}, 1, 0, korvo::Ok, false, ""},
      {"slice ends at the directory's end",
       {f.entry(3, 16, 8), f.entry(1, 24, 8)},
       0,
       2,
       korvo::Ok,
       true,
       ""},
      {"slice one past the end",
       {f.entry(1, 16, 8)},
       0,
       2,
       korvo::Malformed,
       false,
       "column 'c' references sections [0, 2) but only 1 exist"},
      {"slice end not wrapped",
       {f.entry(1, 16, 8)},
       0xFFFFFFFFu,
       1,
       korvo::Malformed,
       false,
       "column 'c' references sections [4294967295, 4294967296) but only 1 exist"},
      {"other kinds are not validated", {foreign, f.entry(1, 16, 8)}, 0, 2, korvo::Ok, true, ""},
      {"two sound sections of the kind",
       {f.entry(1, 16, 8), f.entry(1, 24, 8)},
       0,
       2,
       korvo::Malformed,
       true,
       "column 'c' has two sections of kind 1"},
      {"a corrupt first one is reported first",
       {bad_checksum, f.entry(1, 24, 8)},
       0,
       2,
       korvo::ChecksumMismatch,
       false,
       "column 'c': section kind 1 fails its checksum (recorded *"},
      {"ends exactly at the region's end", {f.entry(1, 40, 8)}, 0, 1, korvo::Ok, true, ""},
      {"empty at the region's end", {f.entry(1, 48, 0)}, 0, 1, korvo::Ok, true, ""},
      {"one byte past the region",
       {f.entry(1, 41, 8)},
       0,
       1,
       korvo::Malformed,
       false,
       "column 'c': section kind 1 spans [41, 49) "
       "which is outside this row group's region [16, 48)"},
      {"one byte before the region",
       {f.entry(1, 15, 8)},
       0,
       1,
       korvo::Malformed,
       false,
       "column 'c': section kind 1 spans [15, 23) "
       "which is outside this row group's region [16, 48)"},
  };
  // Each case overwrites the fixture's directory before building the context, so no entries carry
  // over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.sections = c.sections;
    const korvo::RowGroupContext context = f.context();
    const korvo::ColumnNode column = slice(c.first, c.count);
    korvo::SectionReader reader(context, column);
    korvo::Section* section = nullptr;
    korvo::Status status = reader.find(korvo::SectionKind::DATA, &section);
    EXPECT_EQ(status.code, c.code) << status.message;
    const std::string expected = c.message;
    // A trailing '*' means prefix match. The checksum message goes on after "(recorded " with
    // values the case does not spell out.
    if (!expected.empty() && expected.back() == '*') {
      EXPECT_EQ(status.message.compare(0, expected.size() - 1, expected, 0, expected.size() - 1), 0)
          << status.message;
    } else {
      EXPECT_EQ(status.message, expected);
    }
    // The section pointer is only read after a successful lookup. On failure the test does not
    // require it to be set.
    if (c.code == korvo::Ok) {
      EXPECT_EQ(section->found(), c.found);
    }
  }
}

// An encoding this build does not implement is refused where a section is
// looked up, in either slice: no decoding ever sees one.
TEST(FindSection, UnknownEncodingIsRefusedAtLookup) {
  Fixture f;
  struct Case {
    const char* name;
    uint16_t kind;
    bool index;
  };
  // Kind 256 goes in the index slice. The required slice is emptied, so only find_index can reach
  // the entry.
  const Case cases[] = {{"required slice", 1, false}, {"index slice", 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionEntry e = f.entry(c.kind, 16, 8);
    e.encoding = 5;
    f.sections = {e};
    const korvo::RowGroupContext context = f.context();
    korvo::ColumnNode column = slice(0, c.index ? 0 : 1);
    column.descriptor.index_section_count = c.index ? 1 : 0;
    korvo::SectionReader reader(context, column);
    korvo::Section* section = nullptr;
    const korvo::Status status = c.index
                                     ? reader.find_index(korvo::SectionKind::BLOOM_FILTER, &section)
                                     : reader.find(korvo::SectionKind::DATA, &section);
    // Both lookups refuse encoding 5 with the same status code and the same message.
    EXPECT_EQ(status.code, korvo::UnsupportedEncoding);
    EXPECT_EQ(status.message, "column 'c': section kind " + std::to_string(c.kind) +
                                  " uses encoding 5, which this build does not implement");
  }
}

// A required section owes its checksum from lookup to decoding; an index
// section has it verified at lookup.
TEST(SectionReader, EachSectionOwesItsChecksumUntilDecoded) {
  Fixture f;
  // Kind 1 sits at [16, 24) as the required slice [0, 1). Kind 256 sits at [24, 32) as the index
  // slice [1, 2).
  f.sections = {f.entry(1, 16, 8), f.entry(256, 24, 8)};
  korvo::ColumnNode column = slice(0, 1);
  column.descriptor.first_index_section = 1;
  column.descriptor.index_section_count = 1;
  const korvo::RowGroupContext context = f.context();
  korvo::SectionReader reader(context, column);

  korvo::Section* data = nullptr;
  // A required section moves from kFound through kMeasured (measure with a default shape and an ok
  // status) to kDecoded. Its checksum is owed until the decode step.
  ASSERT_TRUE(reader.find(korvo::SectionKind::DATA, &data).ok());
  EXPECT_EQ(data->state(), korvo::SectionState::kFound);
  ASSERT_TRUE(reader.measure(*data, korvo::DecodeShape{}, korvo::Status()).ok());
  EXPECT_EQ(data->state(), korvo::SectionState::kMeasured);
  uint8_t plain[8] = {};
  ASSERT_TRUE(reader.decode_into(*data, plain).ok());
  EXPECT_EQ(data->state(), korvo::SectionState::kDecoded);
  // The decoded bytes are the file's own 0xAB bytes, copied from [16, 24).
  EXPECT_EQ(plain[7], 0xAB);

  korvo::Section* selection = nullptr;
  // A kind missing from the slice is not an error: the lookup succeeds and the section is kAbsent.
  ASSERT_TRUE(reader.find(korvo::SectionKind::SELECTION, &selection).ok());
  EXPECT_EQ(selection->state(), korvo::SectionState::kAbsent);
  korvo::Section* bloom = nullptr;
  ASSERT_TRUE(reader.find_index(korvo::SectionKind::BLOOM_FILTER, &bloom).ok());
  EXPECT_EQ(bloom->state(), korvo::SectionState::kVerified);
}

// With only the kind set, decoding succeeds and empties `out`, discarding its three earlier bytes.
// Encoding 7 is then refused with a message phrased per kind, unlike the lookup's message.
TEST(DecodeSection, EmptyPlainSectionDecodesToNothing) {
  korvo::SectionRef ref;
  ref.kind = 4;
  std::vector<uint8_t> out = {1, 2, 3};
  ASSERT_TRUE(korvo::decode_section_to_bytes(ref, "c", &out).ok());
  EXPECT_TRUE(out.empty());
  ref.encoding = 7;
  korvo::Status status = korvo::decode_section_to_bytes(ref, "c", &out);
  EXPECT_EQ(status.code, korvo::UnsupportedEncoding);
  EXPECT_EQ(status.message,
            "column 'c': section kind 4 uses encoding 7, "
            "which this build does not accept for that kind");
}

// The fixed seed 3 makes the 1000 incompressible bytes the same on every run.
TEST(DecodeSection, ZstdSizeIsProvenBeforeTheDeclarationIsAllocated) {
  // 1000 bytes that do not compress, in a frame that records no size, under
  // a directory entry declaring 60 MiB (within the most that its stored bytes
  // could expand to): neither the check that callers run before sizing their
  // destination nor the byte-stream decoder may take the declared size.
  std::mt19937 rng(3);
  std::vector<uint8_t> plain(1000);
  for (auto& b : plain) b = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> frame = korvo::testing::unsized_zstd_frame(plain);

  korvo::SectionRef ref;
  ref.kind = 5;  // a byte stream of the required kinds, which take codecs
  ref.encoding = 3;
  ref.bytes = frame.data();
  ref.stored_bytes = frame.size();
  // 60 << 20 is 62914560, the figure both expected messages quote.
  ref.plain_bytes = uint64_t{60} << 20;
  const std::string expected =
      "zstd section decodes to 1000 bytes but the directory declares 62914560";
  EXPECT_EQ(korvo::check_section_decodable(ref, "c", 0).message, expected);
  std::vector<uint8_t> out;
  EXPECT_EQ(korvo::decode_section_to_bytes(ref, "c", &out).message, expected);
  // A capacity of at most 1 MiB shows the decoder never reserved the 60 MiB the directory
  // declared.
  EXPECT_LE(out.capacity(), size_t{1} << 20);

  // Once the declared size equals the frame's real 1000 bytes, both the check and the decode
  // accept, and the output round-trips.
  ref.plain_bytes = plain.size();  // what the frame holds is accepted
  EXPECT_TRUE(korvo::check_section_decodable(ref, "c", 0).ok());
  ASSERT_TRUE(korvo::decode_section_to_bytes(ref, "c", &out).ok());
  EXPECT_EQ(out, plain);
}

}  // namespace
