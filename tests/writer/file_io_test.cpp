// Images onto disk and back: atomic replacement, no temporary left behind,
// and the I/O messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "korvo/file_io.h"

namespace korvo {
namespace {

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvo-file-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str())); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint8_t> contents(const std::string& path) const {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
  }
  static std::string os_text(int error) { return std::strerror(error); }

  std::string dir;
};

std::vector<uint8_t> pattern_bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31);
  return bytes;
}

TEST_F(FileIo, WritesThroughATemporaryAndReplacesTheTarget) {
  const std::string path = dir + "/out.korvo";
  ASSERT_TRUE(write_file(path, pattern_bytes(300, 1)).ok());
  EXPECT_EQ(contents(path), pattern_bytes(300, 1));
  ASSERT_TRUE(write_file(path, pattern_bytes(150, 2)).ok());
  EXPECT_EQ(contents(path), pattern_bytes(150, 2));
  EXPECT_EQ(entries(), std::vector<std::string>{"out.korvo"});
}

TEST_F(FileIo, EmptyImageMakesAnEmptyFile) {
  const std::string path = dir + "/empty";
  ASSERT_TRUE(write_file(path, {}).ok());
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileIo, MissingDirectoryFailsToCreateTheTemporary) {
  const std::string path = dir + "/missing/out.korvo";
  const Status status = write_file(path, pattern_bytes(10, 0));
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "cannot create '" + path + ".korvo-partial': " + os_text(ENOENT));
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileIo, DirectoryAsTargetFailsToRenameAndRemovesTheTemporary) {
  const std::string path = dir + "/taken";
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  const Status status = write_file(path, pattern_bytes(10, 0));
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "cannot rename into place '" + path + "': " + os_text(EISDIR));
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(FileIo, FailedWriteLeavesTheOldTargetUntouched) {
  const std::string path = dir + "/keep";
  ASSERT_TRUE(write_file(path, pattern_bytes(100, 3)).ok());
  // A directory under the temporary's name cannot be replaced by a file.
  ASSERT_EQ(0, mkdir((path + ".korvo-partial").c_str(), 0700));
  const Status status = write_file(path, pattern_bytes(50, 4));
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "cannot create '" + path + ".korvo-partial': " + os_text(EEXIST));
  EXPECT_EQ(contents(path), pattern_bytes(100, 3));
}

TEST_F(FileIo, PlantedSymlinkAtTheTemporaryIsNotFollowed) {
  const std::string victim = dir + "/victim";
  ASSERT_TRUE(write_file(victim, pattern_bytes(120, 5)).ok());
  const std::string path = dir + "/out";
  ASSERT_EQ(0, symlink(victim.c_str(), (path + ".korvo-partial").c_str()));
  ASSERT_TRUE(write_file(path, pattern_bytes(40, 6)).ok());
  EXPECT_EQ(contents(victim), pattern_bytes(120, 5));
  EXPECT_EQ(contents(path), pattern_bytes(40, 6));
  EXPECT_EQ(entries(), (std::vector<std::string>{"out", "victim"}));
}

TEST_F(FileIo, StaleTemporaryIsReplaced) {
  const std::string path = dir + "/out";
  ASSERT_TRUE(write_file(path + ".korvo-partial", pattern_bytes(999, 7)).ok());
  ASSERT_TRUE(write_file(path, pattern_bytes(33, 8)).ok());
  EXPECT_EQ(contents(path), pattern_bytes(33, 8));
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(FileIo, PathsWithANulByteAreRefusedBeforeTouchingTheDisk) {
  const std::string path = dir + "/a" + std::string(1, '\0') + "b";
  Status status = write_file(path, pattern_bytes(10, 0));
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "write_file: the path holds a NUL byte at offset " + std::to_string(dir.size() + 2));
  EXPECT_TRUE(entries().empty());
  std::vector<uint8_t> out = {1};
  status = read_file(path, &out);
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "read_file: the path holds a NUL byte at offset " + std::to_string(dir.size() + 2));
  EXPECT_EQ(out, std::vector<uint8_t>{1});
}

TEST_F(FileIo, ReadRefusesFilesShorterThanTheSmallestKorvoFile) {
  const std::string path = dir + "/short";
  ASSERT_TRUE(write_file(path, pattern_bytes(95, 0)).ok());
  std::vector<uint8_t> out = {9, 9};
  const Status status = read_file(path, &out);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(status.message, "'" + path + "' is 95 bytes; the smallest well-formed .korvo file is 96");
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 9}));
  ASSERT_TRUE(write_file(path, pattern_bytes(96, 1)).ok());
  ASSERT_TRUE(read_file(path, &out).ok());
  EXPECT_EQ(out, pattern_bytes(96, 1));
}

TEST_F(FileIo, ReadReplacesTheVector) {
  const std::string path = dir + "/file";
  ASSERT_TRUE(write_file(path, pattern_bytes(200, 2)).ok());
  std::vector<uint8_t> out(1000, 0x55);
  ASSERT_TRUE(read_file(path, &out).ok());
  EXPECT_EQ(out, pattern_bytes(200, 2));
}

TEST_F(FileIo, ReadFailures) {
  std::vector<uint8_t> out;
  EXPECT_EQ(read_file(dir + "/x", nullptr).message, "read_file: out is null");
  const std::string missing = dir + "/missing";
  Status status = read_file(missing, &out);
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "cannot open '" + missing + "': " + os_text(ENOENT));
  // A directory opens on Linux and claims a size of 2^63 - 1; it is refused
  // instead of being allocated.
  status = read_file(dir, &out);
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "cannot open '" + dir + "': " + os_text(EISDIR));
}

}  // namespace
}  // namespace korvo
