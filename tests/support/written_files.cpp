/*
 * Builds test file images from morsels, either one morsel through write_morsel or several through
 * a FileWriter called as begin, add_row_group per morsel, then finish; any failing status throws
 * with the writer's message.
 */
#include "support/written_files.h"

#include <stdexcept>

#include "korvo/writer.h"

namespace korvo::testing {
namespace {

void throw_unless_ok(const Status& status) {
  if (!status.ok()) throw std::runtime_error(status.message);
}

}  // namespace

WriteOptions codec_options(SectionCodec codec, bool read_acceleration) {
  WriteOptions options;
  options.codec = codec;
  // Only ZSTD takes a level; every other codec gets 0.
  options.zstd_level = codec == SectionCodec::ZSTD ? 3 : 0;
  options.read_acceleration = read_acceleration;
  return options;
}

std::vector<uint8_t> write_one(const CxxMorsel& morsel, const WriteOptions& options) {
  std::vector<uint8_t> image;
  throw_unless_ok(write_morsel(morsel, options, &image));
  return image;
}

std::vector<uint8_t> write_row_groups(const std::vector<CxxMorsel>& row_groups,
                                      const WriteOptions& options) {
  ImageBuffer image;
  // The vector overload runs the ImageBuffer overload and copies its bytes out, so both produce
  // the same image.
  write_row_groups(row_groups, options, &image);
  return contents_of(image);
}

void write_row_groups(const std::vector<CxxMorsel>& row_groups, const WriteOptions& options,
                      ImageBuffer* out) {
  FileWriter writer;
  throw_unless_ok(writer.begin(options, out));
  // The first failing row group throws, so later morsels and finish are skipped.
  for (const CxxMorsel& morsel : row_groups) throw_unless_ok(writer.add_row_group(morsel));
  throw_unless_ok(writer.finish());
}

std::vector<uint8_t> contents_of(const ImageBuffer& image) {
  return std::vector<uint8_t>(image.data(), image.data() + image.size());
}

}  // namespace korvo::testing
