// Images onto disk and back: atomic replacement, no temporary left behind,
// and the I/O messages.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "korvo/file_io.h"
#include "support/child_processes.h"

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

  // Writes `image` with a file size limit of 20 bytes, under which any write
  // of a longer image fails with EFBIG, whoever runs the test; the limit is
  // lifted again right after the call.
  static Status write_under_size_limit(const std::string& path, const std::vector<uint8_t>& image) {
    rlimit saved_limit;
    EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved_limit));
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit;
    small.rlim_cur = 20;
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const Status status = write_file(path, image);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved_limit));
    std::signal(SIGXFSZ, saved_handler);
    return status;
  }

  // Makes directories below `dir` whose path is exactly `length` bytes long
  // (components of at most 250 bytes) and returns that path.
  std::string nested_directory(size_t length) const {
    std::string path = dir;
    char letter = 'a';
    while (path.size() < length) {
      const size_t remaining = length - path.size();
      size_t component = std::min<size_t>(250, remaining - 1);
      if (remaining - 1 - component == 1) --component;  // "/" and one byte stay for the next
      path += "/" + std::string(component, letter++);
      EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path.size() << ": " << os_text(errno);
    }
    return path;
  }
  static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
  }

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

// Large images go to disk in pieces; each size puts a boundary at the end,
// just before it or inside a later piece. Every byte depends on its offset
// (no short period), so a piece written at the wrong place shows.
TEST_F(FileIo, LargeImagesAreWrittenWholeAcrossPieces) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (const size_t size : {8 * kMiB, 8 * kMiB + 1, 16 * kMiB + 4097}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const std::string path = dir + "/large.korvo";
    ASSERT_TRUE(write_file(path, image).ok());
    EXPECT_TRUE(contents(path) == image);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"large.korvo"});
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
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "cannot create '" + path + ".korvo-partial': " + os_text(ENOENT));
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileIo, DirectoryAsTargetFailsToRenameAndRemovesTheTemporary) {
  const std::string path = dir + "/taken";
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  const Status status = write_file(path, pattern_bytes(10, 0));
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "cannot rename into place '" + path + "': " + os_text(EISDIR));
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(FileIo, FailedWriteLeavesTheOldTargetUntouched) {
  const std::string path = dir + "/keep";
  ASSERT_TRUE(write_file(path, pattern_bytes(100, 3)).ok());
  // A file size limit below the image makes the write itself fail.
  const Status status = write_under_size_limit(path, pattern_bytes(50, 4));
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "short write to '" + path + ".korvo-partial': " + os_text(EFBIG));
  EXPECT_EQ(contents(path), pattern_bytes(100, 3));
  EXPECT_EQ(entries(), std::vector<std::string>{"keep"});
}

// Makes openat refuse O_TMPFILE in this process from now on, with the
// EOPNOTSUPP of a file system that has no unnamed temporaries, so that
// write_file falls back to a named one. False when the system takes no such
// filter.
bool refuse_unnamed_temporaries() {
#if defined(__x86_64__) && defined(O_TMPFILE)
  const uint32_t tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      // The flags' low 32 bits hold every open flag.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// Where unnamed temporaries are not to be had, the temporary has a name
// while it is filled: a fill that fails removes it again.
TEST_F(FileIo, FailedWriteThroughANamedTemporaryLeavesNoTemporary) {
  const std::string path = dir + "/keep";
  ASSERT_TRUE(write_file(path, pattern_bytes(100, 3)).ok());
  const std::string expected = "short write to '" + path + ".korvo-partial': " + os_text(EFBIG);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuse_unnamed_temporaries()) _exit(2);
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (unnamed >= 0 || errno != EOPNOTSUPP) _exit(3);
    const Status status = write_under_size_limit(path, pattern_bytes(50, 4));
    if (status.message != expected) std::fprintf(stderr, "%s\n", status.message.c_str());
    _exit(status.code == Malformed && status.message == expected ? 0 : 1);
  }
  const int exit_code = testing::bounded_exit_code(child, 20);
  if (exit_code == 2) GTEST_SKIP() << "the system takes no seccomp filter";
  ASSERT_NE(exit_code, 3) << "openat still makes unnamed temporaries";
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(contents(path), pattern_bytes(100, 3));
  EXPECT_EQ(entries(), std::vector<std::string>{"keep"});
}

