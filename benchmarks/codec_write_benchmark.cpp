// Write time of korvo::write_morsel with a codec and with read acceleration,
// on 10 million values of three kinds: random int64 (incompressible, every
// value distinct), random float64 (the same, as doubles) and int64 drawn from
// 64 distinct values (compressible; ordered with read acceleration).
//
// BM_Write/<data>/<codec>/<accel>: codec 0 none, 1 zstd (level 1), 2 LZ4.
// BM_RawCodec/<data>/<codec>: the codec's own one-shot call on the same bytes
// into a buffer that is already mapped, the floor for a compressed write.
// Rates are GB/s of column bytes (10^9 bytes per second).
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/writer.h"

namespace {

constexpr uint32_t kRows = 10'000'000;

enum DataKind : int64_t { kRandomInt64 = 0, kRandomFloat64 = 1, kInt64Of64Distinct = 2 };

struct Column {
  explicit Column(DataKind kind) : values(kRows) {
    std::mt19937_64 rng(17);
    std::vector<uint64_t> pool(64);
    for (uint64_t& v : pool) v = rng();
    BriselType type = BRISEL_INT64;
    for (uint64_t& v : values) {
      if (kind == kRandomInt64) {
        v = rng();
      } else if (kind == kRandomFloat64) {
        const double d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
        std::memcpy(&v, &d, sizeof d);
        type = 21;  // float64
      } else {
        v = pool[rng() % pool.size()];
      }
    }
    MorselColumn column;
    column.view = brisel_vector_from_dense(values.data(), kRows, type, nullptr);
    column.owner = std::make_shared<VectorOwner>();
    morsel.columns.push_back(column);
    morsel.names.push_back("v");
  }
  size_t bytes() const { return values.size() * sizeof(uint64_t); }
  std::vector<uint64_t> values;
  CxxMorsel morsel;
};

const Column& column_of(int64_t kind) {
  static const Column random_int64(kRandomInt64);
  static const Column random_float64(kRandomFloat64);
  static const Column few_distinct(kInt64Of64Distinct);
  if (kind == kRandomInt64) return random_int64;
  if (kind == kRandomFloat64) return random_float64;
  return few_distinct;
}

void report_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["GB/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::OneK::kIs1000);
}

// One image for every run, written once before timing, as for a caller that
// writes many files: the runs then time the writer, not the first touch of
// the image's pages.
std::vector<uint8_t>& shared_image() {
  static std::vector<uint8_t> image;
  return image;
}

void BM_Write(benchmark::State& state) {
  const Column& column = column_of(state.range(0));
  korvo::WriteOptions options;
  options.codec = static_cast<korvo::SectionCodec>(state.range(1));
  options.zstd_level = options.codec == korvo::SectionCodec::ZSTD ? 1 : 0;
  options.read_acceleration = state.range(2) != 0;
  std::vector<uint8_t>& image = shared_image();
  korvo::Status status = korvo::write_morsel(column.morsel, options, &image);
  for (auto _ : state) {
    status = korvo::write_morsel(column.morsel, options, &image);
    benchmark::DoNotOptimize(image.data());
  }
  if (!status.ok()) state.SkipWithError(status.message.c_str());
  report_rate(state, column.bytes());
  state.counters["file_MB"] = static_cast<double>(image.size()) / 1e6;
}
BENCHMARK(BM_Write)
    ->ArgsProduct({{kRandomInt64, kRandomFloat64, kInt64Of64Distinct}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"data", "codec", "accel"})
    ->Unit(benchmark::kMillisecond);

void BM_RawCodec(benchmark::State& state) {
  const Column& column = column_of(state.range(0));
  const bool zstd = state.range(1) == 1;
  const size_t length = column.bytes();
  const size_t bound = zstd ? ZSTD_compressBound(length)
                            : static_cast<size_t>(LZ4_compressBound(static_cast<int>(length)));
  std::vector<char> output(bound);
  ZSTD_CCtx* context = ZSTD_createCCtx();
  size_t n = 0;
  for (auto _ : state) {
    n = zstd ? ZSTD_compressCCtx(context, output.data(), bound, column.values.data(), length, 1)
             : static_cast<size_t>(LZ4_compress_default(
                   reinterpret_cast<const char*>(column.values.data()), output.data(),
                   static_cast<int>(length), static_cast<int>(bound)));
    benchmark::DoNotOptimize(output.data());
  }
  ZSTD_freeCCtx(context);
  report_rate(state, length);
  state.counters["out_MB"] = static_cast<double>(n) / 1e6;
}
BENCHMARK(BM_RawCodec)
    ->ArgsProduct({{kRandomInt64, kRandomFloat64, kInt64Of64Distinct}, {1, 2}})
    ->ArgNames({"data", "codec"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
