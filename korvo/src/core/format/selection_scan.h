// Scans of a column's selection codes, shared by the writer (which decides a
// column's selection kind from them) and the reader (which checks a stored
// selection before it trusts it). Codes are read a block at a time without a
// branch per code, so that the loops vectorise; only a block that holds a
// code out of range is searched again for the first such code.
#pragma once

#include <cstdint>

namespace korvo {

// Codes per block: a block's codes stay in the cache between its branch-free
// pass and a search for the first code out of range.
constexpr uint32_t kSelectionScanBlock = 4096;

// What one block of codes holds, each field non-zero when so: a code at or
// above data_length, a code that differs from its row, a code that is not 0.
struct CodeScan {
  uint32_t out_of_range = 0;
  uint32_t differs_from_row = 0;
  uint32_t non_zero = 0;
};

// The three facts over the codes of rows [start, end).
void scan_code_block(const uint32_t* codes, uint32_t start, uint32_t end, uint32_t data_length,
                     CodeScan* scan);

// The first row of [start, end) whose code is at or past data_length, or
// `end` when there is none.
uint32_t first_code_out_of_range(const uint32_t* codes, uint32_t start, uint32_t end,
                                 uint32_t data_length);

}  // namespace korvo
