// Identifying a korvo file and its version from the first bytes of its head.
#include <cstdio>

#include "core/format/little_endian.h"
#include "korvo/format.h"
#include "korvo/probe.h"

namespace korvo {

Status probe_version(const uint8_t* data, size_t length, uint16_t* out_version) {
  if (out_version == nullptr) return Status(Malformed, "probe_version: out_version is null");
  if (data == nullptr || length < kProbeBytes) {
    // A null buffer is refused like a short one; the message names the
    // length the caller gave.
    char text[128];
    std::snprintf(text, sizeof text, "probe_version: need at least %zu bytes, got %zu", kProbeBytes,
                  length);
    return Status(Truncated, text);
  }
  if (load_u32(data) != kFileMagic) {
    return Status(NotKorvo, "probe_version: not a .korvo file (magic mismatch)");
  }
  // Only the magic and the version: a head of any other version may lay out
  // the rest differently.
  *out_version = load_u16(data + 4);
  return Status();
}

}  // namespace korvo
