// Every check of the reader, in its order, triggered by a mutation of one
// small writer-made file: flipped bytes in each region, truncations, bad
// counts, kinds and encodings, slices out of range, wrong checksums. Most
// mutations re-seal the checksums so that the check behind them is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <functional>

#include "core/format/little_endian.h"
#include "korvo/reader.h"
#include "support/file_patching.h"
#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

using korvo::ReadOptions;

// Selects the reader entry point that run() calls for a mutation. The expected code and message
// are judged against whatever that entry point returns.
enum class Entry { Metadata, RowGroupMetadata, Morsel };

using File = std::vector<uint8_t>;

// One row of the mutation table. It pairs an edit of the base file with the exact status that one
// entry point must return after the edit.
struct Mutation {
  // Shown by SCOPED_TRACE, and matched by SpoiledSectionChecksumComesBeforeTheMutationsFailure,
  // which takes the first row with that name.
  std::string name;
  Entry entry;
  // Receives the map of the unmutated base file, so offsets taken from it still describe the
  // layout as written.
  std::function<void(File&, const FileMap&)> mutate;
  bool seal;  // recompute every checksum after mutating
  // The status code expected from the entry point after the edit (and after the reseal, when seal
  // is set).
  int32_t code;
  std::string message;  // exact, or a prefix when it ends in '*'
};

// The format attribute lets the compiler check each call's arguments against its printf-style
// format string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  // Output longer than 1023 characters is cut short by vsnprintf, and the mismatch then shows up
  // as a failed message comparison.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The base file: four columns of four rows.
//   a: int64, identity, one null       -> DATA, VALIDITY
//   s: strings, stored selection      -> SLOTS, ARENA, SELECTION (bit-packed)
//   c: int32 constant                 -> DATA
//   l: ARRAY of int32                 -> DATA (offsets), then l.element DATA
File base_file() {
  MorselBuilder b;
  // The validity marks row 2 as null, so the column carries a VALIDITY section of one byte next to
  // its 32-byte DATA section.
  b.add("a", fixed_column<int64_t>(BRISEL_INT64, {10, 20, 30, 40}, {}, {true, true, false, true}));
  // Rows 0..3 select values 1, 0, 1, 2 from three stored strings, so length is 4 and data_length
  // is 3. The later mutations depend on these figures.
  b.add("s", string_column({"x", "a long string here!", "yz"}, {1, 0, 1, 2}));
  // A single stored 7 that every row selects: data_length 1 over 4 rows.
  b.add("c", fixed_column<int32_t>(BRISEL_INT32, {7}, {0, 0, 0, 0}));
  // The child column of l: four int32 elements.
  std::vector<int32_t> elements = {1, 2, 3, 4};
  // The offsets 0, 1, 1, 3, 4 give rows [1], [], [2, 3], [4]. Five int32 offsets take 20 bytes,
  // and four elements take 16.
  b.add("l",
        column_of(array_owner({0, 1, 1, 3, 4}, fixed_owner(BRISEL_INT32, elements.data(), 4, 4))));
  // One row group holds all four columns, and every mutation below addresses row group 0.
  return write_one(b.morsel);
}

// Top-level column i of row group 0, in the order the base file added them.
const ColumnPlace& column(const FileMap& m, size_t i) { return m.row_groups[0].columns[i]; }
// Positions of the base file's columns, following the order of the b.add calls.
constexpr size_t A = 0, S = 1, C = 2, L = 3;

// Absolute offset of the SectionEntry of `kind` in the column's required slice.
size_t section_at(const FileMap& m, const ColumnPlace& c, uint16_t kind) {
  const RowGroupPlace& rg = m.row_groups[0];
  for (uint32_t i = c.fields.first_section; i < c.fields.first_section + c.fields.section_count;
       ++i) {
    if (rg.section_entries[i].kind == kind) return rg.sections + i * korvo::kSectionEntryBytes;
  }
  ADD_FAILURE() << "no section of kind " << kind << " in column " << c.name;
  return 0;
}
// Converts the absolute entry offset back into an index into section_entries, then returns the
// parsed entry found there.
korvo::SectionEntry section(const FileMap& m, const ColumnPlace& c, uint16_t kind) {
  const size_t at = section_at(m, c, kind);
  const RowGroupPlace& rg = m.row_groups[0];
  return rg.section_entries[(at - rg.sections) / korvo::kSectionEntryBytes];
}

// Field offsets inside the records.
namespace cd {
// Byte offsets of the fields inside a column directory entry. The name length sits at offset 4, as
// col(A, 4) uses below.
constexpr size_t type = 8, flags = 12, has_logical = 13, selection_kind = 14, value_order = 15,
                 length = 16, data_length = 20, child_count = 24, first_section = 28,
                 section_count = 32, statistics_bytes = 36, slot_count = 40, arena_used = 48,
                 payloads_elided = 64, first_index = 68, index_count = 72;
}
namespace se {
// Byte offsets of the fields inside a section entry. Its recorded checksum sits at offset 28, the
// byte the spoiling test flips.
constexpr size_t kind = 0, encoding = 2, offset = 4, stored = 12, plain = 20;
}

using ull = unsigned long long;

