// korvo::write_file: an image onto disk through a temporary name and a rename,
// so that the target holds its old content or the complete new file.
//
// Every call has a temporary of its own, so that writers of one target never
// touch each other's files: the last rename wins and each target is one whole
// image. Where the system allows it the temporary is created unnamed and gets
// its name only once it is complete and synced, right before the rename, so
// a writer killed at any other moment leaves nothing behind. Every name is
// taken relative to the target's open directory, so the temporary's longer
// path never has to fit PATH_MAX, and names that cannot be made are refused
// before anything is written. The image goes out in pieces, each handed to
// writeback as soon as it is written, so that the disk works while the rest is
// copied and the fsync before the rename has only the tail left to wait for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/error_status.h"
#include "korvo/file_io.h"

namespace korvo {

namespace {

// The bytes of an image, from a vector or any other buffer alike.
struct ImageBytes {
  const uint8_t* start;
  size_t length;
  const uint8_t* data() const { return start; }
  size_t size() const { return length; }
};

constexpr const char kPartialSuffix[] = ".korvo-partial";
constexpr size_t kPartialSuffixBytes = sizeof kPartialSuffix - 1;
// "." and twelve hexadecimal digits after the suffix.
constexpr size_t kUniqueBytes = 13;
// Names already taken are skipped; this many in a row means something other
// than chance is filling the names, and the write gives up.
constexpr int kNameAttempts = 64;
// The image is written this much at a time. Smaller pieces start the disk
// sooner but cost more calls; from 2 to 16 MiB the time of a large write
// hardly changes, and 8 MiB keeps the calls few even for gigabyte images.
constexpr size_t kWritebackPiece = size_t{8} << 20;

// Builds the I/O failure with the errno of the call that failed, even though
// clean-up calls (close, unlink) ran after it and may have changed errno.
Status io_failure(const char* what, const std::string& path, int saved_errno) {
  errno = saved_errno;
  return io_error_status(what, path);
}

// Closes fd without letting the close change errno.
void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Removes a name this call created in `directory`, without letting the
// removal change errno.
void unlink_keeping_errno(int directory, const std::string& name) {
  const int saved = errno;
  ::unlinkat(directory, name.c_str(), 0);
  errno = saved;
}

// Forces fd to stable storage, calling fsync again when a signal interrupts
// it, as write_all does for write: on file systems whose sync waits on the
// network (NFS, FUSE) a signal handler of the caller's would otherwise fail
// a healthy write. Returns fsync's result, errno set on failure.
int fsync_resuming(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// The target split into its directory (as the rename sees it, "." when the
// path has none), the directory prefix to put before a sibling's name (for
// messages), and its last component, the name every call below uses relative
// to the open directory.
struct TargetParts {
  std::string directory;
  std::string prefix;  // "" or the path up to and including its last '/'
  std::string name;    // the last component, maybe empty
};

TargetParts split_target(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", "", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(0, slash + 1),
          path.substr(slash + 1)};
}

// The target's directory, open for the whole write. Creating, linking and
// renaming relative to it takes one short name each time, so any target path
// that open() accepts can be written, although the temporary's full path is
// longer than the target's and may pass PATH_MAX. Read access is asked for so
// that the directory can be synced after the rename; a directory that grants
// only write and search permission is opened as a bare handle, which serves
// every call but the sync.
class OpenDirectory {
 public:
  explicit OpenDirectory(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  }
  ~OpenDirectory() {
    if (fd_ >= 0) close_keeping_errno(fd_);
  }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  int fd() const { return fd_; }

  // The longest file name the directory accepts.
  size_t name_limit() const {
    const long limit = fd_ >= 0 ? ::fpathconf(fd_, _PC_NAME_MAX) : -1;
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
  }

  // Syncs the directory entry of the rename so that it survives a power loss
  // too. This is best effort: the target already holds the new file, so a
  // directory that cannot be synced (opened without read access, or on a file
  // system that refuses it) must not turn the write into a failure.
  void sync() const { fsync_resuming(fd_); }

