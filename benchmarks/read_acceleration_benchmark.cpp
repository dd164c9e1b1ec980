// Write throughput of korvo::write_morsel with read acceleration off (arg 0)
// and on (arg 1), in GB/s of column bytes, for a low-cardinality int64 column
// (ordered, delta-coded, zone map), a high-cardinality int64 column (ordering
// declined by sampling; statistics and zone map only) and string columns of
// low, medium and high cardinality (ordering unless declined by the distinct
// estimate, bloom filter, zone map). The counter
// file_MB gives the size of the written file. BM_OrderDecision times the
// ordering decision alone on the high-cardinality column, to compare with the
// plain write of the same column. After the runs the file sizes are printed
// side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/index/value_order.h"
#include "korvo/brisel.h"
#include "korvo/writer.h"

namespace {

constexpr uint32_t kInt64Rows = 4'000'000;
constexpr uint32_t kStringRows = 1'000'000;

struct Int64Column {
  Int64Column(uint32_t rows, uint32_t distinct) : values(rows) {
    std::mt19937_64 rng(7);
    std::vector<int64_t> pool(distinct);
    for (int64_t& v : pool) v = static_cast<int64_t>(rng() >> 20);
    for (int64_t& v : values) v = distinct ? pool[rng() % distinct] : static_cast<int64_t>(rng());
    MorselColumn column;
    column.view = brisel_vector_from_dense(values.data(), rows, BRISEL_INT64, nullptr);
    column.owner = std::make_shared<VectorOwner>();
    morsel.columns.push_back(column);
    morsel.names.push_back("v");
  }
  size_t bytes() const { return values.size() * sizeof(int64_t); }
  std::vector<int64_t> values;
  CxxMorsel morsel;
};

// Strings of 6 to 30 bytes, about half of them past the 12 inline bytes.
std::vector<std::string> mixed_texts(uint32_t rows, uint32_t distinct) {
  std::mt19937_64 rng(11);
  std::vector<std::string> texts(rows);
  for (uint32_t i = 0; i < rows; ++i) {
    const uint64_t pick = distinct ? rng() % distinct : rng();
    texts[i] = (pick & 1 ? "customer-region-" : "id") + std::to_string(pick % 100000000u);
  }
  return texts;
}

// `distinct` random lowercase values of `length` bytes each, in random row
// order or ascending.
std::vector<std::string> fixed_length_texts(uint32_t rows, uint32_t distinct, uint32_t length,
                                            bool sorted_rows) {
  std::mt19937_64 rng(13);
  std::vector<std::string> pool(distinct);
  for (std::string& text : pool) {
    text.resize(length);
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
  }
  std::sort(pool.begin(), pool.end());
  std::vector<std::string> texts(rows);
  for (uint32_t i = 0; i < rows; ++i) {
    texts[i] = pool[sorted_rows ? uint64_t{i} * distinct / rows : rng() % distinct];
  }
  return texts;
}

struct StringColumn {
  StringColumn(uint32_t rows, uint32_t distinct) : StringColumn(mixed_texts(rows, distinct)) {}
  explicit StringColumn(const std::vector<std::string>& texts) : slots(texts.size()) {
    const uint32_t rows = static_cast<uint32_t>(texts.size());
    for (const std::string& text : texts) {
      if (text.size() > kInlineStringBytes) arena.insert(arena.end(), text.begin(), text.end());
    }
    uint32_t offset = 0;
    for (uint32_t i = 0; i < rows; ++i) {
      StringSlot& slot = slots[i];
      std::memset(&slot, 0, sizeof slot);
      slot.length = static_cast<uint32_t>(texts[i].size());
      if (texts[i].size() <= kInlineStringBytes) {
        std::memcpy(slot.bytes, texts[i].data(), texts[i].size());
      } else {
        std::memcpy(slot.bytes, texts[i].data(), 4);
        std::memcpy(slot.bytes + 8, &offset, 4);
        offset += slot.length;
      }
    }
    body.slots = slots.data();
    body.slot_count = rows;
    body.arena = arena.data();
    body.arena_used = arena.size();
    body.arena_capacity = arena.size();
    body.type = BRISEL_STRING;
    MorselColumn column;
    column.view = brisel_vector_from_dense(&body, rows, BRISEL_STRING, nullptr);
    column.owner = std::make_shared<VectorOwner>();
    morsel.columns.push_back(column);
    morsel.names.push_back("s");
  }
  size_t bytes() const { return slots.size() * sizeof(StringSlot) + arena.size(); }
  std::vector<StringSlot> slots;
  std::vector<uint8_t> arena;
  StringBody body{};
  CxxMorsel morsel;
};

const Int64Column& low_cardinality_int64() {
  static const Int64Column column(kInt64Rows, 1000);
  return column;
}
const Int64Column& high_cardinality_int64() {
  static const Int64Column column(kInt64Rows, 0);
  return column;
}
const StringColumn& low_cardinality_strings() {
  static const StringColumn column(kStringRows, 500);
  return column;
}
// Enough distinct values that the sample does not show repetition, so the
// used values are sorted whole rather than deduplicated by hashing first.
const StringColumn& medium_cardinality_strings() {
  static const StringColumn column(kStringRows, 5000);
  return column;
}
const StringColumn& high_cardinality_strings() {
  static const StringColumn column(kStringRows, 0);
  return column;
}

korvo::WriteOptions options_for(int64_t accelerate) {
  korvo::WriteOptions options;
  options.read_acceleration = accelerate != 0;
  return options;
}

// File sizes by column label and acceleration, for the table at the end.
struct SizeRow {
  std::string label;
  size_t column_bytes = 0;
  size_t file_bytes[2] = {0, 0};
};
std::vector<SizeRow>& size_rows() {
  static std::vector<SizeRow> rows;
  return rows;
}
void record_size(const std::string& label, size_t column_bytes, int64_t accelerate,
                 size_t file_bytes) {
  for (SizeRow& row : size_rows()) {
    if (row.label == label) {
      row.file_bytes[accelerate != 0] = file_bytes;
      return;
    }
  }
  SizeRow row;
  row.label = label;
  row.column_bytes = column_bytes;
  row.file_bytes[accelerate != 0] = file_bytes;
  size_rows().push_back(row);
}

// The image vector is reused across iterations (begin keeps its capacity) and
// written once before timing, so its pages are mapped, as for a caller that
// writes many files.
void run_write(benchmark::State& state, const std::string& label, const CxxMorsel& morsel,
               size_t column_bytes) {
  const korvo::WriteOptions options = options_for(state.range(0));
  std::vector<uint8_t> image;
  korvo::Status status = korvo::write_morsel(morsel, options, &image);
  if (!status.ok()) {
    state.SkipWithError(status.message.c_str());
    return;
  }
  for (auto _ : state) {
    status = korvo::write_morsel(morsel, options, &image);
    if (!status.ok()) state.SkipWithError(status.message.c_str());
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * column_bytes));
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(column_bytes),
                                              benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::OneK::kIs1000);
  state.counters["file_MB"] = static_cast<double>(image.size()) / 1e6;
  record_size(label, column_bytes, state.range(0), image.size());
}