// The lambdas hold references into m, so the caller's map must outlive the returned table. Each
// row's expected text is fixed here from the base layout.
std::vector<Mutation> mutations(const File& base, const FileMap& m) {
  const size_t size = base.size();
  // The tail is the file's last 24 bytes. The length of the file footer is at +0, its checksum at
  // +4, the version at +12, the endianness at +14, the checksum algorithm at +15, the reserved
  // bytes at +16 and the magic at +20.
  const size_t tail = size - 24;
  // Absolute offset of the file footer, whose header fields (magic, layout version, row count,
  // counts) are patched at F + n.
  const uint64_t F = m.footer;
  const RowGroupPlace& rg = m.row_groups[0];
  // Offset of row group 0's entry in the file's row-group directory: first_row at +8, byte_offset
  // at +16, byte_bytes at +24, footer_offset at +32, footer_bytes at +48, reserved at +52.
  const size_t dir = rg.dir_entry;
  const size_t rgf = rg.entry.footer_offset;
  // One past the last byte of row group 0's data region. Section ranges are checked against [16,
  // region_end).
  const uint64_t region_end = rg.entry.byte_offset + rg.entry.byte_bytes;
  // Number of section entries in row group 0. l.element's DATA is the last of them, at index
  // sections - 1.
  const size_t sections = rg.section_entries.size();
  // The separator that the reader's messages place before their explanatory clause. Expected
  // messages are assembled with it.
  const char* dash = "\xE2\x80\x94";
  // Absolute offset of a field in column i's directory entry.
  auto col = [&](size_t i, size_t field) { return column(m, i).descriptor + field; };
  // Absolute offset of a field in the entry of the given kind in column i's required slice. The
  // entry is located in the base layout.
  auto sec = [&](size_t i, uint16_t kind, size_t field) {
    return section_at(m, column(m, i), kind) + field;
  };
  // l.element owns the last required slice and the last section.
  const ColumnPlace& element = column(m, L).children[0];
  // Absolute offset of a field in l.element's directory entry.
  auto element_field = [&](size_t field) { return element.descriptor + field; };
  // Absolute offset of a field in the i-th entry of the section directory, addressed by position
  // rather than by kind.
  auto entry_field = [&](size_t i, size_t field) {
    return rg.sections + i * korvo::kSectionEntryBytes + field;
  };
  std::vector<Mutation> t;
  // Appends one row. The order of the rows is the order in which the checks are listed, not an
  // order the test enforces.
  auto add = [&](std::string name, Entry e, std::function<void(File&, const FileMap&)> f, bool seal,
                 int32_t code, std::string message) {
    t.push_back({std::move(name), e, std::move(f), seal, code, std::move(message)});
  };
  using E = Entry;

  // ---- Entry checks --------------------------------------------------------
  add(
      "short object", E::Metadata, [](File& f, const FileMap&) { f.resize(95); }, false, Truncated,
      "object is 95 bytes; the smallest well-formed .korvo file is 96");
  // The head is left unsealed here, so flipping one bit of the head magic is refused as NotKorvo.
  add(
      "head magic", E::Metadata, [](File& f, const FileMap&) { f[0] ^= 1; }, false, NotKorvo,
      "not a .korvo file (head magic mismatch)");
  // The head's reserved bytes are the u64 at offset 8, which must be zero.
  add(
      "head reserved", E::Metadata, [](File& f, const FileMap&) { put_u64(f, 8, 5); }, false,
      Malformed,
      fmt("head reserved bytes are 5, not 0 %s "
          "either the file is corrupt or it was written by a version this build has misidentified",
          dash));
  // Only the head's version (offset 4) changes. The reader compares head with tail before it
  // judges any version, so this is reported as a disagreement of 2 against 1.
  add(
      "head version alone", E::Metadata, [](File& f, const FileMap&) { put_u16(f, 4, 2); }, false,
      Malformed,
      fmt("head and tail disagree (version 2/1, endianness 0/0, checksum 0/0) %s "
          "the file is inconsistent with itself",
          dash));
  // Byte 7 of the head is the checksum algorithm. The tail keeps 0, so the pair no longer agrees.
  add(
      "head checksum algorithm alone", E::Metadata, [](File& f, const FileMap&) { f[7] = 1; },
      false, Malformed,
      fmt("head and tail disagree (version 1/1, endianness 0/0, checksum 1/0) %s "
          "the file is inconsistent with itself",
          dash));
  // Two faults are made at once. The expected prefix shows that the head/tail comparison is
  // reported before the tail magic is examined.
  add(
      "tail endianness alone, tail magic also damaged", E::Metadata,
      [=](File& f, const FileMap&) {
        // Endianness byte of the tail.
        f[tail + 14] = 1;
        // First byte of the tail magic.
        f[tail + 20] ^= 1;
      },
      false, Malformed, "head and tail disagree (version 1/1, endianness 0/1, checksum 0/0)*");
  // When the tail magic alone is damaged and the tail otherwise still agrees with the head,
  // NotKorvo is reported.
  add(
      "tail magic", E::Metadata, [=](File& f, const FileMap&) { f[tail + 20] ^= 1; }, false,
      NotKorvo, "not a .korvo file (tail magic mismatch)");
  // Head and tail now agree on version 2, so the version range check is reached and finds the file
  // newer than the build.
  add(
      "both versions 2", E::Metadata,
      [=](File& f, const FileMap&) {
        put_u16(f, 4, 2);
        put_u16(f, tail + 12, 2);
      },
      false, UnsupportedVersion,
      "file is v2 but this build writes v1 and reads v1..v1. The file is NEWER than this build*");
  // Both copies agree on version 0, which lies below the readable range.
  add(
      "both versions 0", E::Metadata,
      [=](File& f, const FileMap&) {
        put_u16(f, 4, 0);
        put_u16(f, tail + 12, 0);
      },
      false, UnsupportedVersion, "file is v0 but this build reads v1..v1. Migrate it forward*");
  // Both copies agree on endianness 1, so the endianness check is reached instead of the
  // disagreement check.
  add(
      "both endianness 1", E::Metadata,
      [=](File& f, const FileMap&) {
        f[6] = 1;
        f[tail + 14] = 1;
      },
      false, WrongEndianness,
      "file declares endianness 1; this build reads only little-endian (0).*");
  // Both copies agree on algorithm 1, so the checksum-algorithm check is reached.
  add(
      "both checksum algorithms 1", E::Metadata,
      [=](File& f, const FileMap&) {
        f[7] = 1;
        f[tail + 15] = 1;
      },
      false, UnknownChecksum,
      "file uses checksum algorithm 1; this build implements only 0 (XXH3-64)*");
  // The tail's reserved u32 at +16 must be zero.
  add(
      "tail reserved", E::Metadata, [=](File& f, const FileMap&) { put_u32(f, tail + 16, 9); },
      false, Malformed, "tail reserved bytes are 9, not 0*");
  // Only size - 16 - 24 = size - 40 bytes lie between the 16-byte head and the 24-byte tail. A
  // claimed length of size - 39 is one byte more than that.
  add(
      "tail footer length past the head", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, tail, static_cast<uint32_t>(size - 39)); }, false,
      Truncated,
      fmt("footer claims %zu bytes but only %zu are available between the head and the tail",
          size - 39, size - 40));
  // Flips a byte inside the file footer's header without resealing, so only the footer checksum
  // recorded in the tail can catch it.
  add(
      "flipped file footer byte", E::Metadata, [=](File& f, const FileMap&) { f[F + 30] ^= 0x10; },
      false, ChecksumMismatch, "footer checksum mismatch: recorded *");
  // With one byte gone, the final 24 bytes begin a byte earlier. The fields read from there no
  // longer match the head.
  add(
      "truncated by one byte", E::Metadata, [](File& f, const FileMap&) { f.pop_back(); }, false,
      Malformed, "head and tail disagree*");
  // Cutting at the file footer leaves row-group bytes where the tail is read, so head and tail
  // disagree again.
  add(
      "truncated at the file footer", E::Metadata, [=](File& f, const FileMap&) { f.resize(F); },
      false, Malformed, "head and tail disagree*");

  // ---- File footer ---------------------------------------------------------
  add(
      "footer of 0 bytes", E::Metadata, [=](File& f, const FileMap&) { put_u32(f, tail, 0); }, true,
      Truncated, "file footer is too small to hold its header");
  // Overwrites byte 3 of the footer magic. The magic is read as one 32-bit little-endian word, so
  // the message shows the whole word.
  add(
      "footer magic", E::Metadata, [=](File& f, const FileMap&) { f[F + 3] = 'X'; }, true,
      Malformed, "file footer magic is 0x58524F4B, not 0x49524F4B. This is almost certainly*");
  // Layout version is the u16 at F + 4, and only 1 is implemented.
  add(
      "layout version", E::Metadata, [=](File& f, const FileMap&) { put_u16(f, F + 4, 2); }, true,
      UnsupportedVersion, "file footer declares layout version 2; this build implements 1");
  // The reserved u16 at F + 6 must be zero.
  add(
      "footer reserved", E::Metadata, [=](File& f, const FileMap&) { put_u16(f, F + 6, 1); }, true,
      Malformed, "file footer header reserved bytes are 1, not 0");
  // The writer tag's length sits at F + 48. The footer header is 56 bytes, so footer_bytes - 56 is
  // what the tag may use.
  add(
      "footer writer tag", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, F + 48, 100000); }, true, Truncated,
      fmt("file writer tag claims 100000 bytes but only %zu remain in the file footer",
          m.footer_bytes - 56ul));
  // A row-group count of 0 is refused outright, even though an empty directory would fit.
  add(
      "no row groups", E::Metadata, [=](File& f, const FileMap&) { put_u32(f, F + 16, 0); }, true,
      Malformed, "file declares 0 row groups; a .korvo file with no row groups describes no data");
  // 1000 directory entries cannot fit in footer_bytes - 56. This is judged before any entry is
  // parsed.
  add(
      "row group count", E::Metadata, [=](File& f, const FileMap&) { put_u32(f, F + 16, 1000); },
      true, Malformed,
      fmt("file claims 1000 row groups, which cannot fit in its remaining %zu footer bytes",
          m.footer_bytes - 56ul));
  // Reserved u32 at +52 of the directory entry.
  add(
      "directory reserved", E::Metadata, [=](File& f, const FileMap&) { put_u32(f, dir + 52, 3); },
      true, Malformed, "row group 0: reserved bytes are 3, not 0");
  // The first row group must start at row 0, the number of rows held before it.
  add(
      "first_row", E::Metadata, [=](File& f, const FileMap&) { put_u64(f, dir + 8, 5); }, true,
      Malformed, "row group 0 declares first_row 5 but the row groups before it hold 0 rows");
  // A data region at offset 8 would start inside the 16-byte head.
  add(
      "data region in the head", E::Metadata,
      [=](File& f, const FileMap&) { put_u64(f, dir + 16, 8); }, true, Malformed,
      "row group 0: data region starts at 8, inside the 16-byte head");
  // The end 16 + (2^64 - 5) wraps to 11, and the expected message prints that wrapped value. The
  // region must still be refused rather than read as ending before the footer.
  add(
      "data region past the footer", E::Metadata,
      [=](File& f, const FileMap&) { put_u64(f, dir + 24, ~0ull - 4); }, true, Malformed,
      fmt("row group 0: data region spans [16, %llu) which runs past the file footer at %llu",
          static_cast<ull>(16 + (~0ull - 4)), static_cast<ull>(F)));
  // footer_bytes is the u32 at +48 of the directory entry.
  add(
      "zero-byte row-group footer", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, dir + 48, 0); }, true, Malformed,
      "row group 0 declares a zero-byte footer, which cannot hold even its header");
  // A row-group footer at 20 lies inside the data region [16, region_end).
  add(
      "row-group footer inside its data", E::Metadata,
      [=](File& f, const FileMap&) { put_u64(f, dir + 32, 20); }, true, Malformed,
      fmt("row group 0: its footer at 20 overlaps its own data region, which ends at %llu",
          static_cast<ull>(region_end)));
  // Making the row-group footer one byte longer carries its end past the start of the file footer
  // at F.
  add(
      "row-group footer past the file footer", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, dir + 48, rg.entry.footer_bytes + 1); }, true,
      Malformed,
      fmt("row group 0: its footer spans [%llu, %llu) which runs past the file footer at %llu",
          static_cast<ull>(rgf), static_cast<ull>(rgf + rg.entry.footer_bytes + 1),
          static_cast<ull>(F)));
  // The row count stored in the file footer must equal the sum over its row groups, which is 4
  // here.
  add(
      "file row count", E::Metadata, [=](File& f, const FileMap&) { put_u64(f, F + 8, 5); }, true,
      Malformed, "file declares 5 rows but its row groups hold 4");
  // One million schema entries cannot fit in what remains of the footer. The remainder is left to
  // the '*' wildcard.
  add(
      "schema column count", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, F + 20, 1000000); }, true, Malformed,
      "file claims 1000000 columns, which cannot fit in its remaining *");
  // Name length of the first schema entry, 'a', sits at +4 of that entry.
  add(
      "schema name length", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, m.schema + 4, 100000); }, true, Truncated,
      "schema entry name claims 100000 bytes but only * remain in the file footer");
  // child_count of schema entry 'a' sits at +16, and only ARRAY entries may have children.
  add(
      "schema child of a non-array", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, m.schema + 16, 1); }, true, Malformed,
      "schema entry 'a' has child_count 1 but type 4 is not ARRAY");
  // Sets child_count to 2 on schema entry 'l', which has to be found by walking the entries.
  add(
      "schema array with two children", E::Metadata,
      [=](File& f, const FileMap&) {
        size_t at = m.schema;
        // Each schema entry is 20 fixed bytes plus its name, whose length is at +4. Three steps
        // from 'a' pass 'a', 's' and 'c' and land on 'l'.
        for (int i = 0; i < 3; ++i) at += 20 + korvo::load_u32(f.data() + at + 4);
        put_u32(f, at + 16, 2);
      },
      true, Malformed,
      "schema entry 'l' is ARRAY with child_count 2; exactly one child is required");
  // The u32 at m.statistics is the byte count of column 0's statistics in the file footer.
  add(
      "statistics length", E::Metadata,
      [=](File& f, const FileMap&) { put_u32(f, m.statistics, 1000); }, true, Truncated,
      "row group 0 column 0 declares 1000 statistics bytes but only * remain in the file footer");

  // ---- Row-group footer ----------------------------------------------------
  add(
      "row group index", E::RowGroupMetadata, [](File&, const FileMap&) {}, false, Malformed,
      "row group 1 was requested but this file has 1");
  // Flips the first byte of the row-group footer without resealing. Only that footer's own
  // checksum catches it.
  add(
      "flipped row-group footer byte", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { f[rgf] ^= 1; }, false, ChecksumMismatch,
      "row group 0 footer checksum mismatch: recorded *");
  // The row-group footer header is 48 bytes (the writer tag may use footer_bytes - 48), so a
  // 40-byte footer cannot hold it.
  add(
      "row-group footer of 40 bytes", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, dir + 48, 40); }, true, Truncated,
      "row group 0 footer is too small to hold its header");
  // The writer tag's length is the u32 at +40 of the row-group footer.
  add(
      "row-group writer tag", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, rgf + 40, 1u << 30); }, true, Truncated,
      fmt("row group 0: writer tag claims %u bytes but only %u remain in the footer", 1u << 30,
          rg.entry.footer_bytes - 48));
  // The column count of the row-group footer is the u32 at +8.
  add(
      "row-group column count", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, rgf + 8, 100000); }, true, Malformed,
      "row group 0 claims 100000 columns, which cannot fit in its remaining * footer bytes");
  // Name length of column a's descriptor, at +4.
  add(
      "column name length", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, col(A, 4), 100000); }, true, Truncated,
      "column name claims 100000 bytes but only * remain in the footer");
  // Cut 40 bytes into l.element's descriptor: the four top-level entries
  // still fit the count check, so the cut is met while parsing the child.
  add(
      "footer cut inside a column descriptor", E::RowGroupMetadata,
      [=](File& f, const FileMap&) {
        // The new footer length is measured from the row-group footer's start. It ends exactly 40
        // bytes into l.element's descriptor.
        put_u32(f, dir + 48, static_cast<uint32_t>(element.descriptor + 40 - rgf));
      },
      true, Truncated, "footer ends inside a column directory entry");
  // Column a is not ARRAY, so any child_count above 0 is refused.
  add(
      "child of a non-array column", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, col(A, cd::child_count), 1); }, true, Malformed,
      "column 'a' has child_count 1 but type 4 is not ARRAY");
  // An ARRAY column must have exactly one child.
  add(
      "array column with two children", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, col(L, cd::child_count), 2); }, true, Malformed,
      "column 'l' is ARRAY with child_count 2; exactly one child is required");
  // The section count of the row-group footer is the u32 at +12.
  add(
      "section count", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, rgf + 12, 100000); }, true, Malformed,
      "row group 0 claims 100000 sections, which cannot fit in its remaining * footer bytes");
  // Column c's statistics are the ones that find no bytes left, so its declared 60 bytes fail
  // against 0.
  add(
      "statistics past the footer", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, col(C, cd::statistics_bytes), 60); }, true,
      Truncated, "column 'c' declares 60 statistics bytes but only 0 remain in the footer");
  // Both faults are made. The expected message shows that descriptors and their statistics are
  // parsed before the footer's row count is compared with the directory.
  add(
      "row count differs but statistics are cut first", E::RowGroupMetadata,
      [=](File& f, const FileMap&) {
        // The row count of the row-group footer is the u64 at its first byte.
        put_u64(f, rgf, 5);
        put_u32(f, col(C, cd::statistics_bytes), 60);
      },
      true, Truncated, "column 'c' declares 60 statistics bytes but only 0 remain in the footer");
  // With the row count as the only fault, the comparison with the directory's 4 rows is reached.
  add(
      "row-group row count", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u64(f, rgf, 5); }, true, Malformed,
      "row group 0's footer declares 5 rows but the file's row group directory says 4");
  // Column a owns entries [0, 2) (DATA, VALIDITY) and s owns [2, 5). Starting s at 1 makes entry 1
  // belong to both.
  add(
      "required slices overlap", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, col(S, cd::first_section), 1); }, true, Malformed,
      fmt("row group 0: column 's' has sections [1, 4), "
          "which share entries with the sections [0, 2) of column 'a' %s "
          "a directory entry belongs to one slice of one column",
          dash));
  // l.element owns the last entry [sections - 1, sections). A count of 2 reaches one past the
  // directory.
  add(
      "last required slice past the directory", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, element_field(cd::section_count), 2); }, true,
      Malformed,
      fmt("column 'l.element' references sections [%zu, %zu) but only %zu exist", sections - 1,
          sections + 1, sections));
  // l.element's empty index slice starts at the end of the directory, so a count of 1 asks for the
  // entry at index sections, which does not exist.
  add(
      "index slice past the directory", E::RowGroupMetadata,
      [=](File& f, const FileMap&) { put_u32(f, element_field(cd::index_count), 1); }, true,
      Malformed,
      fmt("column 'l.element' references index sections [%zu, %zu) but only %zu exist", sections,
          sections + 1, sections));
  // Entries are judged when a column is read: a's data and validity are
  // measured by read_row_group_metadata but not opened.
  add(
      "data section that overlaps the validity", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, entry_field(0, se::offset), 17); }, true, Malformed,
      fmt("column 'a': section kind 1 spans [17, 49), "
          "bytes that section kind 3 of column 'a' already uses at [48, 49) %s "
          "a stored byte belongs to one section",
          dash));
  // Column a's DATA is [16, 48) and its VALIDITY is [48, 49). In both this case and the one before
  // it the DATA section is the one named, so the validity's bytes are claimed first, whichever
  // entry moved.
  add(
      "validity that overlaps the data section", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, entry_field(1, se::offset), 47); }, true, Malformed,
      fmt("column 'a': section kind 1 spans [16, 48), "
          "bytes that section kind 3 of column 'a' already uses at [47, 48) %s "
          "a stored byte belongs to one section",
          dash));
  // l.element is read after l, and its section moves back by one byte onto
  // the last byte of l's offsets, the section before it.
  add(
      "section whose first byte is the previous section's last", E::Morsel,
      [=](File& f, const FileMap&) {
        // l's offsets occupy [region_end - 36, region_end - 16) and l.element's 16 data bytes end
        // the region. Starting one byte earlier overlaps the last offset byte.
        put_u64(f, entry_field(sections - 1, se::offset), region_end - 17);
      },
      true, Malformed,
      fmt("column 'l.element': section kind 1 spans [%llu, %llu), "
          "bytes that section kind 1 of column 'l' already uses at [%llu, %llu) %s "
          "a stored byte belongs to one section",
          static_cast<ull>(region_end - 17), static_cast<ull>(region_end - 1),
          static_cast<ull>(region_end - 36), static_cast<ull>(region_end - 16), dash));
  // Offset 8 gives a range [8, 40) that starts inside the head, outside the region [16,
  // region_end).
  add(
      "data section that starts inside the head", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, entry_field(0, se::offset), 8); }, true, Malformed,
      fmt("column 'a': section kind 1 spans [8, 40) "
          "which is outside this row group's region [16, %llu)",
          static_cast<ull>(region_end)));
  // The slice's end is computed as 2^32 without wrapping to 0, so the range is refused rather than
  // read as empty.
  add(
      "last possible first section", E::RowGroupMetadata,
      [=](File& f, const FileMap&) {
        put_u32(f, col(S, cd::first_section), 0xFFFFFFFFu);
        put_u32(f, col(S, cd::section_count), 1);
      },
      true, Malformed,
      fmt("column 's' references sections [4294967295, 4294967296) but only %zu exist", sections));
  // The same slice is refused with the same message when the morsel is read.
  add(
      "last possible first section, read", E::Morsel,
      [=](File& f, const FileMap&) {
        put_u32(f, col(S, cd::first_section), 0xFFFFFFFFu);
        put_u32(f, col(S, cd::section_count), 1);
      },
      true, Malformed,
      fmt("column 's' references sections [4294967295, 4294967296) but only %zu exist", sections));
  add(
      "section end that wraps to the next offset", E::Morsel,
      [=](File& f, const FileMap&) {
        // 16 + (2^64 - 16) wraps to 0, exactly where the validity is moved. The validity is judged
        // first and refused for lying outside the region.
        put_u64(f, entry_field(0, se::stored), 0 - uint64_t{16});
        put_u64(f, entry_field(0, se::plain), 0 - uint64_t{16});
        put_u64(f, entry_field(1, se::offset), 0);
      },
      true, Malformed,
      fmt("column 'a': section kind 3 spans [0, 1) "
          "which is outside this row group's region [16, %llu)",
          static_cast<ull>(region_end)));

  // ---- Section lookup --------------------------------------------------------
  add(
      "two sections of one kind", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(A, 3, se::kind), 1); }, true, Malformed,
      "column 'a' has two sections of kind 1");
  // Encodings above 4 are unknown to the build, and this is reported as UnsupportedEncoding rather
  // than Malformed.
  add(
      "encoding above 4", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(A, 1, se::encoding), 5); }, true,
      UnsupportedEncoding,
      "column 'a': section kind 1 uses encoding 5, which this build does not implement");
  // A PLAIN section must declare equal stored and plain sizes. Here the data declares 32 and 33.
  add(
      "plain sizes disagree", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, sec(A, 1, se::plain), 33); }, true, Malformed,
      "column 'a': section kind 1 is PLAIN but declares 32 stored bytes and 33 plain bytes");
  // l.element's data starts at region_end - 16. Seventeen bytes end one byte past the region.
  add(
      "last section past the region", E::Morsel,
      [=](File& f, const FileMap&) {
        put_u64(f, entry_field(sections - 1, se::stored), 17);
        put_u64(f, entry_field(sections - 1, se::plain), 17);
      },
      true, Malformed,
      fmt("column 'l.element': section kind 1 spans [%llu, %llu) "
          "which is outside this row group's region [16, %llu)",
          static_cast<ull>(region_end - 16), static_cast<ull>(region_end + 1),
          static_cast<ull>(region_end)));
  // Left unsealed, so only a's DATA checksum no longer matches its bytes. mm is the base map, and
  // the flipped byte is the section's first.
  add(
      "section checksum", E::Morsel,
      [=](File& f, const FileMap& mm) { f[section(mm, column(mm, A), 1).offset] ^= 1; }, false,
      ChecksumMismatch, "column 'a': section kind 1 fails its checksum (recorded *");
  // Encoding 1, bit-packed (the base file's selection uses it), is known to the build but not
  // accepted for a DATA section.
  add(
      "bit-packed data section", E::Morsel,
      [=](File& f, const FileMap&) {
        put_u16(f, sec(A, 1, se::encoding), 1);
        put_u64(f, sec(A, 1, se::plain), 32);
      },
      true, UnsupportedEncoding,
      "column 'a': section kind 1 uses encoding 1, which this build does not accept for that kind");
  // The validity section also refuses the bit-packed encoding.
  add(
      "bit-packed validity section", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(A, 3, se::encoding), 1); }, true,
      UnsupportedEncoding,
      "column 'a': section kind 3 uses encoding 1, which this build does not accept for that kind");
  // The column is recast as 32 one-byte items so that its 32 DATA bytes fit the declared shape.
  // The expected status shows the encoding refused before the length of 32 is compared with the
  // file's 4 rows.
  add(
      "delta-coded 1-byte items", E::Morsel,
      [=](File& f, const FileMap&) {
        put_u32(f, col(A, cd::type), BRISEL_INT8);
        put_u32(f, col(A, cd::data_length), 32);
        put_u32(f, col(A, cd::length), 32);
        put_u16(f, sec(A, 3, se::kind), 256);  // no validity: its size would not fit 32 rows
        put_u16(f, sec(A, 1, se::encoding), 2);
      },
      true, UnsupportedEncoding,
      "column 'a': section kind 1 uses encoding 2, which this build does not accept for that kind");
  // The codes are four bytes each: 4 × 0xFFFFFFF0 = 17179869120 plain bytes. Nine stored bytes
  // hold 72 bits, at most one code each, so at most 72 × 4 = 288 plain bytes. The claim is refused
  // before anything is sized from it.
  add(
      "bit-packed selection declaring billions of codes", E::Morsel,
      [=](File& f, const FileMap&) {
        put_u32(f, col(S, cd::length), 0xFFFFFFF0u);
        put_u64(f, sec(S, 2, se::plain), 4ull * 0xFFFFFFF0u);
      },
      true, Malformed,
      "column 's': section kind 2 declares 17179869120 plain bytes, "
      "but 9 stored bytes of encoding 1 decode to at most 288");

  // ---- Column reconstruction ----------------------------------------------------
  add(
      "selection kind", E::Morsel,
      [=](File& f, const FileMap&) { f[col(A, cd::selection_kind)] = 3; }, true, Malformed,
      "column 'a': unknown selection_kind 3");
  // IDENTITY requires data_length to equal length, which is 4 for column a.
  add(
      "identity with data_length", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(A, cd::data_length), 3); }, true, Malformed,
      "column 'a': selection_kind is IDENTITY but data_length (3) != length (4)");
  // The value_order byte at +15 accepts only known values.
  add(
      "identity value order", E::Morsel,
      [=](File& f, const FileMap&) { f[col(A, cd::value_order)] = 2; }, true, Malformed,
      "column 'a': unknown value_order 2");
  // CONSTANT needs exactly one stored value, so 2 is refused.
  add(
      "constant with two values", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(C, cd::data_length), 2); }, true, Malformed,
      "column 'c': selection_kind is CONSTANT but data_length is 2, not 1");
  // Zero stored values are refused just as two are.
  add(
      "constant without a value", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(C, cd::data_length), 0); }, true, Malformed,
      "column 'c': selection_kind is CONSTANT but data_length is 0, not 1");
  // value_order is judged on a stored-selection column too.
  add(
      "stored value order", E::Morsel,
      [=](File& f, const FileMap&) { f[col(S, cd::value_order)] = 9; }, true, Malformed,
      "column 's': unknown value_order 9");
  // Setting flags to 1 raises SEL_IDENTITY, which contradicts s's stored selection (kind 2).
  add(
      "SEL_IDENTITY on a stored column", E::Morsel,
      [=](File& f, const FileMap&) { f[col(S, cd::flags)] = 1; }, true, Malformed,
      "column 's': SEL_IDENTITY is set but selection_kind is 2");
  // Setting flags to 2 raises SEL_PERMUTATION, which needs as many values as rows, but s has 3
  // values over 4 rows.
  add(
      "SEL_PERMUTATION with fewer values", E::Morsel,
      [=](File& f, const FileMap&) { f[col(S, cd::flags)] = 2; }, true, Malformed,
      "column 's': SEL_PERMUTATION is set but data_length (3) != length (4)");
  // Kind 6 in a required slice cannot be skipped. Kind 256, used throughout as an index kind, is
  // passed over instead.
  add(
      "unknown required kind", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(A, 3, se::kind), 6); }, true,
      UnsupportedSection,
      "column 'a' carries required section kind 6, which this build does not implement; "
      "the column cannot be reconstructed without it");
  // Nine rows need ceil(9 / 8) = 2 validity bytes, but the base file stored one.
  add(
      "validity size", E::Morsel,
      [=](File& f, const FileMap&) {
        put_u32(f, col(A, cd::length), 9);
        put_u32(f, col(A, cd::data_length), 9);
      },
      true, Malformed, "column 'a': validity is 1 bytes but 9 rows require 2");
  // Renaming the DATA entry to index kind 256 hides it from the lookup.
  add(
      "no data section", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(A, 1, se::kind), 256); }, true, Malformed,
      "column 'a' has no data section");
  // Reread as INT32, four rows need 4 × 4 = 16 bytes, but the section holds 4 × 8 = 32.
  add(
      "data size", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(A, cd::type), BRISEL_INT32); }, true, Malformed,
      "column 'a': data section decodes to 32 bytes but the declared shape requires 16");
  // The validity of 3 rows is still 1 byte, but the column's length is
  // refused before it sizes that buffer.
  add(
      "length below the row group's before sizing", E::Morsel,
      [=](File& f, const FileMap&) {
        // Setting both length and data_length to 3 keeps column a consistent with IDENTITY, so the
        // shortfall against the row group's 4 rows is the only fault.
        put_u32(f, col(A, cd::length), 3);
        put_u32(f, col(A, cd::data_length), 3);
      },
      true, Malformed, "column 'a' has 3 rows but the file declares 4");
  // Type 61 has no fixed item width, so the data size cannot be derived.
  add(
      "type without a width", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(A, cd::type), 61); }, true, UnsupportedType,
      "column 'a': no fixed item width for physical type 61");
  // Without a logical type, FIXED_SIZE has no item width.
  add(
      "type 102 without a logical type", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(A, cd::type), BRISEL_FIXED_SIZE); }, true,
      UnsupportedType, "column 'a': no fixed item width for physical type 102");
  // Renaming the selection to kind 300 leaves the STORED column without one.
  add(
      "stored without a selection section", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(S, 2, se::kind), 300); }, true, Malformed,
      "column 's': selection_kind is STORED but there is no selection section");
  // Four rows of 4-byte codes require 16 bytes.
  add(
      "selection size", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, sec(S, 2, se::plain), 12); }, true, Malformed,
      "column 's': selection decodes to 12 bytes but 4 rows require 16");
  // s's codes are 1, 0, 1, 2. With data_length 2, only codes 0 and 1 are valid, so code 2 at row 3
  // is the first out of range.
  add(
      "selection code out of range", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(S, cd::data_length), 2); }, true, Malformed,
      "column 's': selection[3] == 2 is out of range for data_length 2");
  // a's validity becomes a selection (kind 2). IDENTITY stores none, so its presence is refused.
  add(
      "selection section on an identity column", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(A, 3, se::kind), 2); }, true, Malformed,
      "column 'a': selection_kind is 1, which stores no selection section, but one is present");
  add(
      "negative array offset", E::Morsel,
      [=](File& f, const FileMap& mm) {
        // offset[1] is the second int32 of l's offsets. All ones reads as -1.
        put_u32(f, section(mm, column(mm, L), 1).offset + 4, 0xFFFFFFFFu);
      },
      true, Malformed, "column 'l': array offset[1] is negative (-1)");
  // Zeroing offset[2] makes the offsets 0, 1, 0, 3, 4.
  add(
      "array offsets not monotonic", E::Morsel,
      [=](File& f, const FileMap& mm) { put_u32(f, section(mm, column(mm, L), 1).offset + 8, 0); },
      true, Malformed, "column 'l': array offsets are not monotonic (offset[2] == 0 follows 1)");
  // offset[4] = 5 exceeds the child's 4 elements.
  add(
      "array offset past the child", E::Morsel,
      [=](File& f, const FileMap& mm) { put_u32(f, section(mm, column(mm, L), 1).offset + 16, 5); },
      true, Malformed, "column 'l': array offset[4] == 5 addresses past the 4 child elements");
  // Renaming the slots to index kind 256 hides them from the lookup.
  add(
      "no slot section", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(S, 4, se::kind), 256); }, true, Malformed,
      "column 's' is string-typed but has no slot section");
  // Slots are 16 bytes each: 4 slots need 64 bytes, but the section holds 48 (3 slots).
  add(
      "slot count", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, col(S, cd::slot_count), 4); }, true, Malformed,
      "column 's': slot section is 48 bytes but 4 slots require 64");
  // 2^60 × 16 overflows 64 bits. The expected message shows the product saturating at 2^64 - 1
  // instead of wrapping.
  add(
      "slot count of 2^60", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, col(S, cd::slot_count), 1ull << 60); }, true,
      Malformed,
      "column 's': slot section is 48 bytes "
      "but 1152921504606846976 slots require 18446744073709551615");
  // data_length may not exceed the slot count, here 3.
  add(
      "data_length above the slots", E::Morsel,
      [=](File& f, const FileMap&) { put_u32(f, col(S, cd::data_length), 4); }, true, Malformed,
      "column 's': data_length 4 exceeds slot count 3");
  // The arena holds the 19 bytes of "a long string here!", the only value too long to sit in its
  // slot.
  add(
      "arena size", E::Morsel,
      [=](File& f, const FileMap&) { put_u64(f, col(S, cd::arena_used), 20); }, true, Malformed,
      "column 's': arena section is 19 bytes but arena_used is 20");
  // The payloads_elided byte at +64 contradicts an arena that still carries bytes.
  add(
      "elided payloads with an arena", E::Morsel,
      [=](File& f, const FileMap&) { f[col(S, cd::payloads_elided)] = 1; }, true, Malformed,
      "column 's': payloads_elided is set but the file carries 19 arena bytes");
  // Renaming the arena to index kind 256 leaves arena_used with nothing behind it.
  add(
      "no arena section", E::Morsel,
      [=](File& f, const FileMap&) { put_u16(f, sec(S, 5, se::kind), 256); }, true, Malformed,
      "column 's': arena_used is 19 but there is no arena section");
  add(
      "slot past the arena", E::Morsel,
      [=](File& f, const FileMap& mm) {
        // The arena offset of slot 1 is the u32 at +12 of its 16-byte slot. Its 19-byte string
        // from offset 1 ends at 20, past the 19-byte arena.
        put_u32(f, section(mm, column(mm, S), 4).offset + 16 + 12, 1);
      },
      true, Malformed, "column 's': slot 1 spans arena bytes [1, 20) but only 19 are present");
  // Column c declares one row more than the file's 4.
  add(
      "column rows", E::Morsel, [=](File& f, const FileMap&) { put_u32(f, col(C, cd::length), 5); },
      true, Malformed, "column 'c' has 5 rows but the file declares 4");

  // ---- Row-group metadata: index slices -------------------------------------------
  add(
      "index slice past the directory", E::RowGroupMetadata,
      [=](File& f, const FileMap&) {
        // An index slice of one entry that begins just past the directory.
        put_u32(f, col(A, cd::index_count), 1);
        put_u32(f, col(A, cd::first_index), static_cast<uint32_t>(sections));
      },
      true, Malformed,
      fmt("column 'a' references index sections [%zu, %zu) but only %zu exist", sections,
          sections + 1, sections));
  add(
      "required kind in the index slice", E::RowGroupMetadata,
      [=](File& f, const FileMap&) {
        // The last section moves from l.element's required slice to a's index slice.
        put_u32(f, element_field(cd::section_count), 0);
        // Setting l.element's section_count to 0 frees the last entry, its DATA of kind 1, which
        // a's index slice then claims.
        put_u32(f, col(A, cd::first_index), static_cast<uint32_t>(sections - 1));
        put_u32(f, col(A, cd::index_count), 1);
      },
      true, Malformed,
      "column 'a': required section kind 1 appears in the index slice, "
      "where an unknown kind would be skipped");
  // The rows come back in the order added, from the outermost check to the innermost.
  return t;
}

