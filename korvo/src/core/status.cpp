#include "korvo/status.h"

#include "core/error_status.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvo {

namespace {

constexpr size_t kLargestBuffer = static_cast<size_t>(MessageBuffer::Reader);
// The file input and output report in the writer's buffer.
constexpr MessageBuffer kFileMessageBuffer = MessageBuffer::Writer;

Status vformat_status(size_t buffer_size, int32_t code, const char* format, va_list args) {
  char buffer[kLargestBuffer];
  if (buffer_size > sizeof buffer) buffer_size = sizeof buffer;
  int written = std::vsnprintf(buffer, buffer_size, format, args);
  if (written < 0) buffer[0] = '\0';
  // The text ends at its first NUL: a "%s" of a string holding NUL stops there.
  return Status(code, std::string(buffer, std::strlen(buffer)));
}

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The path as an I/O message names it: whole when the message fits the
// writer's buffer, else with its middle replaced by "..." (cut at UTF-8
// character boundaries), so that the system's reason, which says what went
// wrong, is never the part that is cut. A path may be up to 4095 bytes.
std::string path_within_message(const char* what, const std::string& path, const char* reason) {
  constexpr size_t kLongest = static_cast<size_t>(kFileMessageBuffer) - 1;
  constexpr size_t kQuotesAndColon = 5;  // " '" and "': "
  constexpr char kElided[] = "...";
  const size_t fixed = std::strlen(what) + std::strlen(reason) + kQuotesAndColon;
  if (fixed + path.size() <= kLongest) return path;
  const size_t room =
      fixed + sizeof kElided - 1 < kLongest ? kLongest - fixed - (sizeof kElided - 1) : 0;
  size_t head = room / 2;
  while (head > 0 && continues_character(path[head])) --head;
  size_t tail_start = path.size() - (room - room / 2);
  while (tail_start < path.size() && continues_character(path[tail_start])) ++tail_start;
  return path.substr(0, head) + kElided + path.substr(tail_start);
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

Status reader_error(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = vformat_status(static_cast<size_t>(MessageBuffer::Reader), code, format, args);
  va_end(args);
  return status;
}

Status writer_error(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = vformat_status(static_cast<size_t>(MessageBuffer::Writer), code, format, args);
  va_end(args);
  return status;
}

Status file_error(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = vformat_status(static_cast<size_t>(kFileMessageBuffer), code, format, args);
  va_end(args);
  return status;
}

Status io_error_status(const char* what, const std::string& path) {
  const int error_number = errno;  // before anything below can change it
  char text[256];
  const char* reason = strerror_r(error_number, text, sizeof text);
  const std::string named = path_within_message(what, path, reason);
  return file_error(Malformed, "%s '%s': %s", what, named.c_str(), reason);
}

}  // namespace korvo
