/*
 * Scans a run of per-row 32-bit codes for the writer and reader. Both functions OR flags into
 * accumulators instead of returning early, so each block's pass has no branch per code.
 * first_code_out_of_range runs that pass on 4096-code blocks and searches a block code by code
 * only when its pass finds something.
 */
#include "core/format/selection_scan.h"

namespace korvo {

namespace {

// Any code of [start, end) at or past data_length.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
bool block_has_code_out_of_range(const uint32_t* codes, uint32_t start, uint32_t end, uint32_t data_length) {
  uint32_t out_of_range = 0;
  for (uint32_t i = start; i < end; ++i)
    out_of_range |= static_cast<uint32_t>(codes[i] >= data_length);
  return out_of_range != 0;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void scan_code_block(const uint32_t* codes, uint32_t start, uint32_t end, uint32_t data_length, CodeScan* scan) {
  uint32_t out_of_range = 0;
  uint32_t differs_from_row = 0;
  uint32_t non_zero = 0;
  for (uint32_t row = start; row < end; ++row) {
    const uint32_t code = codes[row];
    out_of_range |= static_cast<uint32_t>(code >= data_length);
    // code ^ row is zero only when the code equals its row, so this stays zero only if every code
    // does; for example, rows 5 to 7 holding codes 5, 6 and 7 leave it 0.
    differs_from_row |= code ^ row;
    non_zero |= code;
  }
  scan->out_of_range = out_of_range;
  scan->differs_from_row = differs_from_row;
  scan->non_zero = non_zero;
}

uint32_t first_code_out_of_range(const uint32_t* codes, uint32_t start, uint32_t end,
                                 uint32_t data_length) {
  for (uint32_t block = start; block < end; block += kSelectionScanBlock) {
    // Taking the remainder end - block avoids forming block + 4096 past end; for example, start 0
    // and end 5000 give the blocks [0, 4096) and [4096, 5000).
    const uint32_t block_end =
        end - block < kSelectionScanBlock ? end : block + kSelectionScanBlock;
    if (!block_has_code_out_of_range(codes, block, block_end, data_length)) continue;
    for (uint32_t i = block; i < block_end; ++i) {
      if (codes[i] >= data_length) return i;
    }
  }
  return end;
}

}  // namespace korvo
