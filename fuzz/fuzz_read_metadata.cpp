#include <cstddef>
#include <cstdint>

#include "korvo/reader.h"
#include "resealing_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only crashes and sanitizer reports count: every status is welcome.
  korvo::FileMetadata metadata;
  static_cast<void>(korvo::read_metadata(data, size, &metadata));
  return 0;
}