// Runs one entry point against the file. Only the morsel path writes into *morsel, and the other
// two use a local output.
Status run(Entry entry, const File& f, CxxMorsel* morsel) {
  switch (entry) {
    case Entry::Metadata: {
      korvo::FileMetadata out;
      return korvo::read_metadata(f.data(), f.size(), &out);
    }
    case Entry::RowGroupMetadata: {
      korvo::RowGroupMetadata out;
      // Row group 1 is read only when row group 0 succeeds. The base file has one row group, so
      // only the unmutated "row group index" row reaches it.
      Status status = korvo::read_row_group_metadata(f.data(), f.size(), 0, &out);
      if (status.ok())
        status = korvo::read_row_group_metadata(f.data(), f.size(), 1, &out);  // the index case
      return status;
    }
    case Entry::Morsel:
      return korvo::read_morsel(f.data(), f.size(), 0, ReadOptions{}, morsel);
  }
  // Reached only for a value outside the enum, and returns a default Status.
  return Status();
}

// An exact comparison, unless the pattern holds a '*'. Each '*' skips a run of zero or more digits
// in the actual text. A trailing '*' also accepts any text after the last piece.
bool message_matches(const std::string& actual, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') {
    // A '*' inside the pattern stands for a number that the test does not compute.
    const std::string pattern = expected.substr(0, expected.size() - 1);
    size_t a = 0;
    size_t p = 0;
    while (p < pattern.size()) {
      const size_t star = pattern.find('*', p);
      const std::string piece =
          pattern.substr(p, star == std::string::npos ? std::string::npos : star - p);
      if (actual.compare(a, piece.size(), piece) != 0) return false;
      a += piece.size();
      // After the last literal piece the rest of the actual message is not examined, which gives
      // the prefix match.
      if (star == std::string::npos) return true;
      while (a < actual.size() && std::isdigit(static_cast<unsigned char>(actual[a]))) ++a;
      p = star + 1;
    }
    // Reached when the pattern ends on a '*', or when it is empty after the trailing '*' is
    // removed.
    return true;
  }
  const size_t star = expected.find('*');
  // An inner '*' without a trailing one runs the same digit-skipping walk. The actual message must
  // also be at least as long as the pattern's literal text.
  if (star != std::string::npos)
    return message_matches(actual, expected + "*") && actual.size() >= expected.size() - 1;
  return actual == expected;
}

