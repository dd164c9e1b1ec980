// Random morsels of every shape, written with each codec and decoded by hand:
// the data region is contiguous, every slice is where the tree says, and every
// section decodes to the bytes the vector held.
#include <gtest/gtest.h>

#include <random>

#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/parsed_files.h"
#include "support/vectors.h"

namespace korvo::testing {
namespace {

class RandomColumns {
 public:
  explicit RandomColumns(uint64_t seed) : random_(seed) {}

  // Returns a value in [0, n) by taking the next draw modulo n. With n == 0 it returns 0 without
  // drawing, so an empty range does not advance the stream.
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }

  // A vector of `rows` rows of a random shape.
  RawVector column(uint32_t rows, int depth) {
    // At depth 0 and 1 there are six shapes, the sixth being a list; from depth 2 on only the five
    // leaf shapes remain. A top-level list's child may therefore be a list, but that list's child
    // is always a leaf.
    switch (below(depth < 2 ? 6 : 5)) {
      case 0:
        // Integer columns go through with_selection so that they can also come out as constants or
        // dictionaries, with or without validity.
        return with_selection(dense(BRISEL_INT64, values<int64_t>(rows)), rows);
      case 1:
        return with_selection(dense(BRISEL_INT16, values<int16_t>(rows)), rows);
      case 2:
        return booleans(rows);
      case 3:
        return text(rows);
      case 4:
        // Null columns skip with_selection, so they never carry validity and their codes are
        // always drawn below their own data_length.
        return nulls(rows);
      default:
        return list(rows, depth);
    }
  }

 private:
  // Values lie in [0, 50), so rows repeat often even in columns of a few thousand rows.
  template <typename T>
  std::vector<T> values(uint32_t n) {
    std::vector<T> out(n);
    for (T& v : out) v = static_cast<T>(random_() % 50);
    return out;
  }

  // Keeps the dense identity, or turns the vector into a constant or a
  // dictionary over its values; adds validity now and then.
  RawVector with_selection(RawVector raw, uint32_t rows) {
    // With zero rows the vector is always kept dense, and no draw is spent on the choice.
    const uint32_t choice = rows == 0 ? 0 : below(3);
    if (choice == 1) {
      // Constant: every row points at code 0. raw.data still holds all the values, but data_length
      // 1 leaves only the first one stored.
      raw.selection.assign(rows, 0);
      raw.data_length = 1;
      raw.flags = 0;
    } else if (choice == 2 && raw.data_length > 1) {
      // Dictionary: each row gets a random code below data_length. This needs at least two values;
      // with one value or none, the dense vector is kept.
      for (uint32_t& code : raw.selection) code = below(raw.data_length);
      raw.flags = 0;
    }
    if (rows > 0 && below(2) == 0) {
      // One validity bit per row, rounded up to whole bytes: for example, 10 rows take 2 bytes.
      raw.validity.resize((rows + 7) / 8);
      for (uint8_t& byte : raw.validity) byte = static_cast<uint8_t>(random_() | 0x11);
    }
    return raw;
  }

  // Booleans pack eight rows per byte. For 3000 rows that is 375 data bytes, while data_length and
  // length both count rows.
  RawVector booleans(uint32_t rows) {
    RawVector raw;
    raw.type = BRISEL_BOOL;
    raw.data = values<uint8_t>((rows + 7) / 8);
    raw.data_length = rows;
    raw.length = rows;
    raw.selection = identity_codes(rows);
    raw.flags = 3;
    return with_selection(raw, rows);
  }

  RawVector text(uint32_t rows) {
    std::vector<std::string> strings_of_rows;
    for (uint32_t i = 0; i < rows; ++i) {
      // Each row is a run of 0 to 29 copies of one letter, so empty strings and long repeated
      // strings both occur.
      strings_of_rows.push_back(std::string(below(30), static_cast<char>('a' + below(26))));
    }
    // The second argument of strings picks type code 60 or 65 with equal odds.
    return with_selection(strings(strings_of_rows, below(2) ? 60 : 65), rows);
  }

  RawVector nulls(uint32_t rows) {
    RawVector raw;
    raw.type = BRISEL_NULL;
    raw.data_null = true;
    // A nonempty column stores 1 to 3 null values. An empty one stores none, and then the loop
    // below never calls below(0).
    raw.data_length = rows == 0 ? 0 : 1 + below(3);
    raw.length = rows;
    for (uint32_t i = 0; i < rows; ++i) raw.selection.push_back(below(raw.data_length));
    return raw;
  }

  // Each row gets 0 to 3 elements and the offsets accumulate. For example, draws 2, 0, 3 give
  // offsets {0, 2, 2, 5} and a child column of 5 rows, built one level deeper.
  RawVector list(uint32_t rows, int depth) {
    std::vector<int32_t> offsets = {0};
    for (uint32_t i = 0; i < rows; ++i)
      offsets.push_back(offsets.back() + static_cast<int32_t>(below(4)));
    const uint32_t elements = static_cast<uint32_t>(offsets.back());
    RawVector child = column(elements, depth + 1);
    // When no row has any element, the child's selection is marked null.
    if (elements == 0) child.selection_null = true;
    return array_of(offsets, child);
  }

