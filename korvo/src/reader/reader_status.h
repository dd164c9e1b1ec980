// Failure statuses built by the reader: printf-style messages cut at the
// reader's 639 bytes. A macro keeps the compiler's format checking.
#pragma once

#include "korvo/status.h"

#define KORVO_READER_ERROR(code, ...) \
  ::korvo::format_status(::korvo::MessageBuffer::Reader, (code), __VA_ARGS__)