// Checks that the unmutated file reads through both row-group entry points, and pins the layout
// figures that the table's expected messages are built on.
TEST(ReaderChecks, BaseFileReads) {
  File base = base_file();
  CxxMorsel morsel;
  Status status = korvo::read_morsel(base.data(), base.size(), 0, ReadOptions{}, &morsel);
  ASSERT_EQ(status.code, Ok) << status.message;
  korvo::RowGroupMetadata metadata;
  status = korvo::read_row_group_metadata(base.data(), base.size(), 0, &metadata);
  ASSERT_EQ(status.code, Ok) << status.message;
  // The mutations below rely on this layout.
  FileMap m = map_file(base);
  ASSERT_EQ(m.row_groups[0].columns.size(), 4u);
  // The 288-byte bound in "bit-packed selection declaring billions of codes" is derived from this
  // encoding and from the 9 stored bytes.
  EXPECT_EQ(section(m, column(m, S), 2).encoding, 1);  // bit-packed selection
  EXPECT_EQ(section(m, column(m, S), 2).stored_bytes, 9u);
  // The 19 arena bytes appear in the arena, payloads_elided and slot messages.
  EXPECT_EQ(section(m, column(m, S), 5).stored_bytes, 19u);
}

// Each mutation is applied to a fresh copy of the base. Resealing uses the base map, so checksums
// cover the mutated bytes where the layout is unchanged.
TEST(ReaderChecks, EachMutationFailsWithItsCodeAndMessage) {
  const File base = base_file();
  const FileMap map = map_file(base);
  for (const Mutation& mutation : mutations(base, map)) {
    SCOPED_TRACE(mutation.name);
    File f = base;
    mutation.mutate(f, map);
    if (mutation.seal) reseal(f, map);
    // A failing read leaves the caller's morsel exactly as it was.
    CxxMorsel morsel;
    // Sentinel values that no successful or failing read would choose. Any change shows that the
    // reader wrote into the output before it failed.
    morsel.names = {"sentinel"};
    morsel.columns.resize(1);
    morsel.row_count = 77;
    morsel.reserved = 0xABCDEF01u;
    Status status = run(mutation.entry, f, &morsel);
    EXPECT_EQ(status.code, mutation.code) << status.message;
    EXPECT_TRUE(message_matches(status.message, mutation.message))
        << "actual:   " << status.message << "\nexpected: " << mutation.message;
    EXPECT_EQ(morsel.names, std::vector<std::string>{"sentinel"});
    EXPECT_EQ(morsel.columns.size(), 1u);
    EXPECT_EQ(morsel.row_count, 77u);
    EXPECT_EQ(morsel.reserved, 0xABCDEF01u);
  }
}

