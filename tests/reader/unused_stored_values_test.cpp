// Dictionary vectors that keep stored values no row uses (a filtered batch
// that kept its parent's dictionary) are written with read acceleration and
// must pass every reader call: the writer orders such a column down to its
// used values but builds its bloom filter over every stored value, so no
// reader bound may assume the file's stored values are all there were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/bloom.h"
#include "korvo/reader.h"
#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing {
namespace {

constexpr uint32_t kStoredValues = 1000;

std::vector<uint32_t> codes_of(uint32_t rows, const std::vector<uint32_t>& used) {
  std::vector<uint32_t> codes(rows);
  for (uint32_t r = 0; r < rows; ++r) codes[r] = used[r % used.size()];
  return codes;
}

// A dictionary view over `stored`'s values, also for zero rows.
MorselColumn dictionary_of(RawVector stored, const std::vector<uint32_t>& codes) {
  return build_column(stored.select(codes));
}

MorselColumn string_dictionary(const std::vector<uint32_t>& codes) {
  std::vector<std::string> values;
  for (uint32_t i = 0; i < kStoredValues; ++i)
    values.push_back("stored string number " + std::to_string(i));
  return dictionary_of(strings(values), codes);
}

MorselColumn int64_dictionary(const std::vector<uint32_t>& codes) {
  std::vector<int64_t> values;
  for (uint32_t i = 0; i < kStoredValues; ++i)
    values.push_back(static_cast<int64_t>(i) * 37 - 5000);
  return dictionary_of(dense_i64(values), codes);
}

struct UnusedValuesCase {
  const char* label;
  bool strings;
  uint32_t rows;
  std::vector<uint32_t> used;  // stored values the rows cycle through
};

TEST(UnusedStoredValues, EveryReaderCallAcceptsTheWritersOutput) {
  const std::vector<UnusedValuesCase> cases = {
      {"strings, two used", true, 2000, {3, 700}},
      {"strings, two used, zone map", true, 9000, {700, 3}},
      {"strings, one used", true, 2000, {5}},
      {"strings, no rows", true, 0, {0}},
      {"int64, two used", false, 2000, {3, 700}},
      {"int64, two used, zone map", false, 9000, {700, 3}},
      {"int64, one used", false, 2000, {5}},
      {"int64, no rows", false, 0, {0}},
  };
  korvo::WriteOptions options;
  options.read_acceleration = true;
  for (const UnusedValuesCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint32_t> codes = codes_of(c.rows, c.used);
    MorselBuilder builder;
    builder.add("s", c.strings ? string_dictionary(codes) : int64_dictionary(codes));
    const std::vector<uint8_t> file = write_one(builder.morsel, options);

    korvo::FileMetadata file_metadata;
    Status status = korvo::read_metadata(file.data(), file.size(), &file_metadata);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(file_metadata.row_count, c.rows);

    korvo::RowGroupMetadata metadata;
    status = korvo::read_row_group_metadata(file.data(), file.size(), 0, &metadata);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(metadata.columns.size(), 1u);
    const korvo::ColumnMetadata& column = metadata.columns[0];
    EXPECT_EQ(column.length, c.rows);
    EXPECT_EQ(column.chunks.size(), c.rows > 8192 ? 2u : 0u);
    EXPECT_EQ(!column.bloom.empty(), c.strings);
    if (c.strings && c.rows != 0) {
      const std::string wanted = "stored string number " + std::to_string(c.used[0]);
      bool may_contain = false;
      status = korvo::bloom_may_contain(column, wanted.data(), static_cast<uint32_t>(wanted.size()),
                                        &may_contain);
      ASSERT_TRUE(status.ok()) << status.message;
      EXPECT_TRUE(may_contain);
    }

    CxxMorsel read;
    status = korvo::read_morsel(file.data(), file.size(), 0, korvo::ReadOptions(), &read);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(read.columns.size(), 1u);
    const MorselColumn& written = builder.morsel.columns[0];
    EXPECT_EQ(render_rows(read.columns[0].view, read.columns[0].owner.get()),
              render_rows(written.view, written.owner.get()));
  }
}

}  // namespace
}  // namespace korvo::testing
