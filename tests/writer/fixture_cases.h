// The morsels and options behind the committed fixture files in
// data/fixtures/. The writer must keep producing exactly those bytes: the
// fixture test rebuilds every case and compares, and fixture_generator
// rewrites the files when a format change is meant to alter them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/morsels.h"
#include "support/vectors.h"
#include "support/written_files.h"

namespace korvo::testing::fixtures {

// A fixed linear congruential sequence, so that the values never depend on
// the standard library's distributions.
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return state_ >> 17;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t state_;
};

// Values of one type, drawn from a small range so that the codecs find
// something to compress.
inline std::vector<uint8_t> item_bytes(Sequence& sequence, uint32_t count, uint32_t width) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * width);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = (i % width) < 2 ? static_cast<uint8_t>(sequence.below(23)) : 0;
  }
  return bytes;
}

inline RawVector fixed(Sequence& sequence, uint32_t type, uint32_t width, uint32_t rows) {
  return dense_items(type, item_bytes(sequence, rows, width).data(), rows, width);
}

// Rows show stored values through codes over the first `stored` values.
inline RawVector dictionary_of(Sequence& sequence, RawVector raw, uint32_t stored) {
  stored = std::min(stored, raw.data_length);
  for (uint32_t& code : raw.selection) code = sequence.below(stored);
  raw.data_length = stored;
  raw.flags = 0;
  return raw;
}