TEST_F(FileIo, NamesBesideTheTargetAreNeitherFollowedNorRemoved) {
  // Whatever stands under the plain "<target>.korvo-partial" name (a symlink
  // planted towards another file, a directory, a temporary some other writer
  // is still filling) belongs to someone else: each write uses a name of its
  // own and leaves these alone.
  const std::string victim = dir + "/victim";
  ASSERT_TRUE(write_file(victim, pattern_bytes(120, 5)).ok());
  const std::string linked = dir + "/out";
  ASSERT_EQ(0, symlink(victim.c_str(), (linked + ".korvo-partial").c_str()));
  const std::string blocked = dir + "/keep";
  ASSERT_EQ(0, mkdir((blocked + ".korvo-partial").c_str(), 0700));
  const std::string stale = dir + "/stale";
  ASSERT_TRUE(write_file(stale + ".korvo-partial", pattern_bytes(999, 7)).ok());

  ASSERT_TRUE(write_file(linked, pattern_bytes(40, 6)).ok());
  ASSERT_TRUE(write_file(blocked, pattern_bytes(50, 4)).ok());
  ASSERT_TRUE(write_file(stale, pattern_bytes(33, 8)).ok());
  EXPECT_EQ(contents(victim), pattern_bytes(120, 5));
  EXPECT_EQ(contents(linked), pattern_bytes(40, 6));
  EXPECT_EQ(contents(blocked), pattern_bytes(50, 4));
  EXPECT_EQ(contents(stale), pattern_bytes(33, 8));
  EXPECT_EQ(contents(stale + ".korvo-partial"), pattern_bytes(999, 7));
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"keep", "keep.korvo-partial", "out", "out.korvo-partial",
                                      "stale", "stale.korvo-partial", "victim"}));
}

TEST_F(FileIo, TwoProcessesWritingOneTargetEachLeaveAWholeImage) {
  const std::string path = dir + "/shared.korvo";
  const std::vector<uint8_t> images[2] = {pattern_bytes(3 << 20, 1), pattern_bytes(2 << 20, 2)};
  for (int round = 0; round < 20; ++round) {
    // Both writers wait on one pipe, so that closing it starts them together.
    int start[2];
    ASSERT_EQ(0, pipe(start));
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = fork();
      ASSERT_GE(writers[w], 0);
      if (writers[w] == 0) {
        close(start[1]);
        char byte;
        (void)!read(start[0], &byte, 1);
        const Status status = write_file(path, images[w]);
        if (!status.ok()) std::fprintf(stderr, "writer %d: %s\n", w, status.message.c_str());
        _exit(status.ok() ? 0 : 1);
      }
    }
    close(start[0]);
    close(start[1]);
    for (int w = 0; w < 2; ++w) {
      int wait_status = 0;
      ASSERT_EQ(writers[w], waitpid(writers[w], &wait_status, 0));
      EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
          << "round " << round << " writer " << w;
    }
    const std::vector<uint8_t> target = contents(path);
    EXPECT_TRUE(target == images[0] || target == images[1])
        << "round " << round << ": " << target.size() << " bytes";
    EXPECT_EQ(entries(), std::vector<std::string>{"shared.korvo"}) << "round " << round;
  }
}

TEST_F(FileIo, TargetNamesUpToTheNameLimitAreWritten) {
  // The temporary's name is longer than the target's; near the limit of 255
  // bytes it keeps a shortened part of the target's name instead.
  for (size_t length : {200u, 228u, 229u, 230u, 241u, 242u, 250u, 254u, 255u}) {
    std::string name(length, 'n');
    name.replace(length - 3, 2, "\xc3\xa9");  // a two-byte character near the end
    const std::string path = dir + "/" + name;
    const Status status = write_file(path, pattern_bytes(64, 9));
    ASSERT_TRUE(status.ok()) << length << ": " << status.message;
    EXPECT_EQ(contents(path), pattern_bytes(64, 9)) << length;
    EXPECT_EQ(entries(), std::vector<std::string>{name}) << length;
    ASSERT_EQ(0, unlink(path.c_str()));
  }
}

TEST_F(FileIo, TargetPathsAsLongAsOpenAcceptsAreWritten) {
  // The temporary's path is longer than the target's and may pass PATH_MAX;
  // only the target's path has to be one that open() takes (up to 4095 bytes).
  struct Case {
    size_t path_bytes;
    size_t name_bytes;
  };
  for (const Case c : {Case{4069, 100}, Case{4082, 100}, Case{4095, 100}, Case{4095, 255}}) {
    SCOPED_TRACE(c.path_bytes);
    const std::string folder = nested_directory(c.path_bytes - 1 - c.name_bytes);
    const std::string path = folder + "/" + std::string(c.name_bytes, 'n');
    ASSERT_EQ(path.size(), c.path_bytes);
    const Status status = write_file(path, pattern_bytes(120, 3));
    ASSERT_TRUE(status.ok()) << status.message;
    std::vector<uint8_t> back;
    ASSERT_TRUE(read_file(path, &back).ok());
    EXPECT_EQ(back, pattern_bytes(120, 3));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{std::string(c.name_bytes, 'n')});
    const std::string top = folder.substr(0, folder.find('/', dir.size() + 1));
    ASSERT_EQ(0, std::system(("rm -rf '" + top + "'").c_str()));
  }
}

