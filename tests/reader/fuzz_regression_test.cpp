// Inputs that once made a reader entry point crash, kept as regression cases:
// every file in data/fuzz_regressions/ must come back from every entry point
// with a status, whatever it is.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "korvo/probe.h"
#include "korvo/reader.h"

namespace {

std::vector<std::string> regression_files() {
  std::vector<std::string> files;
  const std::string dir = std::string(KORVO_TEST_DATA_DIR) + "/fuzz_regressions";
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return files;
  while (dirent* entry = readdir(handle)) {
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  closedir(handle);
  return files;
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

TEST(FuzzRegressions, EveryEntryPointReturnsAStatus) {
  for (const std::string& path : regression_files()) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> f = slurp(path);
    uint16_t version = 0;
    korvo::probe_version(f.data(), f.size(), &version);
    uint64_t offset = 0, nbytes = 0;
    korvo::footer_extent(f.data(), f.size(), f.size(), &offset, &nbytes);
    korvo::FileMetadata metadata;
    korvo::read_metadata(f.data(), f.size(), &metadata);
    for (uint32_t g = 0; g < 2; ++g) {
      korvo::RowGroupMetadata rg;
      korvo::read_row_group_metadata(f.data(), f.size(), g, &rg);
      CxxMorsel morsel;
      korvo::read_morsel(f.data(), f.size(), g, korvo::ReadOptions{}, &morsel);
    }
  }
}

}  // namespace
