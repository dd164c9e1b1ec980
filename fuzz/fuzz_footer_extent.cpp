#include <cstddef>
#include <cstdint>

#include "korvo/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t version = 0;
  korvo::probe_version(data, size, &version);
  uint64_t offset = 0;
  uint64_t nbytes = 0;
  korvo::footer_extent(data, size, size, &offset, &nbytes);
  if (size >= 24) korvo::footer_extent(data + size - 24, 24, size + 1000, &offset, &nbytes);
  return 0;
}
