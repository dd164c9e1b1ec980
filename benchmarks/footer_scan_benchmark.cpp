// The costs that grow with the file footer rather than with the data read:
// a file of many one-row row groups read one row group at a time (each call
// parses the file footer again), and a projection of many names over a wide
// file. One iteration is the whole sweep, so the time shown is the user's.
// Beside the sweeps over the file with read acceleration, whose footer holds
// a statistics block for every column of every row group, the same number of
// checksums of that footer alone: each call takes one, so it is the floor
// that a call's own walk of the footer is measured against.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/encoding/checksum.h"
#include "core/format/format_records.h"
#include "korvo/brisel.h"
#include "korvo/image_buffer.h"
#include "korvo/options.h"
#include "korvo/reader.h"
#include "korvo/writer.h"

namespace {

MorselColumn int64_column(uint32_t rows, int64_t first) {
  auto owner = std::make_unique<VectorOwner>();
  int64_t* values = static_cast<int64_t*>(brisel_malloc(sizeof(int64_t) * (rows == 0 ? 1 : rows)));
  for (uint32_t i = 0; i < rows; ++i) values[i] = first + i;
  owner->owned_data = values;
  owner->view = brisel_vector_from_dense(values, rows, BRISEL_INT64, nullptr);
  MorselColumn column;
  column.view = owner->view;
  column.owner = std::shared_ptr<VectorOwner>(std::move(owner));
  return column;
}

CxxMorsel int64_morsel(uint32_t columns, uint32_t rows, int64_t first) {
  CxxMorsel morsel;
  for (uint32_t j = 0; j < columns; ++j) {
    morsel.names.push_back("c" + std::to_string(j));
    morsel.columns.push_back(int64_column(rows, first + j));
  }
  return morsel;
}

void check(const korvo::Status& status) {
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    std::abort();
  }
}

constexpr uint32_t kRowGroups = 8000;

std::vector<uint8_t> write_many_row_groups(bool read_acceleration) {
  korvo::WriteOptions options;
  options.read_acceleration = read_acceleration;
  korvo::ImageBuffer image;
  korvo::FileWriter writer;
  check(writer.begin(options, &image));
  for (uint32_t g = 0; g < kRowGroups; ++g) check(writer.add_row_group(int64_morsel(8, 1, g)));
  check(writer.finish());
  return std::vector<uint8_t>(image.data(), image.data() + image.size());
}

// 8,000 row groups of one row in 8 int64 columns, each with its statistics.
const std::vector<uint8_t>& many_row_groups_file() {
  static const std::vector<uint8_t> file = write_many_row_groups(false);
  return file;
}

// The same with read acceleration: every column's statistics block is filled.
const std::vector<uint8_t>& accelerated_row_groups_file() {
  static const std::vector<uint8_t> file = write_many_row_groups(true);
  return file;
}

uint32_t footer_bytes_of(const std::vector<uint8_t>& file) {
  return korvo::decode_file_tail(file.data() + file.size() - korvo::kFileTailBytes).footer_bytes;
}

void sweep_read_morsel(benchmark::State& state, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    for (uint32_t g = 0; g < kRowGroups; ++g) {
      CxxMorsel morsel;
      check(korvo::read_morsel(file.data(), file.size(), g, korvo::ReadOptions{}, &morsel));
      benchmark::DoNotOptimize(morsel.columns[0].view.data);
    }
  }
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["footer_MB"] = static_cast<double>(footer_bytes_of(file)) / 1e6;
}

void BM_ReadMorselPerRowGroup(benchmark::State& state) {
  sweep_read_morsel(state, many_row_groups_file());
}

void BM_ReadMorselPerRowGroupAccelerated(benchmark::State& state) {
  sweep_read_morsel(state, accelerated_row_groups_file());
}

// One checksum of the accelerated file's footer per row group, as the sweep
// above takes them.
void BM_FooterChecksumPerRowGroupAccelerated(benchmark::State& state) {
  const std::vector<uint8_t>& file = accelerated_row_groups_file();
  const uint32_t footer_bytes = footer_bytes_of(file);
  const uint8_t* footer = file.data() + file.size() - korvo::kFileTailBytes - footer_bytes;
  for (auto _ : state) {
    for (uint32_t g = 0; g < kRowGroups; ++g)
      benchmark::DoNotOptimize(korvo::checksum_xxh3_64(footer, footer_bytes));
  }
}

void BM_ReadRowGroupMetadataPerRowGroup(benchmark::State& state) {
  const std::vector<uint8_t>& file = many_row_groups_file();
  for (auto _ : state) {
    for (uint32_t g = 0; g < 8000; ++g) {
      korvo::RowGroupMetadata metadata;
      check(korvo::read_row_group_metadata(file.data(), file.size(), g, &metadata));
      benchmark::DoNotOptimize(metadata.columns.data());
    }
  }
}

void BM_ReadMetadata(benchmark::State& state) {
  const std::vector<uint8_t>& file = many_row_groups_file();
  for (auto _ : state) {
    korvo::FileMetadata metadata;
    check(korvo::read_metadata(file.data(), file.size(), &metadata));
    benchmark::DoNotOptimize(metadata.row_groups.data());
  }
}

// 40,000 names, every second column of 80,000 from the last one back, over a
// one-row file.
void BM_ProjectManyNames(benchmark::State& state) {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> out;
    check(korvo::write_morsel(int64_morsel(80000, 1, 0), korvo::WriteOptions(), &out));
    return out;
  }();
  korvo::ReadOptions options;
  for (uint32_t j = 80000; j >= 2; j -= 2) options.columns.push_back("c" + std::to_string(j - 1));
  for (auto _ : state) {
    CxxMorsel morsel;
    check(korvo::read_morsel(file.data(), file.size(), 0, options, &morsel));
    benchmark::DoNotOptimize(morsel.columns.data());
  }
}

BENCHMARK(BM_ReadMorselPerRowGroup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadMorselPerRowGroupAccelerated)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FooterChecksumPerRowGroupAccelerated)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadRowGroupMetadataPerRowGroup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadMetadata)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectManyNames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