void BM_WriteLowCardinalityInt64(benchmark::State& state) {
  const Int64Column& column = low_cardinality_int64();
  run_write(state, "int64, 1000 distinct", column.morsel, column.bytes());
}
BENCHMARK(BM_WriteLowCardinalityInt64)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accel")
    ->Unit(benchmark::kMillisecond);

void BM_WriteHighCardinalityInt64(benchmark::State& state) {
  const Int64Column& column = high_cardinality_int64();
  run_write(state, "int64, all distinct", column.morsel, column.bytes());
}
BENCHMARK(BM_WriteHighCardinalityInt64)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accel")
    ->Unit(benchmark::kMillisecond);

void BM_WriteLowCardinalityStrings(benchmark::State& state) {
  const StringColumn& column = low_cardinality_strings();
  run_write(state, "strings, 500 distinct", column.morsel, column.bytes());
}
BENCHMARK(BM_WriteLowCardinalityStrings)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accel")
    ->Unit(benchmark::kMillisecond);

void BM_WriteMediumCardinalityStrings(benchmark::State& state) {
  const StringColumn& column = medium_cardinality_strings();
  run_write(state, "strings, 5000 distinct", column.morsel, column.bytes());
}
BENCHMARK(BM_WriteMediumCardinalityStrings)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accel")
    ->Unit(benchmark::kMillisecond);

