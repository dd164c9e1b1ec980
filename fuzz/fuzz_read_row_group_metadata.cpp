#include <cstddef>
#include <cstdint>

#include "korvo/reader.h"
#include "resealing_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvo::FileMetadata file;
  const uint32_t groups = korvo::read_metadata(data, size, &file).ok() ? file.row_groups.size() : 1;
  // Every row group, and one past the last; only crashes and sanitizer
  // reports count, every status is welcome.
  for (uint32_t g = 0; g <= groups && g < 8; ++g) {
    korvo::RowGroupMetadata metadata;
    static_cast<void>(korvo::read_row_group_metadata(data, size, g, &metadata));
  }
  return 0;
}
