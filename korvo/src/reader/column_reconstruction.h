// Rebuilding one column of a row group as a brisel vector: every section is
// measured against the column's descriptor before a buffer is sized for it,
// decoded straight into a buffer of its own, and wrapped as a dense, constant
// or dictionary vector owned by a VectorOwner.
#pragma once

#include <cstdint>

#include "korvo/brisel.h"
#include "korvo/status.h"
#include "reader/row_group_footer.h"
#include "reader/section_reader.h"

namespace korvo {

// Fills *column only on success; on failure everything allocated is released.
// A constant or identity view (of the column or of an ARRAY descendant) has
// no selection yet: share_selections gives it one. A top-level column whose
// length is not `row_count` is refused before its length sizes anything, or
// once rebuilt when its length sizes none of its sections.
Status reconstruct_column(const RowGroupContext& context, const ColumnNode& descriptor,
                          uint64_t row_count, MorselColumn* column);

// Points the constant and identity views of a column that reconstruct_column
// built at the process-wide shared selections, which grow to the column's
// length and are never released. Called only once every column of a read has
// been rebuilt and checked, so a read that fails takes none of that memory.
// Code 11 when a shared selection cannot grow that far.
Status share_selections(const ColumnNode& descriptor, MorselColumn* column);

}  // namespace korvo
