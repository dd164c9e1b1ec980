// The file footer's statistics blocks as each entry point meets them.
// read_metadata returns the records; read_row_group_metadata and read_morsel
// only check the blocks, and must refuse every footer that read_metadata
// refuses, with the same code and message, whichever row group they ask for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/format/little_endian.h"
#include "korvo/format.h"
#include "korvo/reader.h"
#include "support/file_patching.h"
#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

using File = std::vector<uint8_t>;

constexpr uint32_t kRowGroups = 3;
constexpr uint32_t kNodes = 5;  // a, l, l.element, b, c: one length field each per row group

// Three row groups of two rows over a, l (ARRAY of int32), b and c.
File base_file() {
  std::vector<CxxMorsel> groups;
  for (uint32_t g = 0; g < kRowGroups; ++g) {
    const int32_t v = static_cast<int32_t>(g);
    std::vector<int32_t> elements = {v, v + 1, v + 2};
    MorselBuilder b;
    b.add("a", fixed_column<int64_t>(BRISEL_INT64, {10 + v, 20 + v}));
    b.add("l", column_of(array_owner({0, 1, 3}, fixed_owner(BRISEL_INT32, elements.data(), 3, 4))));
    b.add("b", fixed_column<int32_t>(BRISEL_INT32, {v, -v}));
    b.add("c", fixed_column<int32_t>(BRISEL_INT32, {2 * v, 3}));
    groups.push_back(b.morsel);
  }
  return write_row_groups(groups, WriteOptions());
}

// Statistics blocks laid down length by length.
struct Blocks {
  std::vector<uint8_t> bytes;
  Blocks& block(uint32_t n, uint8_t fill = 0) {
    append_u32(bytes, n);
    bytes.insert(bytes.end(), n, fill);
    return *this;
  }
  Blocks& empty(uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) block(0);
    return *this;
  }
  // A length field alone, without the bytes it claims.
  Blocks& length(uint32_t n) {
    append_u32(bytes, n);
    return *this;
  }
  Blocks& raw(std::vector<uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// The base file with its statistics blocks replaced: the footer keeps its
// offset and ends where the new blocks do, and the tail is sealed again.
File with_statistics(const File& base, const std::vector<uint8_t>& blocks) {
  const FileMap m = map_file(base);
  File f(base.begin(), base.begin() + m.statistics);
  f.insert(f.end(), blocks.begin(), blocks.end());
  f.insert(f.end(), base.end() - kFileTailBytes, base.end());
  put_u32(f, f.size() - kFileTailBytes,
          static_cast<uint32_t>(f.size() - kFileTailBytes - m.footer));
  seal_file_footer(f);
  return f;
}

std::string describe(const Status& s) { return std::to_string(s.code) + " " + s.message; }

struct Outcome {
  std::string entry;
  uint32_t row_group;
  Status status;
};

// Every entry point's outcome, the per-row-group ones for each row group and
// for one past the last (the file footer is judged before the index).
std::vector<Outcome> outcomes(const File& f) {
  std::vector<Outcome> all;
  FileMetadata metadata;
  all.push_back({"read_metadata", 0, read_metadata(f.data(), f.size(), &metadata)});
  for (uint32_t g = 0; g <= kRowGroups; ++g) {
    RowGroupMetadata row_group;
    all.push_back(
        {"read_row_group_metadata", g, read_row_group_metadata(f.data(), f.size(), g, &row_group)});
    CxxMorsel morsel;
    all.push_back({"read_morsel", g, read_morsel(f.data(), f.size(), g, ReadOptions{}, &morsel)});
  }
  return all;
}

TEST(FooterStatisticsBlocks, TheBaseFileHasOneEmptyBlockPerNodeAndRowGroup) {
  const File base = base_file();
  const FileMap m = map_file(base);
  ASSERT_EQ(m.footer + m.footer_bytes - m.statistics, 4u * kNodes * kRowGroups);
  const File same = with_statistics(base, Blocks().empty(kNodes * kRowGroups).bytes);
  EXPECT_EQ(same, base);
}

TEST(FooterStatisticsBlocks, EveryEntryPointRefusesTheSameBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> blocks;
    int32_t code;
    std::string message;
  };
  const uint32_t all = kNodes * kRowGroups;
  const std::vector<Case> cases = {
      {"no blocks at all", {}, Truncated, "file footer ends inside row group 0's statistics"},
      {"only the first row group's blocks", Blocks().empty(kNodes).bytes, Truncated,
       "file footer ends inside row group 1's statistics"},
      {"last length field cut to two bytes", Blocks().empty(all - 1).raw({0, 0}).bytes, Truncated,
       "file footer ends inside row group 2's statistics"},
      {"first block runs past the footer", Blocks().length(1000).empty(all - 1).bytes, Truncated,
       "row group 0 column 0 declares 1000 statistics bytes but only 56 remain in the file footer"},
      {"an array child's block one byte too long",
       Blocks().empty(2 * kNodes + 2).length(9).empty(2).bytes, Truncated,
       "row group 2 column 2 declares 9 statistics bytes but only 8 remain in the file footer"},
      {"the last block, after runs of empty ones", Blocks().empty(all - 1).length(1).bytes,
       Truncated,
       "row group 2 column 4 declares 1 statistics bytes but only 0 remain in the file footer"},
      {"after records of 48, 4 and 100 bytes",
       Blocks()
           .block(48, 0x11)
           .block(4, 0x22)
           .block(100, 0x33)
           .empty(kNodes + 2)
           .length(UINT32_MAX)
           .empty(4)
           .bytes,
       Truncated,
       "row group 2 column 0 declares 4294967295 statistics bytes "
       "but only 16 remain in the file footer"},
  };
  const File base = base_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const File f = with_statistics(base, c.blocks);
    for (const Outcome& o : outcomes(f)) {
      EXPECT_EQ(describe(o.status), std::to_string(c.code) + " " + c.message)
          << o.entry << " " << o.row_group;
    }
  }
}

