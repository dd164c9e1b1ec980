// Failure statuses built by the reader: reader_error's printf-style messages,
// cut at the reader's 639 bytes.
#pragma once

#include "core/error_status.h"
#include "korvo/status.h"

namespace korvo {

// What a 64-bit count or offset is cast to for a message's %llu: uint64_t is
// unsigned long here, which %llu does not take.
using ull = unsigned long long;

}  // namespace korvo
