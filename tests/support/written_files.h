// Files written from morsels for the tests: the options each codec is used
// with, and images of one or several row groups. A writer failure throws
// with the writer's message, so that a test fails where it built its file.
#pragma once

#include <cstdint>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/image_buffer.h"
#include "korvo/options.h"

namespace korvo::testing {

// `codec` at the level the tests use it (zstd at 3), read acceleration as given.
WriteOptions codec_options(SectionCodec codec, bool read_acceleration = false);

std::vector<uint8_t> write_one(const CxxMorsel& morsel,
                               const WriteOptions& options = WriteOptions());

// Each morsel one row group of the file, in order.
std::vector<uint8_t> write_row_groups(const std::vector<CxxMorsel>& row_groups,
                                      const WriteOptions& options);
// The same into an ImageBuffer.
void write_row_groups(const std::vector<CxxMorsel>& row_groups, const WriteOptions& options,
                      ImageBuffer* out);

// A copy of the image's bytes, as the tests' parsers and the readers take them.
std::vector<uint8_t> contents_of(const ImageBuffer& image);

}  // namespace korvo::testing
