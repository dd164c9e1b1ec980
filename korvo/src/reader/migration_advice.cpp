// The version policy of this build in words: advice for a file of another
// version, and the versions this build writes and reads.
#include <cstdio>

#include "core/made_once.h"
#include "korvo/format.h"
#include "korvo/probe.h"
#include "reader/tail_check.h"

namespace korvo {

namespace {

// Long enough for every advice text; the status of an unreadable version
// carries exactly what fits here.
constexpr size_t kAdviceBufferBytes = 448;

void readable_advice(uint16_t version, char* buf, size_t size) {
  std::snprintf(buf, size, "file is v%u; this build reads v%u..v%u \u2014 no migration needed",
                unsigned{version}, unsigned{kFormatVersionReadMin},
                unsigned{kFormatVersionReadMax});
}

void newer_advice(uint16_t version, char* buf, size_t size) {
  std::snprintf(buf, size,
                "file is v%u but this build writes v%u and reads v%u..v%u. "
                "The file is NEWER than this build \u2014 upgrade korvo; "
                "no retained older binary can read it.",
                unsigned{version}, unsigned{kFormatVersionWritten}, unsigned{kFormatVersionReadMin},
                unsigned{kFormatVersionReadMax});
}

// An older file climbs one version per retained binary: the first step
// writes the version after the file's, the last step writes the lowest
// version this build reads.
void older_advice(uint16_t version, char* buf, size_t size) {
  const unsigned first_step_writes = unsigned{version} + 1;
  const unsigned last_version = kFormatVersionReadMin;
  const unsigned steps = last_version - unsigned{version};
  std::snprintf(buf, size,
                "file is v%u but this build reads v%u..v%u. "
                "Migrate it forward one version at a time using the retained korvo binaries: "
                "run the binary that writes v%u first, "
                "then each version up to v%u (%u migration step%s in total). "
                "No single binary can do this in one hop.",
                unsigned{version}, unsigned{kFormatVersionReadMin}, unsigned{kFormatVersionReadMax},
                first_step_writes, last_version, steps, steps == 1 ? "" : "s");
}

}  // namespace

void migration_advice(uint16_t version, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  if (version > kFormatVersionReadMax) {
    newer_advice(version, buf, size);
  } else if (version < kFormatVersionReadMin) {
    older_advice(version, buf, size);
  } else {
    readable_advice(version, buf, size);
  }
}

Status unsupported_version_status(uint16_t version) {
  char text[kAdviceBufferBytes];
  migration_advice(version, text, sizeof text);
  return Status(UnsupportedVersion, text);
}

namespace {
const char* build_supported_versions() {
  static char text[64];
  std::snprintf(text, sizeof text, "korvo format: writes v%u, reads v%u..v%u",
                unsigned{kFormatVersionWritten}, unsigned{kFormatVersionReadMin},
                unsigned{kFormatVersionReadMax});
  return text;
}
}  // namespace

// Built once, even when several threads make the first call together; the
// text never changes afterwards.
const char* supported_versions_string() {
  return made_once<const char*, build_supported_versions>();
}

}  // namespace korvo
