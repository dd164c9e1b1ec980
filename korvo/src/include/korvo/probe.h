// The cheapest reads of a korvo file and the build's version policy: the
// format version from a file's first bytes, the file footer's place from an
// object's last bytes, and the texts that name the versions this build reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvo/status.h"

namespace korvo {

// Identifies a korvo file from its first 8 bytes and yields the head's
// version, whatever it is: a file this build cannot read still probes, so a
// caller can dispatch on the result. Nothing else of the head is read.
// *out_version is written only on success.
Status probe_version(const uint8_t* data, size_t length, uint16_t* out_version);

// For reads in ranges: given the last bytes of an object (at least
// kFileTailBytes; more, up to the whole object, is fine) and the object's
// size, validates the tail and yields the file footer's absolute offset and
// length, so the caller can fetch exactly that range next. The footer's
// checksum is not verified here. Outputs are written only on success.
Status footer_extent(const uint8_t* tail, size_t tail_len, uint64_t object_size, uint64_t* offset,
                     uint64_t* nbytes);

// Writes the advice for a file of the given version into buf as a
// NUL-terminated text cut to size - 1 bytes; a null buffer or size 0 writes
// nothing.
void migration_advice(uint16_t version, char* buf, size_t size);

// "korvo format: writes v1, reads v1..v1": a static text, built once.
const char* supported_versions_string();

}  // namespace korvo
