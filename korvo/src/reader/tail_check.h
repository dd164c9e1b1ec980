// Validation of a file's tail and the status of an unreadable version, shared
// by footer_extent and the reader's entry points.
#pragma once

#include <cstdint>

#include "korvo/format.h"
#include "korvo/status.h"

namespace korvo {

// Checks, in order, the tail's magic, version, endianness, checksum
// algorithm, reserved field and footer length against an object of
// object_size bytes (callers have refused objects under kSmallestFileBytes).
// On success *footer_offset = object_size - 24 - footer_bytes; on failure it
// is left as it was.
Status check_tail(const FileTail& tail, uint64_t object_size, uint64_t* footer_offset);

// Code 3 with the migration advice for the version as its message.
Status unsupported_version_status(uint16_t version);

}  // namespace korvo
