// The writer's output stays byte for byte what the committed fixture files
// hold (regenerate them with fixture_generator only when a change is meant
// to alter the file bytes).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "fixture_cases.h"
#include "support/parsed_files.h"

namespace korvo::testing {
namespace {

std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(KORVO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offset of the first differing byte, or the shorter length.
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

TEST(FixtureBytes, WriterOutputEqualsEveryFixture) {
  for (const fixtures::FixtureCase& fixture : fixtures::fixture_cases()) {
    const std::vector<uint8_t> expected = read_fixture(fixture.name);
    ASSERT_FALSE(expected.empty()) << "missing fixture " << fixture.name;
    const std::vector<uint8_t> written = fixtures::write_case(fixture);
    EXPECT_EQ(written.size(), expected.size()) << fixture.name;
    EXPECT_TRUE(written == expected) << fixture.name << ": first difference at byte "
                                     << first_difference(written, expected);
  }
}

// The fixtures keep their use only while they decode (every section's
// checksum and the framing hold) and hold each encoding the writer picks.
TEST(FixtureBytes, EveryFixtureParses) {
  std::set<uint16_t> encodings;
  for (const fixtures::FixtureCase& fixture : fixtures::fixture_cases()) {
    const std::vector<uint8_t> image = read_fixture(fixture.name);
    ASSERT_FALSE(image.empty()) << "missing fixture " << fixture.name;
    const ParsedFile file = parse_file(image);
    EXPECT_EQ(file.directory.size(), fixture.row_groups.size()) << fixture.name;
    for (const ParsedRowGroup& group : file.row_groups) {
      for (const SectionEntry& entry : group.sections) {
        encodings.insert(entry.encoding);
        if (entry.encoding != to_underlying(SectionEncoding::DELTA_BITPACK)) section_plain(image, entry);
      }
    }
  }
  for (SectionEncoding encoding : {SectionEncoding::PLAIN, SectionEncoding::BITPACK, SectionEncoding::ZSTD,
                                   SectionEncoding::LZ4}) {
    EXPECT_EQ(encodings.count(to_underlying(encoding)), 1u) << "no section encoded " << to_underlying(encoding);
  }
}

}  // namespace
}  // namespace korvo::testing
