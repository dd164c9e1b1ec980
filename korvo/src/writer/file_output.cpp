// korvo::write_file: an image onto disk through a temporary name and a rename,
// so that the target holds its old content or the complete new file.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "korvo/file_io.h"

namespace korvo {

namespace {

constexpr const char kPartialSuffix[] = ".korvo-partial";

// Builds the I/O failure with the errno of the call that failed, even though
// clean-up calls (close, unlink) ran after it and may have changed errno.
Status io_failure(const char* what, const std::string& path, int saved_errno) {
  errno = saved_errno;
  return io_error_status(what, path);
}

// The directory that holds `path`, for syncing the rename.
std::string parent_directory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// Syncs the directory entry of a rename; some file systems refuse fsync on a
// directory (EINVAL), which means there is nothing to sync there.
bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result = ::fsync(fd);
  if (result != 0 && errno == EINVAL) result = 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result == 0;
}

}  // namespace

Status write_file(const std::string& path, const std::vector<uint8_t>& image) {
  const size_t nul = path.find('\0');
  if (nul != std::string::npos) {
    return format_status(MessageBuffer::Writer, Malformed,
        "write_file: the path holds a NUL byte at offset %zu", nul);
  }
  const std::string temporary = path + kPartialSuffix;

  // A stale temporary, or a name planted there (a symlink pointing elsewhere),
  // is removed rather than followed; the exclusive create then refuses
  // anything that reappears under the name in between.
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return io_failure("cannot create", temporary, errno);

  if (!write_all(fd, image.data(), image.size())) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return io_failure("short write to", temporary, saved);
  }
  // The data must be on stable storage before the rename makes it the target:
  // otherwise a power loss can leave a renamed but empty file.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return io_failure("cannot sync", temporary, saved);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return io_failure("cannot close", temporary, saved);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return io_failure("cannot rename into place", path, saved);
  }
  // The rename itself lives in the directory; sync it so that it survives too.
  if (!sync_directory(parent_directory(path))) {
    return io_failure("cannot sync the directory of", path, errno);
  }
  return Status();
}

}  // namespace korvo
