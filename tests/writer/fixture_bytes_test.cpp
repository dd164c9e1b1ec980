// The writer's output stays byte for byte what the committed fixture files
// hold (regenerate them with fixture_generator only when a change is meant
// to alter the file bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "fixture_cases.h"
#include "korvo/writer.h"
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
    EXPECT_TRUE(written == expected)
        << fixture.name << ": first difference at byte " << first_difference(written, expected);
  }
}

// Storage that grants only what each append needs, so the image grows (and
// moves) at nearly every step.
class StingyStorage final : public ImageStorage {
 public:
  ImageBlock make_room(size_t, size_t needed, size_t) override {
    if (needed > bytes.size()) {
      std::vector<uint8_t> grown(needed);
      std::copy(bytes.begin(), bytes.end(), grown.begin());
      bytes.swap(grown);
    }
    return ImageBlock{bytes.data(), bytes.size()};
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> write_case_into(const fixtures::FixtureCase& fixture, ImageBuffer& image) {
  write_row_groups(fixture.row_groups, fixture.options, &image);
  return std::vector<uint8_t>(image.data(), image.data() + image.size());
}

// An ImageBuffer, in its default storage or in one that grows at every
// step, receives the fixture's bytes; so does a byte vector given to
// write_morsel, one that held more bytes than the image included (it is cut
// to the image, codec rooms and all).
TEST(FixtureBytes, ImageBufferOutputEqualsEveryFixture) {
  for (const fixtures::FixtureCase& fixture : fixtures::fixture_cases()) {
    const std::vector<uint8_t> expected = read_fixture(fixture.name);
    ASSERT_FALSE(expected.empty()) << "missing fixture " << fixture.name;
    ImageBuffer default_image;
    EXPECT_TRUE(write_case_into(fixture, default_image) == expected) << fixture.name;
    StingyStorage storage;
    ImageBuffer stingy_image(storage);
    EXPECT_TRUE(write_case_into(fixture, stingy_image) == expected) << fixture.name;
    if (fixture.row_groups.size() != 1) continue;
    std::vector<uint8_t> vector(2 * expected.size(), 0x5A);
    ASSERT_TRUE(write_morsel(fixture.row_groups[0], fixture.options, &vector).ok()) << fixture.name;
    EXPECT_TRUE(vector == expected) << fixture.name;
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
        if (entry.encoding != to_underlying(SectionEncoding::DELTA_BITPACK))
          section_plain(image, entry);
      }
    }
  }
  for (SectionEncoding encoding : {SectionEncoding::PLAIN, SectionEncoding::BITPACK,
                                   SectionEncoding::ZSTD, SectionEncoding::LZ4}) {
    EXPECT_EQ(encodings.count(to_underlying(encoding)), 1u)
        << "no section encoded " << to_underlying(encoding);
  }
}

}  // namespace
}  // namespace korvo::testing
