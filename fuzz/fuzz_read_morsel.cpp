#include <cstddef>
#include <cstdint>

#include "fuzz_budget.h"
#include "korvo/reader.h"
#include "resealing_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvo::FileMetadata file;
  if (!korvo::read_metadata(data, size, &file).ok()) {
    CxxMorsel morsel;  // the entry checks still run
    static_cast<void>(korvo::read_morsel(data, size, 0, korvo::ReadOptions{}, &morsel));
    return 0;
  }
  for (uint32_t g = 0; g < file.row_groups.size() && g < 4; ++g) {
    // The declared shape is known only from sound metadata; without it the
    // row group is not rebuilt (its row counts could exceed the budget).
    korvo::RowGroupMetadata metadata;
    if (!korvo::read_row_group_metadata(data, size, g, &metadata).ok()) continue;
    if (!korvo_fuzz::morsel_fits_budget(metadata)) continue;
    CxxMorsel morsel;
    static_cast<void>(korvo::read_morsel(data, size, g, korvo::ReadOptions{}, &morsel));
    if (!file.columns.empty()) {
      korvo::ReadOptions projection;
      projection.columns = {file.columns.back().name, file.columns.front().name};
      static_cast<void>(korvo::read_morsel(data, size, g, projection, &morsel));
    }
  }
  return 0;
}