// The per-row-group readers take the file footer's checksum in the pass
// that parses the footer; they must fail every mutation judged before any
// row group is read as read_metadata does, which takes the checksum first:
// with the footer's checksum right, and with it spoiled, when the checksum's
// failure comes before any of the footer's own.
TEST(ReaderChecks, EveryEntryPointFailsTheFileFooterAsReadMetadataDoes) {
  // Uses only the Metadata rows, the ones judged before any row group is read.
  const File base = base_file();
  const FileMap map = map_file(base);
  for (const Mutation& mutation : mutations(base, map)) {
    if (mutation.entry != Entry::Metadata) continue;
    SCOPED_TRACE(mutation.name);
    File f = base;
    mutation.mutate(f, map);
    if (mutation.seal) reseal(f, map);
    for (const bool spoiled : {false, true}) {
      SCOPED_TRACE(spoiled ? "footer checksum spoiled" : "footer checksum as sealed");
      // Flips a byte of the footer checksum recorded in the tail, at +4 of the file's current last
      // 24 bytes. f keeps the flip into later rows, so the unspoiled pass always runs first.
      if (spoiled) f[f.size() - 24 + 4] ^= 1;
      korvo::FileMetadata metadata;
      const Status expected = korvo::read_metadata(f.data(), f.size(), &metadata);
      // Each mutation must still fail read_metadata. The other two entry points must then match
      // that status in code and message.
      ASSERT_NE(expected.code, Ok);
      korvo::RowGroupMetadata row_group;
      const Status from_metadata =
          korvo::read_row_group_metadata(f.data(), f.size(), 0, &row_group);
      EXPECT_EQ(from_metadata.code, expected.code);
      EXPECT_EQ(from_metadata.message, expected.message);
      CxxMorsel morsel;
      const Status from_morsel = korvo::read_morsel(f.data(), f.size(), 0, ReadOptions{}, &morsel);
      EXPECT_EQ(from_morsel.code, expected.code);
      EXPECT_EQ(from_morsel.message, expected.message);
    }
  }
}

