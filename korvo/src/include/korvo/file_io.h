// Whole file images between memory and the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/status.h"

namespace korvo {

// Puts `image` at `path` so that the path holds either its old content or the
// complete new file. Each call writes a temporary of its own in the target's
// directory ("<path>.korvo-partial" and a unique part; unnamed until complete
// where the system allows), flushes it to stable storage and renames it over
// the target, then syncs the directory where the system lets it. Writers of
// one target never touch each other's temporaries: the target ends up holding
// one writer's whole image. A failure leaves the target untouched and removes
// the temporary. Code 7 with an I/O message on failure; messages about the
// temporary name it without its unique part.
Status write_file(const std::string& path, const std::vector<uint8_t>& image);
// The same for the `size` bytes at `data`, such as an ImageBuffer's image.
Status write_file(const std::string& path, const uint8_t* data, size_t size);

// Loads the whole file at `path` into *out (its old content is replaced).
// Code 2 for a file shorter than the smallest well-formed korvo file, 7 for
// I/O failures; *out is untouched by failures before the read itself.
Status read_file(const std::string& path, std::vector<uint8_t>* out);

}  // namespace korvo
