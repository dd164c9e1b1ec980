// The streaming writer of one korvo file image, and the one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/image_buffer.h"
#include "korvo/options.h"
#include "korvo/status.h"

namespace korvo {

struct FileWriterState;

// Writes one file image into an ImageBuffer that the caller owns: begin
// (head), add_row_group once per row group, finish (footer and tail). A
// failed call leaves what it appended in the image (no directory entry covers
// those bytes) and the writer usable. One thread at a time.
class FileWriter {
 public:
  FileWriter();
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Validates and copies the options, empties *out (storage kept) and writes
  // the 16-byte head. *out must stay alive and untouched until finish
  // returns; between calls its data() and size() are the image so far.
  // Appends never zero-fill, and codecs compress straight into the image.
  Status begin(const WriteOptions& options, ImageBuffer* out);
  // Encodes one morsel as one row group.
  Status add_row_group(const CxxMorsel& morsel);
  // Appends the file footer and the tail; *out then holds the whole file.
  Status finish();
  // Number of accepted row groups (0 before begin).
  uint64_t row_group_count() const;

 private:
  std::unique_ptr<FileWriterState> state_;
};

// One morsel as a whole file of one row group: begin, add_row_group, finish.
// On failure *out holds whatever was appended before it; use it only on Ok.
Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options, ImageBuffer* out);
// The same into a byte vector, which then holds the image (its capacity is
// kept when it suffices). A refusal by begin leaves *out as given.
Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options,
                    std::vector<uint8_t>* out);

}  // namespace korvo
