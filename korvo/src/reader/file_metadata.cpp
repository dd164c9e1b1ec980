// The version-1 reader behind read_metadata: the file footer only.
#include <utility>

#include "korvo/reader.h"
#include "reader/file_footer.h"

namespace korvo {
namespace v1 {

Status read_metadata(const uint8_t* data, size_t /*size*/, uint64_t footer_offset,
                     uint32_t footer_bytes, FileMetadata* out) {
  CheckedFile file;
  KORVO_RETURN_IF_ERROR(
      open_checked_file(data, footer_offset, footer_bytes, FooterStatistics::Decode, &file));
  FileFooter& footer = file.footer;
  // Built aside and swapped in, so a failure while copying leaves *out as it was.
  FileMetadata result;
  result.version = 1;
  result.row_count = footer.header.row_count;
  result.file_uuid = footer.header.file_uuid;
  result.created_at_unix_us = footer.header.created_at_unix_us;
  result.writer_tag = std::move(footer.writer_tag);
  result.columns = std::move(footer.schema);
  result.row_groups.resize(footer.directory.size());
  for (size_t i = 0; i < footer.directory.size(); ++i) {
    const RowGroupDirEntry& e = footer.directory[i];
    RowGroupEntry& g = result.row_groups[i];
    g.row_count = e.row_count;
    g.first_row = e.first_row;
    g.byte_offset = e.byte_offset;
    g.byte_bytes = e.byte_bytes;
    g.footer_offset = e.footer_offset;
    g.footer_bytes = e.footer_bytes;
    g.column_statistics = std::move(footer.statistics[i]);
  }
  *out = std::move(result);
  return Status();
}

}  // namespace v1
}  // namespace korvo
