// One row group's footer for the reader: picked from the file's directory,
// verified against the checksum recorded there, decoded into its column tree
// and section directory, and held to one rule of the slices: each column owns
// its own. The descriptors' own fields and the entries are judged when a
// column is looked up or rebuilt.
#pragma once

#include <cstdint>
#include <vector>

#include "core/format/column_tree.h"
#include "korvo/format.h"
#include "korvo/status.h"
#include "reader/file_footer.h"

namespace korvo {

// Picks row group `row_group` from the checked file's directory, verifies its
// footer against the directory checksum and parses it. On success both
// outputs are filled; on failure they may hold a partly parsed footer.
Status parse_row_group_footer(const CheckedFile& file, uint32_t row_group, RowGroupFooter* out,
                              RowGroupDirEntry* entry);

}  // namespace korvo
