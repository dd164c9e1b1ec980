// Inputs that once made a reader entry point crash, kept as regression cases:
// every file in data/fuzz_regressions/ must come back from every entry point
// with the status recorded for it below. A file without a row here fails, so
// that a new regression input is added together with what it must return.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "korvo/probe.h"
#include "korvo/reader.h"

namespace {

const std::string& regression_dir() {
  static const std::string dir = std::string(KORVO_TEST_DATA_DIR) + "/fuzz_regressions";
  return dir;
}

// The names of the folder's files; false when the folder cannot be opened.
bool regression_files(std::vector<std::string>* names) {
  DIR* handle = opendir(regression_dir().c_str());
  if (handle == nullptr) return false;
  while (dirent* entry = readdir(handle)) {
    if (entry->d_name[0] != '.') names->push_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names->begin(), names->end());
  return true;
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The status code of each entry point; row group 1 is past the end of every
// file here.
struct Expected {
  const char* file;
  int32_t probe_version;
  int32_t footer_extent;
  int32_t read_metadata;
  int32_t row_group_metadata_0;
  int32_t morsel_0;
  int32_t row_group_metadata_1;
  int32_t morsel_1;
};

const Expected kExpected[] = {
    // The column's length is refused only when its rows are read.
    {"column-of-four-billion-rows-in-a-row-group-of-one", korvo::Ok, korvo::Ok, korvo::Ok,
     korvo::Ok, korvo::Malformed, korvo::Malformed, korvo::Malformed},
    // Only the bloom filter is damaged, and only the metadata looks at it: an
    // index section stored compressed is refused before anything is decoded.
    {"zstd-bloom-recording-half-a-gigabyte-over-one-byte", korvo::Ok, korvo::Ok, korvo::Ok,
     korvo::UnsupportedEncoding, korvo::Ok, korvo::Malformed, korvo::Malformed},
};

TEST(FuzzRegressions, EveryFileHasItsExpectedStatuses) {
  std::vector<std::string> names;
  ASSERT_TRUE(regression_files(&names)) << "cannot open " << regression_dir();
  ASSERT_FALSE(names.empty()) << regression_dir() << " holds no file";
  for (const Expected& e : kExpected) {
    EXPECT_NE(std::find(names.begin(), names.end(), e.file), names.end())
        << e.file << " is missing";
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Expected* e = std::find_if(std::begin(kExpected), std::end(kExpected),
                                     [&](const Expected& x) { return name == x.file; });
    ASSERT_NE(e, std::end(kExpected)) << "no expected statuses recorded for this file";
    const std::vector<uint8_t> f = slurp(regression_dir() + "/" + name);
    ASSERT_FALSE(f.empty());
    uint16_t version = 0;
    EXPECT_EQ(korvo::probe_version(f.data(), f.size(), &version).code, e->probe_version);
    uint64_t offset = 0, nbytes = 0;
    EXPECT_EQ(korvo::footer_extent(f.data(), f.size(), f.size(), &offset, &nbytes).code,
              e->footer_extent);
    korvo::FileMetadata metadata;
    EXPECT_EQ(korvo::read_metadata(f.data(), f.size(), &metadata).code, e->read_metadata);
    const int32_t row_group_metadata[2] = {e->row_group_metadata_0, e->row_group_metadata_1};
    const int32_t morsel[2] = {e->morsel_0, e->morsel_1};
    for (uint32_t g = 0; g < 2; ++g) {
      SCOPED_TRACE(g);
      korvo::RowGroupMetadata rg;
      const korvo::Status rg_status = korvo::read_row_group_metadata(f.data(), f.size(), g, &rg);
      EXPECT_EQ(rg_status.code, row_group_metadata[g]) << rg_status.message;
      CxxMorsel out;
      const korvo::Status status =
          korvo::read_morsel(f.data(), f.size(), g, korvo::ReadOptions{}, &out);
      EXPECT_EQ(status.code, morsel[g]) << status.message;
    }
  }
}

}  // namespace