 private:
  int fd_ = -1;
};

// The temporary's name without its unique part: the target's name followed
// by ".korvo-partial", with the name shortened (at a UTF-8 character
// boundary) where the full temporary name would pass the directory's name
// limit. Empty when even a bare ".korvo-partial" and its unique part do not
// fit that limit.
std::string temporary_stem(const std::string& target_name, size_t limit) {
  if (limit < kPartialSuffixBytes + kUniqueBytes) return std::string();
  std::string name = target_name;
  const size_t room = limit - kPartialSuffixBytes - kUniqueBytes;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name + kPartialSuffix;
}

// Where one write puts its files: the open directory, the target's name in
// it, the temporary's stem in it, and the paths that messages name.
struct WritePlan {
  const OpenDirectory& directory;
  const std::string& target_name;
  const std::string& stem_name;
  const std::string& path;  // the target, as the caller gave it
  const std::string& stem;  // the temporary's path without its unique part
};

// A fresh candidate for the unique part. The process id and a counter keep
// the writers of one system apart; the clock and the mix keep apart writers
// that share a directory across systems or containers. Uniqueness is not
// relied on: the name is taken only by an exclusive create or link.
std::string unique_part() {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^
               counter.fetch_add(1, std::memory_order_relaxed) ^
               (static_cast<uint64_t>(now.tv_sec) << 20) ^ static_cast<uint64_t>(now.tv_nsec);
  // splitmix64's finaliser spreads every input bit over the whole value.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  char text[kUniqueBytes + 1];
  std::snprintf(text, sizeof text, ".%012llx",
                static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFull));
  return text;
}

// Writes all of [data, data + size) to fd, resuming after partial writes and
// interruptions. Returns false with errno set when the file takes no more.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Asks the kernel to start writing [offset, offset + length) of fd to disk,
// without waiting for it. Only a hint: where the call is missing or refused
// (ENOSYS, EINVAL, ESPIPE) nothing is lost, since the fsync that follows
// writes and waits for everything that is still dirty.
void start_writeback(int fd, size_t offset, size_t length) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  const int saved = errno;
  ::sync_file_range(fd, static_cast<int64_t>(offset), static_cast<int64_t>(length),
                    SYNC_FILE_RANGE_WRITE);
  errno = saved;
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

// Writes the image from the start of the new file fd, piece by piece, starting
// the writeback of each piece once it is written. Earlier pieces are not
// waited for: waiting would bound the dirty memory of a slow disk, but it
// stalls the copy on every piece and made large writes about a quarter
// slower, while on a disk that keeps up the pieces are clean soon anyway;
// the kernel's own dirty limits still hold the writer back. The last piece
// is left to the fsync right after. Returns false with errno set when the
// file takes no more.
bool write_image(int fd, ImageBytes image) {
  const size_t size = image.size();
  for (size_t offset = 0; offset < size; offset += kWritebackPiece) {
    const size_t length = std::min(kWritebackPiece, size - offset);
    if (!write_all(fd, image.data() + offset, length)) return false;
    if (offset + length < size) start_writeback(fd, offset, length);
  }
  return true;
}

// Writes the image and forces it to stable storage. The data must be there
// before the rename makes it the target: otherwise a power loss can leave a
// renamed but empty file. On failure fd is closed; messages name `stem`.
Status fill_and_sync(int fd, ImageBytes image, const std::string& stem) {
  if (!write_image(fd, image)) {
    close_keeping_errno(fd);
    return io_failure("short write to", stem, errno);
  }
  if (fsync_resuming(fd) != 0) {
    close_keeping_errno(fd);
    return io_failure("cannot sync", stem, errno);
  }
  return Status();
}

// Moves this call's complete temporary over the target; on failure the
// temporary is removed.
Status rename_into_place(const WritePlan& plan, const std::string& temporary) {
  const int directory = plan.directory.fd();
  if (::renameat(directory, temporary.c_str(), directory, plan.target_name.c_str()) != 0) {
    unlink_keeping_errno(directory, temporary);
    return io_failure("cannot rename into place", plan.path, errno);
  }
  return Status();
}

// Refuses, before any byte is written, a write whose names cannot be made: a
// target path that open() would refuse for its length (the open directory
// would take its last name, but the caller could not open the file by that
// path), a target with no last component, whose open() fails the same way
// (an empty path: ENOENT, a path ending in '/': EISDIR), a target name past
// the directory's name limit, which the rename would refuse only after the
// whole image is on disk, and a temporary name that cannot be formed.
Status check_names(const WritePlan& plan, size_t limit) {
  if (plan.path.size() >= PATH_MAX) return io_failure("cannot create", plan.stem, ENAMETOOLONG);
  if (plan.target_name.empty()) {
    return io_failure("cannot rename into place", plan.path, plan.path.empty() ? ENOENT : EISDIR);
  }
  if (plan.target_name.size() > limit) {
    return io_failure("cannot rename into place", plan.path, ENAMETOOLONG);
  }
  if (plan.stem_name.empty()) return io_failure("cannot create", plan.stem, ENAMETOOLONG);
  return Status();
}

// The temporary under a name of this call's own: created exclusively, so
// that no other file (another writer's temporary, a planted link) is opened,
// followed or truncated. It has its name for the whole write, so a writer
// killed meanwhile leaves it behind; this serves only systems that offer no
// unnamed temporaries. The close comes before the rename here: the temporary
// is named anyway, and a close that fails still leaves the target untouched.
Status write_named(const WritePlan& plan, ImageBytes image) {
  const int directory = plan.directory.fd();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = plan.stem_name + unique_part();
    fd = ::openat(directory, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return io_failure("cannot create", plan.stem, errno);

  Status status = fill_and_sync(fd, image, plan.stem);
  if (!status.ok()) {
    unlink_keeping_errno(directory, temporary);
    return status;
  }
  if (::close(fd) != 0) {
    unlink_keeping_errno(directory, temporary);
    return io_failure("cannot close", plan.stem, errno);
  }
  return rename_into_place(plan, temporary);
}

#ifdef O_TMPFILE

// Whether an unnamed temporary could not be made for lack of support (by the
// kernel or the file system) rather than for a reason a named one shares.
bool unnamed_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file behind fd the name `name` in `directory`. Through
// /proc any user can; AT_EMPTY_PATH serves a privileged one where /proc is
// not mounted.
bool link_unnamed(int fd, int directory, const std::string& name) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return ::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Links the complete unnamed file under a fresh name of this call's own
// (a link never replaces an existing name). Empty on failure, errno set.
std::string name_unnamed(int fd, const WritePlan& plan) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temporary = plan.stem_name + unique_part();
    if (link_unnamed(fd, plan.directory.fd(), temporary)) return temporary;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// The temporary unnamed until it is complete and synced; then it is linked
// under its name and renamed over the target at once, and only then closed,
// so that a writer killed at any moment leaves a named temporary behind only
// between those two calls. Sets *unsupported (and touches nothing) when the
// system offers no unnamed temporaries here or cannot give them a name, so
// that the caller falls back to a named one.
Status write_unnamed(const WritePlan& plan, ImageBytes image, bool* unsupported) {
  *unsupported = false;
  const int fd = ::openat(plan.directory.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *unsupported = unnamed_unsupported(errno);
    return io_failure("cannot create", plan.stem, errno);
  }
  Status status = fill_and_sync(fd, image, plan.stem);
  if (!status.ok()) return status;  // the unnamed file vanishes with its descriptor

  const std::string temporary = name_unnamed(fd, plan);
  if (temporary.empty()) {
    *unsupported = errno == ENOENT;
    close_keeping_errno(fd);
    return io_failure("cannot create", plan.stem, errno);
  }
  status = rename_into_place(plan, temporary);
  // The file's bytes were synced before it got a name, so a close that fails
  // now loses nothing; and with the target already replaced, reporting it
  // would call a write that took place a failure.
  ::close(fd);
  return status;
}

#endif  // O_TMPFILE

Status write_image_file(const std::string& path, ImageBytes image) {
  const size_t nul = path.find('\0');
  if (nul != std::string::npos) {
    return file_error(Malformed, "write_file: the path holds a NUL byte at offset %zu", nul);
  }
  const TargetParts target = split_target(path);
  const OpenDirectory directory(target.directory);
  const int open_error = errno;
  const size_t limit = directory.name_limit();
  const std::string stem_name = temporary_stem(target.name, limit);
  const std::string stem =
      target.prefix + (stem_name.empty() ? target.name + kPartialSuffix : stem_name);
  const WritePlan plan{directory, target.name, stem_name, path, stem};
  if (directory.fd() < 0) return io_failure("cannot create", stem, open_error);
  Status status = check_names(plan, limit);
  if (!status.ok()) return status;

#ifdef O_TMPFILE
  bool unsupported = false;
  status = write_unnamed(plan, image, &unsupported);
  if (unsupported) status = write_named(plan, image);
#else
  status = write_named(plan, image);
#endif
  if (status.ok()) directory.sync();
  return status;
}

}  // namespace

Status write_file(const std::string& path, const std::vector<uint8_t>& image) {
  return write_image_file(path, ImageBytes{image.data(), image.size()});
}

Status write_file(const std::string& path, const uint8_t* data, size_t size) {
  return write_image_file(path, ImageBytes{data, size});
}

}  // namespace korvo
