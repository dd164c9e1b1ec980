#include <cstddef>
#include <cstdint>

#include "korvo/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only crashes and sanitizer reports count: every status is welcome.
  uint16_t version = 0;
  static_cast<void>(korvo::probe_version(data, size, &version));
  uint64_t offset = 0;
  uint64_t nbytes = 0;
  static_cast<void>(korvo::footer_extent(data, size, size, &offset, &nbytes));
  if (size >= 24) {
    static_cast<void>(korvo::footer_extent(data + size - 24, 24, size + 1000, &offset, &nbytes));
  }
  return 0;
}
