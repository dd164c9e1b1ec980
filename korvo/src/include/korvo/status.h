// The outcome of every library operation that reads, validates or writes file
// data: a numeric code and, on failure, a message naming what disagreed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace korvo {

enum StatusCode : int32_t {
  Ok = 0,
  NotKorvo = 1,
  Truncated = 2,
  UnsupportedVersion = 3,
  WrongEndianness = 4,
  UnknownChecksum = 5,
  ChecksumMismatch = 6,
  Malformed = 7,
  UnsupportedSection = 8,
  UnsupportedEncoding = 9,
  UnsupportedType = 10,
  OutOfMemory = 11,
};

// Name of a code as the Python binding shows it ("Truncated"), or nullptr for
// a value outside 1..11.
const char* status_code_name(int32_t code);

struct [[nodiscard]] Status {
  int32_t code = Ok;
  std::string message;

  Status() = default;
  Status(int32_t c, std::string m) : code(c), message(std::move(m)) {}

  bool ok() const { return code == Ok; }
  explicit operator bool() const { return ok(); }
};

// Messages are formatted on the stack into a buffer of one of two sizes and
// cut, byte-wise, to one byte less than the buffer.
enum class MessageBuffer : size_t {
  Reader = 640,  // longest message 639 bytes
  Writer = 512,  // longest message 511 bytes
};

Status format_status(MessageBuffer buffer, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Code 7 with "<what> '<path>': <strerror(errno)>", errno read at call time.
// A path too long for the whole message to fit the writer's buffer is named
// by its start and end around "...", so the reason is always kept.
Status io_error_status(const char* what, const std::string& path);

}  // namespace korvo

// Returns from the enclosing function when the expression yields a failure.
#define KORVO_RETURN_IF_ERROR(expr)                \
  do {                                             \
    ::korvo::Status korvo_status_ = (expr);        \
    if (!korvo_status_.ok()) return korvo_status_; \
  } while (0)
