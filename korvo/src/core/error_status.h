// The library's one way to make a failure status: a printf-style message
// named by the layer that reports it. Each layer's messages are cut to that
// layer's buffer (MessageBuffer), chosen here and nowhere else:
// - reader_error: the reader and the steps it runs (version probe, tail
//   check, footer parsing, section lookup and decoding, the bloom probe);
//   cut at 639 bytes;
// - writer_error: the writer and the steps it runs (column encoding,
//   row-group assembly, value ordering, read acceleration); cut at 511 bytes;
// - file_error: the whole-file input and output, whose messages share the
//   buffer of io_error_status; cut at 511 bytes.
// The few checks that writer and reader share take the caller's
// MessageBuffer and pass it to format_status themselves.
#pragma once

#include <cstdint>

#include "korvo/status.h"

namespace korvo {

Status reader_error(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
Status writer_error(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
Status file_error(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korvo