// Row groups of one writer that mostly repeat one another's block lengths,
// and a later one that does not: it is judged block by block like the
// first, whether its blocks are all of one length or of several.
TEST(FooterStatisticsBlocks, ARowGroupThatBreaksTheLayoutBeforeItIsJudgedBlockByBlock) {
  struct Case {
    const char* name;
    std::vector<uint8_t> blocks;
    std::string message;
  };
  auto records = [](Blocks& b, uint32_t count) -> Blocks& {
    for (uint32_t k = 0; k < count; ++k) b.block(48, 0x5A);
    return b;
  };
  Blocks uniform;
  records(records(uniform, 2 * kNodes), kNodes - 1).length(49).raw(std::vector<uint8_t>(48, 0));
  Blocks mixed;
  for (uint32_t g = 0; g < kRowGroups - 1; ++g) mixed.block(48).block(4).block(100).empty(2);
  mixed.block(48).block(4).block(100).empty(1).length(5).raw({0, 0, 0, 0});
  Blocks uniform_cut;
  records(records(uniform_cut, 2 * kNodes), kNodes - 1).length(48).raw(std::vector<uint8_t>(47));
  const std::vector<Case> cases = {
      {"records of 48 bytes, the last one claiming 49", uniform.bytes,
       "row group 2 column 4 declares 49 statistics bytes but only 48 remain in the file footer"},
      {"blocks of several lengths, the last one claiming 5", mixed.bytes,
       "row group 2 column 4 declares 5 statistics bytes but only 4 remain in the file footer"},
      {"records of 48 bytes, the last one cut short", uniform_cut.bytes,
       "row group 2 column 4 declares 48 statistics bytes but only 47 remain in the file footer"},
  };
  const File base = base_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const File f = with_statistics(base, c.blocks);
    for (const Outcome& o : outcomes(f)) {
      EXPECT_EQ(describe(o.status), std::to_string(Truncated) + " " + c.message)
          << o.entry << " " << o.row_group;
    }
  }
}

// Row groups that repeat one layout are read as those blocks say: each row
// group's records are its own.
TEST(FooterStatisticsBlocks, RowGroupsThatRepeatALayoutKeepTheirOwnRecords) {
  Blocks blocks;
  for (uint32_t g = 0; g < kRowGroups; ++g) {
    for (uint32_t j = 0; j < kNodes; ++j) blocks.block(48, static_cast<uint8_t>(0x10 * g + j));
  }
  const File f = with_statistics(base_file(), blocks.bytes);
  FileMetadata metadata;
  ASSERT_EQ(describe(read_metadata(f.data(), f.size(), &metadata)), "0 ");
  for (uint32_t g = 0; g < kRowGroups; ++g) {
    const std::vector<OptionalStatistics>& records = metadata.row_groups[g].column_statistics;
    ASSERT_EQ(records.size(), kNodes);
    for (uint32_t j = 0; j < kNodes; ++j) {
      const uint8_t fill = static_cast<uint8_t>(0x10 * g + j);
      EXPECT_EQ(records[j].present, 1) << g << " " << j;
      EXPECT_EQ(records[j].statistics.flags, 0x01010101u * fill) << g << " " << j;
    }
  }
  for (const Outcome& o : outcomes(f)) {
    EXPECT_EQ(o.status.code, o.row_group == kRowGroups ? Malformed : Ok)
        << o.entry << " " << o.row_group << ": " << o.status.message;
  }
}

