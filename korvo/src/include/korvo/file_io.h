// Whole file images between memory and the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/status.h"

namespace korvo {

// Puts `image` at `path` so that the path holds either its old content or the
// complete new file: the image goes to "<path>.korvo-partial", is flushed to
// stable storage, and is renamed over the target; the directory is synced
// after the rename. A failure leaves the target untouched and removes the
// temporary. Code 7 with an I/O message on failure.
Status write_file(const std::string& path, const std::vector<uint8_t>& image);

// Loads the whole file at `path` into *out (its old content is replaced).
// Code 2 for a file shorter than the smallest well-formed korvo file, 7 for
// I/O failures; *out is untouched by failures before the read itself.
Status read_file(const std::string& path, std::vector<uint8_t>* out);

}  // namespace korvo