  std::mt19937_64 random_;
};

// Looks only inside the column's own required slice of row group 0, from first_section for
// section_count entries. It returns the first entry of the given kind, decoded to plain bytes, and
// sets *present. When no entry matches it returns an empty vector with *present false.
std::vector<uint8_t> section_bytes(const std::vector<uint8_t>& image, const ParsedFile& file,
                                   const ParsedColumn& c, uint16_t kind, bool* present) {
  for (uint32_t i = 0; i < c.descriptor.section_count; ++i) {
    const SectionEntry& entry = file.row_groups[0].sections[c.descriptor.first_section + i];
    if (entry.kind == kind) {
      *present = true;
      return section_plain(image, entry);
    }
  }
  *present = false;
  return {};
}

// Compares one written column with the vector it came from; returns the
// directory position after its subtree's required slices.
uint32_t check_column(const std::vector<uint8_t>& image, const ParsedFile& file,
                      const ParsedColumn& c, const RawVector& raw, uint32_t expected_first) {
  // Required slices follow one another in pre-order. Each column's slice must start where the
  // previous column's subtree ended, and expected_first carries that position down and across the
  // tree.
  EXPECT_EQ(c.descriptor.first_section, expected_first) << c.name;
  EXPECT_EQ(c.descriptor.length, raw.length);
  bool present = false;
  if (type_is_string(raw.type)) {
    const std::vector<uint8_t> slots = section_bytes(image, file, c, 4, &present);
    EXPECT_TRUE(present);
    EXPECT_EQ(slots, bytes_of(raw.slots));
    const std::vector<uint8_t> arena = section_bytes(image, file, c, 5, &present);
    // The arena section is written exactly when the vector holds arena bytes.
    EXPECT_EQ(present, !raw.arena.empty());
    EXPECT_EQ(arena, raw.arena);
  } else if (raw.type != BRISEL_NULL) {
    const std::vector<uint8_t> data = section_bytes(image, file, c, 1, &present);
    EXPECT_TRUE(present);
    // Only a prefix of raw.data is expected. Booleans keep ceil(data_length / 8) bytes. Arrays
    // keep length + 1 int32 offsets, so 3 rows take 16 bytes. Other types keep data_length items
    // of their width, so a constant int64 column compares just its first 8 bytes.
    const size_t expected = raw.type == BRISEL_BOOL ? (c.descriptor.data_length + 7) / 8
                            : raw.type == BRISEL_ARRAY
                                ? 4 * (raw.length + 1)
                                : c.descriptor.data_length * type_item_width(raw.type);
    EXPECT_EQ(data, std::vector<uint8_t>(raw.data.begin(), raw.data.begin() + expected)) << c.name;
  }
  const std::vector<uint8_t> selection = section_bytes(image, file, c, 2, &present);
  // A selection section exists exactly when the descriptor says the selection is STORED. Identity
  // and constant selections have none.
  EXPECT_EQ(present, c.descriptor.selection_kind == to_underlying(SelectionKind::STORED));
  if (present) {
    EXPECT_EQ(selection, bytes_of(raw.selection));
  }
  const std::vector<uint8_t> validity = section_bytes(image, file, c, 3, &present);
  // Validity is compared only when a validity section was written; its absence is not checked
  // against raw.
  if (present) {
    EXPECT_EQ(validity, raw.validity);
  }
  // An array's child subtree starts right after the parent's own slice, and the returned position
  // is where that subtree ends.
  uint32_t next = c.descriptor.first_section + c.descriptor.section_count;
  if (raw.type == BRISEL_ARRAY) {
    EXPECT_EQ(c.children.size(), 1u);
    if (c.children.size() == 1) next = check_column(image, file, c.children[0], *raw.child, next);
  }
  return next;
}

// A fixed seed makes the 300 rounds the same on every run. A quarter of the rounds have zero rows,
// and the others have up to 2999. Each round has 0 to 4 columns that all share the row count.
TEST(RandomMorsels, WriteAndDecodeByHand) {
  RandomColumns random(20261216);
  for (int round = 0; round < 300; ++round) {
    const uint32_t rows = random.below(4) == 0 ? 0 : random.below(3000);
    std::vector<std::pair<std::string, RawVector>> columns;
    const uint32_t count = random.below(5);
    for (uint32_t i = 0; i < count; ++i)
      columns.push_back({"c" + std::to_string(i), random.column(rows, 0)});
    CxxMorsel morsel = morsel_of(columns);
    morsel.row_count = rows;
    WriteOptions options;
    // The codec is one of the first three SectionCodec values. A zstd level from 1 to 9 is drawn
    // only for ZSTD, so the draw count differs by codec.
    options.codec = static_cast<SectionCodec>(random.below(3));
    options.zstd_level =
        options.codec == SectionCodec::ZSTD ? 1 + static_cast<int32_t>(random.below(9)) : 0;
    std::vector<uint8_t> image;
    const Status status = write_morsel(morsel, options, &image);
    ASSERT_TRUE(status.ok()) << "round " << round << ": " << status.message;
    const ParsedFile file = parse_file(image);
    // A single morsel is expected to produce exactly one row group, described by directory entry
    // 0.
    const RowGroupDirEntry& entry = file.directory[0];
    EXPECT_EQ(entry.row_count, rows);
    // The sections tile the data region from its first byte.
    uint64_t position = entry.byte_offset;
    for (const SectionEntry& section : file.row_groups[0].sections) {
      EXPECT_EQ(section.offset, position);
      position += section.stored_bytes;
    }
    EXPECT_EQ(position, entry.footer_offset);
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
      next = check_column(image, file, file.row_groups[0].columns[i], columns[i].second, next);
    }
    // With default options, walking every column must account for every section in the row group,
    // so no section belongs to no column.
    EXPECT_EQ(next, file.row_groups[0].sections.size());
  }
}

}  // namespace
}  // namespace korvo::testing