TEST_F(FileIo, NamesThatCannotBeWrittenFailBeforeAnyByteIsWritten) {
  // Under the size limit any byte written past the first 20 would fail the
  // write as "short write to", so each message below shows that the write
  // stopped before the image. Each keeps the system's reason, also where the
  // path named is too long for the whole message.
  std::string far_directory = dir;
  while (far_directory.size() < 4200) far_directory += "/far";
  const std::string too_long_name = dir + "/" + std::string(256, 'x');
  const std::string folder = dir + "/folder";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  // A directory that opens, holding a name that would make the path longer
  // than open() takes.
  const std::string deep = nested_directory(3900) + "/" + std::string(200, 'd');
  struct Case {
    std::string path;
    std::string what;
    std::string named;  // the path the message names
    int error;
  };
  const Case cases[] = {
      // The directory cannot be opened: its path passes PATH_MAX.
      {far_directory + "/out", "cannot create", far_directory + "/out.korvo-partial", ENAMETOOLONG},
      // The target's path passes PATH_MAX, though its directory's does not.
      {deep, "cannot create", deep + ".korvo-partial", ENAMETOOLONG},
      // The name passes the directory's name limit, which the rename would
      // find only after the whole write.
      {too_long_name, "cannot rename into place", too_long_name, ENAMETOOLONG},
      // A path ending in '/' names no file to put there.
      {folder + "/", "cannot rename into place", folder + "/", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " " + std::to_string(c.path.size()));
    const Status status = write_under_size_limit(c.path, pattern_bytes(50, 4));
    EXPECT_EQ(status.code, Malformed);
    const std::string whole = c.what + " '" + c.named + "': " + os_text(c.error);
    if (whole.size() <= 511) {
      EXPECT_EQ(status.message, whole);
    } else {
      const std::string end = c.named.substr(c.named.size() - 100) + "': " + os_text(c.error);
      EXPECT_LE(status.message.size(), 511u);
      EXPECT_EQ(status.message.rfind(c.what + " '" + c.named.substr(0, 100), 0), 0u)
          << status.message;
      ASSERT_GE(status.message.size(), end.size());
      EXPECT_EQ(status.message.substr(status.message.size() - end.size()), end) << status.message;
    }
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{std::string(250, 'a'), "folder"}));
  EXPECT_TRUE(names_in(folder).empty());
  EXPECT_TRUE(names_in(deep.substr(0, deep.rfind('/'))).empty());
}

TEST_F(FileIo, AnUnreadableDirectoryDoesNotFailAWriteThatReplacedTheTarget) {
  // A directory with write and search permission but no read permission takes
  // the new file but cannot be opened to sync the rename. By then the target
  // holds the new file, so the write must not report a failure. Root reads any
  // directory, so a run as root drops to an unprivileged user in a child.
  const std::string folder = dir + "/drop-box";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string path = folder + "/out";
  ASSERT_TRUE(write_file(path, pattern_bytes(80, 1)).ok());
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(0, chmod(dir.c_str(), 0711));
    ASSERT_EQ(0, chown(folder.c_str(), nobody, nobody));
    ASSERT_EQ(0, chown(path.c_str(), nobody, nobody));
  }
  ASSERT_EQ(0, chmod(folder.c_str(), 0300));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
    if (open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0) _exit(3);
    const Status status = write_file(path, pattern_bytes(60, 2));
    if (!status.ok()) std::fprintf(stderr, "%s\n", status.message.c_str());
    _exit(status.ok() ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(child, waitpid(child, &wait_status, 0));
  ASSERT_EQ(0, chmod(folder.c_str(), 0700));
  ASSERT_TRUE(WIFEXITED(wait_status));
  if (WEXITSTATUS(wait_status) == 2) GTEST_SKIP() << "cannot drop to an unprivileged user";
  if (WEXITSTATUS(wait_status) == 3) GTEST_SKIP() << "the directory stays readable";
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  EXPECT_EQ(contents(path), pattern_bytes(60, 2));
}

TEST_F(FileIo, PathsWithANulByteAreRefusedBeforeTouchingTheDisk) {
  const std::string path = dir + "/a" + std::string(1, '\0') + "b";
  Status status = write_file(path, pattern_bytes(10, 0));
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "write_file: the path holds a NUL byte at offset " + std::to_string(dir.size() + 2));
  EXPECT_TRUE(entries().empty());
  std::vector<uint8_t> out = {1};
  status = read_file(path, &out);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message,
            "read_file: the path holds a NUL byte at offset " + std::to_string(dir.size() + 2));
  EXPECT_EQ(out, std::vector<uint8_t>{1});
}

TEST_F(FileIo, ReadRefusesFilesShorterThanTheSmallestKorvoFile) {
  const std::string path = dir + "/short";
  ASSERT_TRUE(write_file(path, pattern_bytes(95, 0)).ok());
  std::vector<uint8_t> out = {9, 9};
  const Status status = read_file(path, &out);
  EXPECT_EQ(status.code, Truncated);
  EXPECT_EQ(status.message,
            "'" + path + "' is 95 bytes; the smallest well-formed .korvo file is 96");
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
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "cannot open '" + missing + "': " + os_text(ENOENT));
  // A directory opens on Linux and claims a size of 2^63 - 1; it is refused
  // instead of being allocated.
  status = read_file(dir, &out);
  EXPECT_EQ(status.code, Malformed);
  EXPECT_EQ(status.message, "cannot open '" + dir + "': " + os_text(EISDIR));
}

}  // namespace
}  // namespace korvo
