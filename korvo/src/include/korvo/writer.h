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

// Writes one file image into a byte vector or an ImageBuffer that the caller
// owns: begin (head), add_row_group once per row group, finish (footer and
// tail). A failed call leaves what it appended in the image (no directory
// entry covers those bytes) and the writer usable. One thread at a time.
class FileWriter {
 public:
  FileWriter();
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Validates and copies the options, empties *out (capacity kept) and writes
  // the 16-byte head. *out must stay alive and untouched until finish returns.
  Status begin(const WriteOptions& options, std::vector<uint8_t>* out);
  // The same into an ImageBuffer: appends there never zero-fill, and codecs
  // compress straight into the image. Between calls the buffer's data() and
  // size() are the image so far.
  Status begin(const WriteOptions& options, ImageBuffer* out);
  // A null output, which either overload refuses.
  Status begin(const WriteOptions& options, std::nullptr_t) {
    return begin(options, static_cast<std::vector<uint8_t>*>(nullptr));
  }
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
Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options,
                    std::vector<uint8_t>* out);
Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options, ImageBuffer* out);
inline Status write_morsel(const CxxMorsel& morsel, const WriteOptions& options, std::nullptr_t) {
  return write_morsel(morsel, options, static_cast<std::vector<uint8_t>*>(nullptr));
}

}  // namespace korvo
