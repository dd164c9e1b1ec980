// Writes whose fsync a signal interrupts. A local disk never interrupts one,
// so this binary's own fsync stands in for the C library's: the linker binds
// the library's calls to it, it passes every call through to the system, and
// a test can make the next calls on a regular file or on a directory fail
// with EINTR first, as a signal does on NFS or FUSE.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvo/file_io.h"

namespace {

// What the stand-in does, and the syncs that reached the disk.
struct SyncSeam {
  mode_t interrupted_kind = 0;  // S_IFREG or S_IFDIR; 0 interrupts nothing
  int interruptions = 0;        // calls on that kind still to fail with EINTR
  int synced_files = 0;
  int synced_directories = 0;
};

SyncSeam seam;

mode_t kind_of(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  const mode_t kind = kind_of(fd);
  if (kind == seam.interrupted_kind && seam.interruptions > 0) {
    --seam.interruptions;
    errno = EINTR;
    return -1;
  }
  const int result = static_cast<int>(::syscall(SYS_fsync, fd));
  if (result == 0 && kind == S_IFREG) ++seam.synced_files;
  if (result == 0 && kind == S_IFDIR) ++seam.synced_directories;
  return result;
}

namespace korvo {
namespace {

class InterruptedSync : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvo-interrupted-sync-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    seam = SyncSeam();
  }
  void TearDown() override {
    seam = SyncSeam();
    ASSERT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
  }

  std::string dir;
};

std::vector<uint8_t> read_whole(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// Each interrupted sync is called again until it completes: the write
// succeeds, and both the file and the directory of the rename were synced.
TEST_F(InterruptedSync, AnInterruptedSyncIsResumed) {
  struct Case {
    const char* what;
    mode_t kind;
    int interruptions;
  };
  const Case cases[] = {
      {"the file's sync, once", S_IFREG, 1},
      {"the file's sync, three times", S_IFREG, 3},
      {"the directory's sync, once", S_IFDIR, 1},
  };
  const std::vector<uint8_t> image(300, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seam = SyncSeam{c.kind, c.interruptions, 0, 0};
    const std::string path = dir + "/out.korvo";
    const Status status = write_file(path, image);
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(read_whole(path), image);
    EXPECT_EQ(seam.interruptions, 0);
    EXPECT_EQ(seam.synced_files, 1);
    EXPECT_EQ(seam.synced_directories, 1);
  }
}

}  // namespace
}  // namespace korvo