void BM_WriteHighCardinalityStrings(benchmark::State& state) {
  const StringColumn& column = high_cardinality_strings();
  run_write(state, "strings, all distinct", column.morsel, column.bytes());
}
BENCHMARK(BM_WriteHighCardinalityStrings)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accel")
    ->Unit(benchmark::kMillisecond);

// Strings of one length (8: inline; 24: in the arena) at distinct counts
// from 16 to a quarter of the rows: the accelerated write's cost per row
// should stay nearly flat across them.
void BM_WriteStringsByCardinality(benchmark::State& state) {
  const uint32_t length = static_cast<uint32_t>(state.range(1));
  const uint32_t distinct = static_cast<uint32_t>(state.range(2));
  const bool sorted_rows = state.range(3) != 0;
  static std::map<std::tuple<uint32_t, uint32_t, bool>, std::unique_ptr<StringColumn>> columns;
  std::unique_ptr<StringColumn>& column = columns[{length, distinct, sorted_rows}];
  if (!column) {
    column = std::make_unique<StringColumn>(
        fixed_length_texts(kStringRows, distinct, length, sorted_rows));
  }
  run_write(state,
            "strings " + std::to_string(length) + " B, " + std::to_string(distinct) + " distinct" +
                (sorted_rows ? ", sorted" : ""),
            column->morsel, column->bytes());
}
BENCHMARK(BM_WriteStringsByCardinality)
    ->ArgsProduct({{0, 1}, {8, 24}, {16, 256, 4096, 65536, kStringRows / 4}, {0, 1}})
    ->ArgNames({"accel", "length", "distinct", "sorted"})
    ->Unit(benchmark::kMillisecond);

// The ordering decision alone: on this column it must decline after the
// marking pass and the sample, at a small fraction of the plain write.
void BM_OrderDecisionHighCardinalityInt64(benchmark::State& state) {
  const Int64Column& column = high_cardinality_int64();
  for (auto _ : state) {
    korvo::OrderedColumn ordered;
    const korvo::Status status =
        korvo::order_column(column.morsel.columns[0].view, nullptr, "v", &ordered);
    if (!status.ok() || ordered.ordered) state.SkipWithError("ordering was not declined");
    benchmark::DoNotOptimize(ordered.ordered);
  }
}
BENCHMARK(BM_OrderDecisionHighCardinalityInt64)->Unit(benchmark::kMillisecond);

void BM_OrderDecisionHighCardinalityStrings(benchmark::State& state) {
  const StringColumn& column = high_cardinality_strings();
  for (auto _ : state) {
    korvo::OrderedColumn ordered;
    const korvo::Status status =
        korvo::order_column(column.morsel.columns[0].view, nullptr, "s", &ordered);
    if (!status.ok() || ordered.ordered) state.SkipWithError("ordering was not declined");
    benchmark::DoNotOptimize(ordered.ordered);
  }
}
BENCHMARK(BM_OrderDecisionHighCardinalityStrings)->Unit(benchmark::kMillisecond);

void print_file_sizes() {
  if (size_rows().empty()) return;
  std::printf("\n%-24s %14s %14s %14s %8s\n", "column", "column bytes", "file (off)", "file (on)",
              "on/off");
  for (const SizeRow& row : size_rows()) {
    const double ratio =
        row.file_bytes[0] != 0 ? static_cast<double>(row.file_bytes[1]) / row.file_bytes[0] : 0.0;
    std::printf("%-24s %14zu %14zu %14zu %8.3f\n", row.label.c_str(), row.column_bytes,
                row.file_bytes[0], row.file_bytes[1], ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_file_sizes();
  benchmark::Shutdown();
  return 0;
}
