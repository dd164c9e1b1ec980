#include "korvo/status.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvo {

namespace {

constexpr size_t kLargestBuffer = static_cast<size_t>(MessageBuffer::Reader);

Status vformat_status(size_t buffer_size, int32_t code, const char* format, va_list args) {
  char buffer[kLargestBuffer];
  if (buffer_size > sizeof buffer) buffer_size = sizeof buffer;
  int written = std::vsnprintf(buffer, buffer_size, format, args);
  if (written < 0) buffer[0] = '\0';
  // The text ends at its first NUL: a "%s" of a string holding NUL stops there.
  return Status(code, std::string(buffer, std::strlen(buffer)));
}

}  // namespace

const char* status_code_name(int32_t code) {
  static const char* const kNames[] = {
      "Ok",
      "NotKorvo",
      "Truncated",
      "UnsupportedVersion",
      "WrongEndianness",
      "UnknownChecksum",
      "ChecksumMismatch",
      "Malformed",
      "UnsupportedSection",
      "UnsupportedEncoding",
      "UnsupportedType",
      "OutOfMemory",
  };
  if (code < 1 || code > OutOfMemory) return nullptr;
  return kNames[code];
}

Status format_status(MessageBuffer buffer, int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = vformat_status(static_cast<size_t>(buffer), code, format, args);
  va_end(args);
  return status;
}

Status io_error_status(const char* what, const std::string& path) {
  const int error_number = errno;  // before anything below can change it
  char text[256];
  const char* reason = strerror_r(error_number, text, sizeof text);
  return format_status(MessageBuffer::Writer, Malformed, "%s '%s': %s", what, path.c_str(), reason);
}

}  // namespace korvo