// Data, slots and arena sections have their checksum taken by the decode
// rather than by the lookup. In every encoding other than PLAIN one flipped
// stored byte must still fail that checksum: a codec would otherwise report a
// damaged frame, and delta-coded values would come back wrong with no error.
// A section's checksum is reported before anything else found about it, and
// a section read before another (the slots before the arena) is reported
// whole before anything found after it: each mutation of the table above,
// with the named sections' recorded checksums then spoiled.
TEST(ReaderChecks, SpoiledSectionChecksumComesBeforeTheMutationsFailure) {
  // A section whose recorded checksum is spoiled. The kind is looked up in the base map, so it
  // still finds entries that the mutation renamed.
  struct Spoiled {
    size_t column;
    uint16_t kind;  // as the base file has it
  };
  struct Case {
    const char* mutation;
    std::vector<Spoiled> spoiled;
    const char* message;
  };
  // Besides checksum-before-fault, the cases fix further orders. A renamed entry fails under its
  // new kind (kind 2 in the identity case). With both slots and arena spoiled, the slots are
  // reported first.
  const std::vector<Case> cases = {
      {"validity size", {{A, 3}}, "column 'a': section kind 3 fails its checksum (recorded *"},
      {"data size", {{A, 1}}, "column 'a': section kind 1 fails its checksum (recorded *"},
      {"two sections of one kind",
       {{A, 1}, {A, 3}},
       "column 'a': section kind 1 fails its checksum (recorded *"},
      {"selection size", {{S, 2}}, "column 's': section kind 2 fails its checksum (recorded *"},
      {"selection section on an identity column",
       {{A, 3}},
       "column 'a': section kind 2 fails its checksum (recorded *"},
      {"slot count", {{S, 4}}, "column 's': section kind 4 fails its checksum (recorded *"},
      {"data_length above the slots",
       {{S, 4}},
       "column 's': section kind 4 fails its checksum (recorded *"},
      {"arena size", {{S, 5}}, "column 's': section kind 5 fails its checksum (recorded *"},
      {"arena size", {{S, 4}, {S, 5}}, "column 's': section kind 4 fails its checksum (recorded *"},
      {"no arena section", {{S, 4}}, "column 's': section kind 4 fails its checksum (recorded *"},
  };
  const File base = base_file();
  const FileMap map = map_file(base);
  const std::vector<Mutation> table = mutations(base, map);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mutation);
    // Finds the mutation by name, taking the first row that carries it.
    const auto mutation = std::find_if(table.begin(), table.end(),
                                       [&](const Mutation& m) { return m.name == c.mutation; });
    ASSERT_NE(mutation, table.end());
    File f = base;
    mutation->mutate(f, map);
    // Resealing comes first because it would recompute the section checksums and undo the spoiling
    // that follows.
    reseal(f, map);
    // Byte 28 of a section entry belongs to its recorded checksum.
    for (const Spoiled& s : c.spoiled) f[section_at(map, column(map, s.column), s.kind) + 28] ^= 1;
    // Only the footers are sealed again, so the spoiled section checksums are the one fault left
    // beside the mutation's own.
    seal_row_groups(f, map);
    seal_file_footer(f);
    CxxMorsel morsel;
    const Status status = korvo::read_morsel(f.data(), f.size(), 0, ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, ChecksumMismatch) << status.message;
    EXPECT_TRUE(message_matches(status.message, c.message)) << status.message;
  }
}

