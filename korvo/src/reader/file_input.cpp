// korvo::read_file: a whole file into a byte vector, refusing files too short
// to be a korvo file. The content is validated by the reader entry points.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/error_status.h"
#include "korvo/file_io.h"
#include "korvo/format.h"

namespace korvo {

namespace {

Status io_failure(const char* what, const std::string& path, int saved_errno) {
  errno = saved_errno;
  return io_error_status(what, path);
}

Status too_short(const std::string& path, long size) {
  char text[256];
  std::snprintf(text, sizeof text, "'%s' is %ld bytes; the smallest well-formed .korvo file is %zu",
                path.c_str(), size, kSmallestFileBytes);
  return Status(Truncated, text);
}

}  // namespace

Status read_file(const std::string& path, std::vector<uint8_t>* out) {
  if (out == nullptr) return Status(Malformed, "read_file: out is null");
  const size_t nul = path.find('\0');
  if (nul != std::string::npos) {
    return file_error(Malformed, "read_file: the path holds a NUL byte at offset %zu", nul);
  }
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return io_failure("cannot open", path, errno);
  // A directory opens, seeks and "sizes" to 2^63 - 1 on Linux; refuse it here
  // instead of trying to allocate that.
  struct stat info;
  if (::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return io_failure("cannot open", path, EISDIR);
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    const int saved = errno;
    std::fclose(file);
    return io_failure("cannot seek", path, saved);
  }
  const long size = std::ftell(file);
  if (size < 0) {
    const int saved = errno;
    std::fclose(file);
    return io_failure("cannot size", path, saved);
  }
  std::rewind(file);
  if (static_cast<unsigned long>(size) < kSmallestFileBytes) {
    std::fclose(file);
    return too_short(path, size);
  }
  out->resize(static_cast<size_t>(size));
  const size_t read = std::fread(out->data(), 1, out->size(), file);
  const int saved = errno;
  std::fclose(file);
  if (read != out->size()) {
    out->clear();
    return io_failure("short read from", path, saved);
  }
  return Status();
}

}  // namespace korvo