// Runs of four empty blocks are passed within one row group: a row group
// whose nodes leave fewer than four after its last run does not take the
// next row group's first block into it.
TEST(FooterStatisticsBlocks, RunsOfEmptyBlocksStopAtTheRowGroupsEnd) {
  for (const uint32_t nodes : {1u, 2u, 3u, 4u, 5u, 7u, 11u}) {
    SCOPED_TRACE(nodes);
    std::vector<CxxMorsel> groups(2);
    for (uint32_t g = 0; g < 2; ++g) {
      MorselBuilder b;
      for (uint32_t j = 0; j < nodes; ++j) {
        b.add("c" + std::to_string(j), fixed_column<int64_t>(BRISEL_INT64, {g, j}));
      }
      groups[g] = b.morsel;
    }
    const File f = write_row_groups(groups, WriteOptions());
    FileMetadata metadata;
    ASSERT_EQ(describe(read_metadata(f.data(), f.size(), &metadata)), "0 ");
    EXPECT_EQ(metadata.row_groups[1].column_statistics.size(), nodes);
    for (uint32_t g = 0; g < 2; ++g) {
      RowGroupMetadata row_group;
      EXPECT_EQ(describe(read_row_group_metadata(f.data(), f.size(), g, &row_group)), "0 ");
      CxxMorsel morsel;
      EXPECT_EQ(describe(read_morsel(f.data(), f.size(), g, ReadOptions{}, &morsel)), "0 ");
    }
  }
}

// Blocks of any length that fit, and bytes after the last block, are read by
// every entry point; read_metadata reports the records they hold.
TEST(FooterStatisticsBlocks, EveryEntryPointAcceptsBlocksOfAnyLengthThatFit) {
  const File base = base_file();
  Blocks blocks;
  blocks.block(48, 0x11).block(4, 0x22).block(100, 0x33).empty(2);
  blocks.empty(kNodes).block(1, 0x44).empty(kNodes - 1).raw({0xEE, 0xEE, 0xEE});
  const File f = with_statistics(base, blocks.bytes);
  for (const Outcome& o : outcomes(f)) {
    const bool index_past_the_end = o.row_group == kRowGroups;
    EXPECT_EQ(o.status.code, index_past_the_end ? 7 : 0)
        << o.entry << " " << o.row_group << ": " << o.status.message;
  }
  FileMetadata metadata;
  ASSERT_TRUE(read_metadata(f.data(), f.size(), &metadata).ok());
  const std::vector<OptionalStatistics>& first = metadata.row_groups[0].column_statistics;
  ASSERT_EQ(first.size(), kNodes);
  EXPECT_EQ(first[0].present, 1);
  EXPECT_EQ(first[0].statistics.sum_high, 0x1111111111111111);
  EXPECT_EQ(first[1].present, 1);
  EXPECT_EQ(first[1].statistics.flags, 0x22222222u);
  EXPECT_EQ(first[1].statistics.reserved, 0u);
  EXPECT_EQ(first[2].statistics.sum_high, 0x3333333333333333);
  EXPECT_EQ(first[3].present, 0);
  EXPECT_EQ(first[4].present, 0);
  for (const OptionalStatistics& s : metadata.row_groups[1].column_statistics)
    EXPECT_EQ(s.present, 0);
  const std::vector<OptionalStatistics>& last = metadata.row_groups[2].column_statistics;
  ASSERT_EQ(last.size(), kNodes);
  EXPECT_EQ(last[0].present, 1);
  EXPECT_EQ(last[0].statistics.flags, 0x44u);
  for (uint32_t j = 1; j < kNodes; ++j) EXPECT_EQ(last[j].present, 0);
  CxxMorsel morsel;
  ASSERT_TRUE(read_morsel(f.data(), f.size(), 2, ReadOptions{}, &morsel).ok());
  CxxMorsel expected;
  ASSERT_TRUE(read_morsel(base.data(), base.size(), 2, ReadOptions{}, &expected).ok());
  EXPECT_EQ(render_rows(morsel.columns[1].view, morsel.columns[1].owner.get()),
            render_rows(expected.columns[1].view, expected.columns[1].owner.get()));
}

}  // namespace
}  // namespace korvo::testing