// Every fifth row (and a few more) null.
inline RawVector with_nulls(Sequence& sequence, RawVector raw) {
  raw.validity.assign((raw.length + 7) / 8, 0);
  for (uint32_t i = 0; i < raw.length; ++i) {
    if (i % 5 != 0 && sequence.below(7) != 0)
      raw.validity[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return raw;
}

inline RawVector booleans(Sequence& sequence, uint32_t rows) {
  std::vector<uint8_t> bits((rows + 7) / 8);
  for (uint8_t& byte : bits) byte = static_cast<uint8_t>(sequence.next());
  // The identity over `rows` stored values, which bool data holds as bits.
  RawVector raw = dense_items(BRISEL_BOOL, nullptr, rows, 0);
  raw.data = bits;
  return raw;
}

inline std::vector<std::string> mixed_strings(Sequence& sequence, uint32_t rows) {
  std::vector<std::string> values;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint32_t length = sequence.below(4) == 0 ? 13 + sequence.below(40) : sequence.below(13);
    values.push_back(std::string(length, static_cast<char>('a' + sequence.below(5))));
  }
  return values;
}

// Long strings whose payloads were left out: the slots carry the trap offset.
inline RawVector elided_strings(Sequence& sequence, uint32_t rows) {
  return without_payloads(strings(mixed_strings(sequence, rows)));
}

inline RawVector null_column(Sequence& sequence, uint32_t rows) {
  RawVector raw;
  raw.type = BRISEL_NULL;
  raw.data_null = true;
  raw.data_length = 2;
  raw.length = rows;
  for (uint32_t i = 0; i < rows; ++i) raw.selection.push_back(sequence.below(2));
  return raw;
}

inline RawVector list_of_int32(Sequence& sequence, uint32_t rows) {
  std::vector<int32_t> offsets = {0};
  for (uint32_t i = 0; i < rows; ++i)
    offsets.push_back(offsets.back() + static_cast<int32_t>(sequence.below(4)));
  RawVector child =
      with_nulls(sequence, fixed(sequence, BRISEL_INT32, 4, static_cast<uint32_t>(offsets.back())));
  return array_of(offsets, child);
}

// Every fixed-width physical type, with a logical type where one is required.
inline std::vector<std::pair<std::string, RawVector>> every_type(Sequence& sequence,
                                                                 uint32_t rows) {
  struct TypeCase {
    uint32_t type;
    uint32_t width;
    bool logical;
  };
  const TypeCase cases[] = {
      {BRISEL_INT8, 1, false},
      {BRISEL_INT16, 2, false},
      {BRISEL_INT32, 4, false},
      {BRISEL_INT64, 8, false},
      {BRISEL_LOGICAL_INT64_SUMMED, 8, true},
      {BRISEL_FLOAT32, 4, false},
      {BRISEL_FLOAT64, 8, false},
      {BRISEL_INT32_UNSUMMED, 4, false},
      {BRISEL_LOGICAL_INT64_40, 8, true},
      {BRISEL_LOGICAL_INT32, 4, true},
      {BRISEL_LOGICAL_INT64_42, 8, true},
      {BRISEL_INTERVAL, 16, false},
      {BRISEL_FIXED_SIZE, 6, true},
      {BRISEL_INT128, 16, true},
      {BRISEL_UINT8, 1, false},
      {BRISEL_UINT16, 2, false},
      {BRISEL_UINT32, 4, false},
      {BRISEL_UINT64, 8, false},
  };
  std::vector<std::pair<std::string, RawVector>> columns;
  for (const TypeCase& c : cases) {
    RawVector raw = fixed(sequence, c.type, c.width, rows);
    if (c.logical) raw.logical = logical_with_dimension(c.type == BRISEL_FIXED_SIZE ? 3 : 0);
    columns.push_back({"t" + std::to_string(c.type), raw});
  }
  columns.push_back({"flag", booleans(sequence, rows)});
  columns.push_back({"text", strings(mixed_strings(sequence, rows))});
  columns.push_back({"text65", strings(mixed_strings(sequence, rows), BRISEL_STRING_UNORDERED)});
  columns.push_back({"nothing", null_column(sequence, rows)});
  columns.push_back({"list", list_of_int32(sequence, rows)});
  return columns;
}

// Selections, validity and string bodies in their different forms.
inline std::vector<std::pair<std::string, RawVector>> shapes(Sequence& sequence, uint32_t rows) {
  std::vector<std::pair<std::string, RawVector>> columns;
  columns.push_back({"dense", fixed(sequence, BRISEL_INT64, 8, rows)});
  columns.push_back({"constant", constant_of(fixed(sequence, BRISEL_INT32, 4, 1), rows)});
  columns.push_back({"dict", dictionary_of(sequence, fixed(sequence, BRISEL_INT64, 8, rows), 37)});
  columns.push_back(
      {"wide_dict", dictionary_of(sequence, fixed(sequence, BRISEL_INT16, 2, rows), rows)});
  columns.push_back({"nullable", with_nulls(sequence, fixed(sequence, BRISEL_INT32, 4, rows))});
  columns.push_back(
      {"nullable_dict",
       with_nulls(sequence, dictionary_of(sequence, fixed(sequence, BRISEL_FLOAT64, 8, rows), 5))});
  columns.push_back({"all_valid_bitmap", [&] {
                       RawVector raw = fixed(sequence, BRISEL_INT16, 2, rows);
                       raw.validity.assign((rows + 7) / 8, 0xFF);
                       return raw;
                     }()});
  std::vector<std::string> short_values;
  for (uint32_t i = 0; i < rows; ++i) short_values.push_back(std::string(i % 13, 'x'));
  columns.push_back({"inline", strings(short_values)});
  columns.push_back({"arena", with_nulls(sequence, strings(mixed_strings(sequence, rows)))});
  columns.push_back({"elided", elided_strings(sequence, rows)});
  columns.push_back(
      {"string_dict", dictionary_of(sequence, strings(mixed_strings(sequence, rows)), 9)});
  columns.push_back({"flags_constant", constant_of(booleans(sequence, 1), rows)});
  columns.push_back({"list", list_of_int32(sequence, rows)});
  return columns;
}

struct FixtureCase {
  std::string name;  // file name in data/fixtures/
  WriteOptions options;
  std::vector<CxxMorsel> row_groups;
};

inline CxxMorsel morsel_with_rows(const std::vector<std::pair<std::string, RawVector>>& columns,
                                  uint32_t rows) {
  CxxMorsel morsel = morsel_of(columns);
  morsel.row_count = rows;
  return morsel;
}

inline WriteOptions options_for(SectionCodec codec) {
  WriteOptions options = codec_options(codec);
  options.writer_tag = "korvo fixtures";
  options.created_at_unix_us = 1765000000000000ull;
  for (size_t i = 0; i < options.file_uuid.size(); ++i)
    options.file_uuid[i] = static_cast<uint8_t>(i * 17);
  return options;
}

// Sections compressed only from a size up, so the codec cases hold columns
// long enough for it; the small cases cover the types and shapes unencoded.
inline std::vector<std::pair<std::string, RawVector>> compressible(Sequence& sequence,
                                                                   uint32_t rows) {
  std::vector<std::pair<std::string, RawVector>> columns;
  columns.push_back({"dense", fixed(sequence, BRISEL_INT64, 8, rows)});
  columns.push_back({"arena", with_nulls(sequence, strings(mixed_strings(sequence, rows)))});
  RawVector stored = fixed(sequence, BRISEL_INT32, 4, 2600);
  stored.selection.resize(rows);
  for (uint32_t& code : stored.selection) code = sequence.below(stored.data_length);
  stored.length = rows;
  stored.flags = 0;
  columns.push_back({"dict", stored});
  return columns;
}

// Every type in two row groups; the shapes in three, one of them empty; each
// codec (zstd at level 3) over columns it compresses, in two row groups.
inline std::vector<FixtureCase> fixture_cases() {
  std::vector<FixtureCase> cases;
  Sequence sequence(9);
  FixtureCase types{"types.korvo", options_for(SectionCodec::NONE), {}};
  types.row_groups.push_back(morsel_with_rows(every_type(sequence, 40), 40));
  types.row_groups.push_back(morsel_with_rows(every_type(sequence, 7), 7));
  cases.push_back(std::move(types));

  FixtureCase shaped{"shapes.korvo", options_for(SectionCodec::NONE), {}};
  shaped.row_groups.push_back(morsel_with_rows(shapes(sequence, 120), 120));
  shaped.row_groups.push_back(morsel_with_rows(shapes(sequence, 0), 0));
  shaped.row_groups.push_back(morsel_with_rows(shapes(sequence, 33), 33));
  cases.push_back(std::move(shaped));

  const std::pair<const char*, SectionCodec> codecs[] = {{"lz4", SectionCodec::LZ4},
                                                         {"zstd3", SectionCodec::ZSTD}};
  for (const auto& [label, codec] : codecs) {
    FixtureCase compressed{std::string("codec_") + label + ".korvo", options_for(codec), {}};
    Sequence values(31);
    compressed.row_groups.push_back(morsel_with_rows(compressible(values, 1400), 1400));
    compressed.row_groups.push_back(morsel_with_rows(compressible(values, 20), 20));
    cases.push_back(std::move(compressed));
  }
  // Read acceleration: ordered columns, statistics, zone maps and blooms,
  // over row groups large enough to carry a zone map.
  FixtureCase accelerated{"accelerated_zstd3.korvo", options_for(SectionCodec::ZSTD), {}};
  accelerated.options.read_acceleration = true;
  Sequence ordered(57);
  accelerated.row_groups.push_back(morsel_with_rows(compressible(ordered, 60), 60));
  accelerated.row_groups.push_back(morsel_with_rows(compressible(ordered, 8300), 8300));
  cases.push_back(std::move(accelerated));
  return cases;
}

// The image the current writer makes for one case; throws on a failure.
inline std::vector<uint8_t> write_case(const FixtureCase& fixture) {
  return write_row_groups(fixture.row_groups, fixture.options);
}

}  // namespace korvo::testing::fixtures
