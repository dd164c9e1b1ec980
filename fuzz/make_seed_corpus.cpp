// Writes the fuzzers' seed corpus: small files from the writer that cover
// every physical type, each selection kind, validity, elided payloads,
// nested arrays, no rows, several row groups, each codec and read
// acceleration (zone maps, bloom filters, ordering).
#include <cstdio>
#include <string>
#include <vector>

#include "core/format/little_endian.h"
#include "korvo/file_io.h"
#include "support/crafted_files.h"
#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

using namespace korvo::testing;

namespace {

int written = 0;

void emit_image(const std::string& dir, const std::string& name,
                const std::vector<uint8_t>& image) {
  if (korvo::write_file(dir + "/" + name + ".korvo", image).ok()) ++written;
}

void emit(const std::string& dir, const std::string& name, const CxxMorsel& morsel,
          korvo::WriteOptions options) {
  emit_image(dir, name, write_one(morsel, options));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const struct {
    const char* name;
    korvo::SectionCodec codec;
  } codecs[] = {{"plain", korvo::SectionCodec::NONE},
                {"zstd", korvo::SectionCodec::ZSTD},
                {"lz4", korvo::SectionCodec::LZ4}};
  for (const auto& codec : codecs) {
    for (bool accel : {false, true}) {
      for (uint32_t rows : {3u, 40u}) {
        korvo::WriteOptions options = codec_options(codec.codec, accel);
        options.writer_tag = "seed";
        emit(dir,
             std::string("mixed_") + codec.name + (accel ? "_accel_" : "_") + std::to_string(rows),
             every_type_morsel(rows), options);
      }
    }
  }
  // Long enough for the codecs to compress and for a zone map of two chunks.
  {
    MorselBuilder b;
    std::vector<int64_t> values(9000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i / 100);
    b.add("v", fixed_column<int64_t>(4, values));
    for (const auto& codec : codecs) {
      for (bool accel : {false, true}) {
        emit(dir, std::string("long_") + codec.name + (accel ? "_accel" : ""), b.morsel,
             codec_options(codec.codec, accel));
      }
    }
  }
  // No rows, no columns.
  {
    MorselBuilder b;
    b.add("e", fixed_column<int64_t>(4, {}));
    b.add("es", string_column({}));
    emit(dir, "no_rows", b.morsel, {});
    CxxMorsel columnless;
    columnless.row_count = 12;
    emit(dir, "no_columns", columnless, {});
  }
  // Several row groups.
  {
    std::vector<CxxMorsel> groups;
    for (uint32_t g = 0; g < 3; ++g) {
      MorselBuilder b;
      b.add("v", fixed_column<int32_t>(3, {static_cast<int32_t>(g), 2, 3}));
      b.add("s", string_column({"row group", "a long string in a row group"}, {1, 0, 1}));
      groups.push_back(std::move(b.morsel));
    }
    emit_image(dir, "row_groups", write_row_groups(groups, korvo::WriteOptions{}));
  }
  // Index sections as the writer's read acceleration lays them out: a zone
  // map of two chunks and a bloom filter, until the writer makes them itself.
  {
    // A constant column keeps the file small while it spans two chunks.
    CraftedColumn column = constant_int64("v", 3, 8193);
    std::vector<uint8_t> zone_map;
    korvo::append_u32(zone_map, 8192);
    korvo::append_u32(zone_map, 2);
    for (int64_t bound : {int64_t{3}, int64_t{3}, INT64_MAX, INT64_MIN})
      korvo::append_i64(zone_map, bound);
    column.index.push_back(plain_section(258, zone_map));
    std::vector<uint8_t> bloom(8 + 32, 0xA5);
    korvo::store_u64(bloom.data(), 1);
    column.index.push_back(plain_section(256, bloom));
    column.descriptor.statistics_bytes = 48;
    emit_image(dir, "crafted_index_sections",
               FileCrafter().build({CraftedRowGroup{8193, {column}}}));
  }
  std::printf("%d seed files in %s\n", written, dir.c_str());
  return written > 0 ? 0 : 1;
}
