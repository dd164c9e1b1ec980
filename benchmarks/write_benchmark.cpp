// Write throughput of korvo::write_morsel, in GB/s of column bytes (10^9 bytes
// per second), beside a memcpy of the same bytes. The output vector is reused
// across iterations (the write keeps its capacity), as a caller writing many files
// would, so both sides copy into memory that is already mapped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/writer.h"

namespace {

constexpr uint32_t kInt64Rows = 10'000'000;
constexpr uint32_t kStringRows = 1'000'000;

void report_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["GB/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::OneK::kIs1000);
}

struct Int64Column {
  Int64Column() : values(kInt64Rows) {
    for (uint32_t i = 0; i < kInt64Rows; ++i) values[i] = static_cast<int64_t>(i) * 2654435761LL;
    MorselColumn column;
    column.view = brisel_vector_from_dense(values.data(), kInt64Rows, BRISEL_INT64, nullptr);
    column.owner = std::make_shared<VectorOwner>();
    morsel.columns.push_back(column);
    morsel.names.push_back("v");
  }
  std::vector<int64_t> values;
  CxxMorsel morsel;
};

// Strings of 5 to 12 bytes, all inline in their slots.
struct ShortStrings {
  ShortStrings() : slots(kStringRows) {
    for (uint32_t i = 0; i < kStringRows; ++i) {
      const std::string text = "s" + std::to_string(i * 7919u % 100000000u);
      slots[i].length = static_cast<uint32_t>(text.size());
      std::memcpy(slots[i].bytes, text.data(), text.size());
    }
    body.slots = slots.data();
    body.slot_count = kStringRows;
    body.type = BRISEL_STRING;
    MorselColumn column;
    column.view = brisel_vector_from_dense(&body, kStringRows, BRISEL_STRING, nullptr);
    column.owner = std::make_shared<VectorOwner>();
    morsel.columns.push_back(column);
    morsel.names.push_back("s");
  }
  std::vector<StringSlot> slots;
  StringBody body{};
  CxxMorsel morsel;
};

// One image vector per benchmark, kept across runs, and written once before
// timing so that its pages are mapped, as for a caller that reuses it.
std::vector<uint8_t>& warm_image(const CxxMorsel& morsel) {
  static std::vector<uint8_t> image;
  // A failure shows in the timed writes, which check their statuses.
  static_cast<void>(korvo::write_morsel(morsel, korvo::WriteOptions(), &image));
  return image;
}

void write_and_check(benchmark::State& state, const CxxMorsel& morsel,
                     std::vector<uint8_t>& image) {
  const korvo::Status status = korvo::write_morsel(morsel, korvo::WriteOptions(), &image);
  if (!status.ok()) state.SkipWithError(status.message.c_str());
  benchmark::DoNotOptimize(image.data());
}

void BM_WriteInt64Plain(benchmark::State& state) {
  static const Int64Column column;
  std::vector<uint8_t>& image = warm_image(column.morsel);
  for (auto _ : state) write_and_check(state, column.morsel, image);
  report_rate(state, column.values.size() * sizeof(int64_t));
}
BENCHMARK(BM_WriteInt64Plain)->Unit(benchmark::kMillisecond);

void BM_MemcpyInt64(benchmark::State& state) {
  static const Int64Column column;
  const size_t bytes = column.values.size() * sizeof(int64_t);
  std::vector<uint8_t> destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), column.values.data(), bytes);
    benchmark::ClobberMemory();
  }
  report_rate(state, bytes);
}
BENCHMARK(BM_MemcpyInt64)->Unit(benchmark::kMillisecond);

void BM_WriteShortStrings(benchmark::State& state) {
  static const ShortStrings column;
  std::vector<uint8_t>& image = warm_image(column.morsel);
  for (auto _ : state) write_and_check(state, column.morsel, image);
  report_rate(state, column.slots.size() * sizeof(StringSlot));
}
BENCHMARK(BM_WriteShortStrings)->Unit(benchmark::kMillisecond);

void BM_MemcpyShortStrings(benchmark::State& state) {
  static const ShortStrings column;
  const size_t bytes = column.slots.size() * sizeof(StringSlot);
  std::vector<uint8_t> destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), column.slots.data(), bytes);
    benchmark::ClobberMemory();
  }
  report_rate(state, bytes);
}
BENCHMARK(BM_MemcpyShortStrings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
