// The version-1 readers of one row group, over a file whose entry checks
// have passed and whose file footer is parsed: the public version-1 readers
// parse it and call these, and so do the entry points, which parse it in the
// pass that takes its checksum.
#pragma once

#include <cstdint>

#include "korvo/brisel.h"
#include "korvo/metadata.h"
#include "korvo/reader.h"
#include "korvo/status.h"
#include "reader/file_footer.h"

namespace korvo {
namespace v1 {

Status read_row_group_metadata(const CheckedFile& file, uint32_t row_group, RowGroupMetadata* out);
Status read_morsel(const CheckedFile& file, uint32_t row_group, const ReadOptions& options,
                   CxxMorsel* out);

}  // namespace v1
}  // namespace korvo