// A section kind, and the encoding the written file is expected to give it.
struct EncodedSection {
  korvo::SectionKind kind;
  korvo::SectionEncoding encoding;
};

// 2048 rows: int64 values 0, 0, 1, 1, ... (repeats make the writer order them,
// and sorted distinct values are delta-coded; 16 KiB plain) and strings longer
// than a slot holds (32 KiB of slots, 48 KiB of arena), so that every one of
// these sections is large enough to be compressed.
File encoded_sections_file(korvo::SectionEncoding encoding) {
  std::vector<int64_t> values(2048);
  std::vector<std::string> strings(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Each value appears twice in order (0, 0, 1, 1, ... 1023).
    values[i] = static_cast<int64_t>(i / 2);
    strings[i] = fmt("a long string, row %04zu", i);
  }
  MorselBuilder b;
  b.add("i", fixed_column<int64_t>(BRISEL_INT64, values));
  b.add("s", string_column(strings));
  korvo::WriteOptions options;
  // The delta encoding is requested through read_acceleration rather than by naming an encoding.
  if (encoding == korvo::SectionEncoding::DELTA_BITPACK) options.read_acceleration = true;
  // ZSTD and LZ4 are chosen as the section codec, and PLAIN falls back to the writer's defaults.
  if (encoding == korvo::SectionEncoding::ZSTD) {
    options.codec = korvo::SectionCodec::ZSTD;
    options.zstd_level = 3;
  }
  if (encoding == korvo::SectionEncoding::LZ4) options.codec = korvo::SectionCodec::LZ4;
  return write_one(b.morsel, options);
}

