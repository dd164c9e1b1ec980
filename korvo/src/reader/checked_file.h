// A file that passed the entry checks (head, tail and the file footer's
// checksum), with its file footer parsed and validated once for the call.
// The version-1 readers work from this view: nothing about the file footer is
// read or checked a second time within one call.
#pragma once

#include <cstdint>

#include "korvo/metadata.h"
#include "korvo/reader.h"
#include "korvo/status.h"
#include "reader/file_footer.h"

namespace korvo {

struct CheckedFile {
  const uint8_t* data = nullptr;  // the caller's whole buffer, borrowed for the call
  FileFooter footer;              // parsed and validated; every range in it lies inside the buffer
};

// Parses the file footer that the entry checks located (`footer_bytes` bytes
// at `footer_offset`, inside the buffer and before the tail) into *out,
// keeping the statistics records only when asked to.
Status open_checked_file(const uint8_t* data, uint64_t footer_offset, uint32_t footer_bytes,
                         FooterStatistics statistics, CheckedFile* out);

namespace v1 {

// The version-1 readers over a checked file. read_metadata takes the footer's
// contents over, so the file is not used after it; it needs the statistics
// records decoded, the other two need them checked only.
Status read_metadata(CheckedFile& file, FileMetadata* out);
Status read_row_group_metadata(const CheckedFile& file, uint32_t row_group, RowGroupMetadata* out);
Status read_morsel(const CheckedFile& file, uint32_t row_group, const ReadOptions& options,
                   CxxMorsel* out);

}  // namespace v1
}  // namespace korvo
