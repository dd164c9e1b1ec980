// One column of a morsel into the required sections of a row group.
#pragma once

#include <cstdint>
#include <string>

#include "core/format/column_tree.h"
#include "korvo/brisel.h"
#include "korvo/options.h"
#include "korvo/status.h"
#include "writer/section_writer.h"

namespace korvo {

// Validates the column against the vector model, decides its selection kind,
// writes its required sections (and those of its ARRAY child, recursively,
// named "<name>.element") through `writer`, and fills `build` except for its
// index slice. `allow_ordering` is true for top-level columns only. On
// failure the sections written before it stay in the output.
Status encode_column(SectionWriter& writer, const MorselColumn& column, const std::string& name,
                     uint32_t field_id, const WriteOptions& options, bool allow_ordering,
                     ColumnNode& build);

}  // namespace korvo