// PLAIN sections are hashed while they are copied into place, on a path of
// their own (the slots also judged piece by piece on the way), so they are
// rows of this table as much as the encoded ones.
TEST(ReaderChecks, FlippedByteOfAnEncodedSectionFailsItsChecksum) {
  using Kind = korvo::SectionKind;
  using Encoding = korvo::SectionEncoding;
  // Ten kind/encoding pairs across the DATA, SLOTS and ARENA sections.
  const EncodedSection cases[] = {
      {Kind::DATA, Encoding::PLAIN},  {Kind::SLOTS, Encoding::PLAIN},
      {Kind::ARENA, Encoding::PLAIN}, {Kind::DATA, Encoding::DELTA_BITPACK},
      {Kind::DATA, Encoding::ZSTD},   {Kind::DATA, Encoding::LZ4},
      {Kind::SLOTS, Encoding::ZSTD},  {Kind::SLOTS, Encoding::LZ4},
      {Kind::ARENA, Encoding::ZSTD},  {Kind::ARENA, Encoding::LZ4},
  };
  for (const EncodedSection& c : cases) {
    const uint16_t kind = korvo::to_underlying(c.kind);
    const uint16_t encoding = korvo::to_underlying(c.encoding);
    SCOPED_TRACE(fmt("kind %u, encoding %u", kind, encoding));
    File f = encoded_sections_file(c.encoding);
    const FileMap map = map_file(f);
    // DATA is column 0 ('i'), and the slots and arena are column 1 ('s').
    const ColumnPlace& owner = column(map, kind == korvo::to_underlying(Kind::DATA) ? 0 : 1);
    const korvo::SectionEntry entry = section(map, owner, kind);
    // Without this the writer could have left the section PLAIN, and the case would not exercise
    // its encoding.
    ASSERT_EQ(entry.encoding, encoding);
    // Flips one bit midway through the stored bytes, then reads without resealing, so only the
    // section checksum can catch it.
    f[entry.offset + entry.stored_bytes / 2] ^= 0x01;
    CxxMorsel morsel;
    const Status status = korvo::read_morsel(f.data(), f.size(), 0, ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, ChecksumMismatch) << status.message;
    const std::string expected = fmt("column '%s': section kind %u fails its checksum (recorded *",
                                     owner.name.c_str(), kind);
    EXPECT_TRUE(message_matches(status.message, expected)) << status.message;
  }
}

// Slots are judged against the arena piece by piece as they are copied: a
// slot past the arena is found in any piece and named exactly, and it is
// still reported after the arena section's own failure.
TEST(ReaderChecks, ASlotPastTheArenaIsFoundInAnyPieceOfManySlots) {
  std::vector<std::string> values;
  for (int i = 0; i < 10000; ++i)
    values.push_back("long string " + std::to_string(100000 + i));  // 18 bytes
  MorselBuilder b;
  b.add("s", string_column(values));
  const File base = write_one(b.morsel);
  const FileMap map = map_file(base);
  const korvo::SectionEntry slots = section(map, column(map, 0), 4);
  const korvo::SectionEntry arena = section(map, column(map, 0), 5);
  ASSERT_EQ(slots.encoding, 0);  // plain, so the slots are copied piece by piece
  ASSERT_EQ(arena.plain_bytes, 180000u);
  // The slot to patch, the arena offset written into it, whether the arena's first byte is also
  // damaged, and the expected status.
  struct Case {
    uint32_t slot;
    uint32_t offset;
    bool damage_arena;
    int32_t code;
    std::string message;
  };
  // Slots 0, 4500 and 9999 are the first, a middle and the last. An offset of 179990 plus 18 bytes
  // ends at 180008. With the arena damaged, its checksum failure is reported in place of the slot
  // fault.
  const Case cases[] = {
      {0, 179990, false, Malformed,
       "column 's': slot 0 spans arena bytes [179990, 180008) but only 180000 are present"},
      {4500, 179990, false, Malformed,
       "column 's': slot 4500 spans arena bytes [179990, 180008) but only 180000 are present"},
      {9999, 179990, false, Malformed,
       "column 's': slot 9999 spans arena bytes [179990, 180008) but only 180000 are present"},
      {4500, 179990, true, ChecksumMismatch,
       "column 's': section kind 5 fails its checksum (recorded *"},
      // One byte past the end, and an end that does not fit in 32 bits.
      {4500, 179983, false, Malformed,
       "column 's': slot 4500 spans arena bytes [179983, 180001) but only 180000 are present"},
      {4500, 0xFFFFFFF0u, false, Malformed,
       "column 's': slot 4500 spans arena bytes [4294967280, 4294967298) "
       "but only 180000 are present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    File f = base;
    // The 32-bit arena offset of the slot sits at +12 of its 16-byte record.
    put_u32(f, slots.offset + 16 * c.slot + 12, c.offset);
    // Resealing keeps the patched slots' checksum valid, so the reader reaches the slot range
    // check.
    reseal(f, map);
    // The arena is damaged after resealing, so its recorded checksum no longer matches.
    if (c.damage_arena) f[arena.offset] ^= 1;
    CxxMorsel morsel;
    const Status status = korvo::read_morsel(f.data(), f.size(), 0, ReadOptions{}, &morsel);
    EXPECT_EQ(status.code, c.code);
    EXPECT_TRUE(message_matches(status.message, c.message)) << status.message;
  }
}

// Directory layouts that no writer makes but whose every lookup still finds
// what it needs: nothing fails before a column's own sections are opened,
// and entries that no lookup uses are not judged at all.
TEST(ReaderChecks, LayoutsTheLookupsAcceptAreRead) {
  // Every case passes read_row_group_metadata. Only those that also read as a morsel are checked
  // further.
  const File base = base_file();
  const FileMap map = map_file(base);
  const RowGroupPlace& rg = map.row_groups[0];
  auto col = [&](size_t i, size_t field) { return column(map, i).descriptor + field; };
  auto entry_field = [&](size_t i, size_t field) {
    return rg.sections + i * korvo::kSectionEntryBytes + field;
  };
  struct Case {
    const char* name;
    std::function<void(File&)> mutate;
    bool morsel_reads;  // read_morsel succeeds too (otherwise the main table has its failure)
    bool validity_dropped = false;  // a's validity entry is no longer a's
  };
  // Reducing a's section_count to 1 leaves entry 1 (its validity) in no slice. An index slice at 0
  // is empty. An index kind at 2^40 is skipped unjudged. The last three fail only in read_morsel,
  // as their table rows expect.
  const std::vector<Case> cases = {
      {"gap between required slices: a loses its validity",
       [&](File& f) { put_u32(f, col(A, cd::section_count), 1); }, true, true},
      {"empty index slice among the required ones",
       [&](File& f) { put_u32(f, col(A, cd::first_index), 0); }, true},
      {"index kind in a required slice at an offset outside the file",
       [&](File& f) {
         put_u16(f, entry_field(1, se::kind), 256);
         put_u64(f, entry_field(1, se::offset), uint64_t{1} << 40);
       },
       true, true},
      {"data section that starts inside the head",
       [&](File& f) { put_u64(f, entry_field(0, se::offset), 8); }, false},
      {"data section that overlaps the validity",
       [&](File& f) { put_u64(f, entry_field(0, se::offset), 17); }, false},
      {"section end that wraps to the next offset",
       [&](File& f) {
         put_u64(f, entry_field(0, se::stored), 0 - uint64_t{16});
         put_u64(f, entry_field(0, se::plain), 0 - uint64_t{16});
         put_u64(f, entry_field(1, se::offset), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f = base;
    c.mutate(f);
    reseal(f, map);
    korvo::RowGroupMetadata metadata;
    Status status = korvo::read_row_group_metadata(f.data(), f.size(), 0, &metadata);
    EXPECT_EQ(status.code, Ok) << status.message;
    // The failing read_morsel outcome of these cases is covered by the mutation table's rows of
    // the same name.
    if (!c.morsel_reads) continue;
    CxxMorsel morsel;
    status = korvo::read_morsel(f.data(), f.size(), 0, ReadOptions{}, &morsel);
    ASSERT_EQ(status.code, Ok) << status.message;
    ASSERT_EQ(morsel.columns.size(), 4u);
    // A dropped validity entry must leave a's rows all valid (a null pointer) rather than fail the
    // read.
    EXPECT_EQ(morsel.columns[A].view.validity == nullptr, c.validity_dropped);
  }
}

}  // namespace
}  // namespace korvo::testing
