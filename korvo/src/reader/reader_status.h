// Failure statuses built by the reader: printf-style messages cut at the
// reader's 639 bytes. A macro keeps the compiler's format checking.
#pragma once

#include "korvo/status.h"

#define KORVO_READER_ERROR(code, ...) \
  ::korvo::format_status(::korvo::MessageBuffer::Reader, (code), __VA_ARGS__)

namespace korvo {

// What a 64-bit count or offset is cast to for a message's %llu: uint64_t is
// unsigned long here, which %llu does not take.
using ull = unsigned long long;

}  // namespace korvo
