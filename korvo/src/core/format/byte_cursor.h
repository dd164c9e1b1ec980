// A bounded read position over untrusted bytes. Every read either fits in
// what remains and moves past it, or fails and leaves the cursor where it
// was; nothing ever reads before the start or past the end. The parsers keep
// their own messages and codes: the cursor only says whether the bytes are
// there and how far it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/format/little_endian.h"

namespace korvo {

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, size_t size) : begin_(data), pos_(data), end_(data + size) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  size_t consumed() const { return static_cast<size_t>(pos_ - begin_); }
  const uint8_t* position() const { return pos_; }

  // The next n bytes, moving past them; nullptr (cursor unchanged) when
  // fewer than n remain.
  const uint8_t* take(size_t n) {
    if (n > remaining()) return nullptr;
    const uint8_t* start = pos_;
    pos_ += n;
    return start;
  }

  bool skip(size_t n) { return take(n) != nullptr; }

  bool read_u32(uint32_t* value) {
    const uint8_t* p = take(sizeof(uint32_t));
    if (p == nullptr) return false;
    *value = load_u32(p);
    return true;
  }

  // n bytes as a byte string (names, writer tags); *out unchanged on failure.
  bool read_bytes(size_t n, std::string* out) {
    const uint8_t* p = take(n);
    if (p == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(p), n);
    return true;
  }

 private:
  const uint8_t* begin_;
  const uint8_t* pos_;
  const uint8_t* end_;
};

}  // namespace korvo
