// Value ordering of int64 columns: a low-cardinality column is deduplicated by
// hashing and sorted; a high-cardinality one must be declined after the
// marking pass and the sample, at a small cost next to copying the column
// once (the plain-copy baseline shows that cost). Also the decline of a
// distinct string column and the statistics row scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/index/statistics.h"
#include "core/index/value_order.h"
#include "korvo/brisel.h"

namespace {

struct Int64Column {
  std::vector<int64_t> values;
  std::vector<uint32_t> selection;

  BriselVector vector() const {
    BriselVector v{};
    v.data = values.data();
    v.selection = selection.data();
    v.data_length = static_cast<uint32_t>(values.size());
    v.length = static_cast<uint32_t>(selection.size());
    v.type = 4;
    v.flags = SEL_IDENTITY | SEL_PERMUTATION;
    return v;
  }
};

// `rows` values drawn from `distinct` random int64 values; distinct == 0
// gives every row its own value.
Int64Column make_column(uint32_t rows, uint32_t distinct) {
  std::mt19937_64 rng(42);
  Int64Column column;
  std::vector<int64_t> pool(distinct);
  for (int64_t& v : pool) v = static_cast<int64_t>(rng());
  column.values.resize(rows);
  for (int64_t& v : column.values)
    v = distinct ? pool[rng() % distinct] : static_cast<int64_t>(rng());
  column.selection.resize(rows);
  for (uint32_t i = 0; i < rows; ++i) column.selection[i] = i;
  return column;
}

void report(benchmark::State& state, const Int64Column& column) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * column.values.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * column.values.size() * 8);
}

void BM_OrderLowCardinality(benchmark::State& state) {
  Int64Column column = make_column(static_cast<uint32_t>(state.range(0)), 1000);
  uint32_t distinct = 0;
  for (auto _ : state) {
    korvo::OrderedColumn out;
    korvo::Status status = korvo::order_column(column.vector(), nullptr, "low", &out);
    if (!status.ok() || !out.ordered) state.SkipWithError("expected the column to be ordered");
    distinct = out.distinct_count;
    benchmark::DoNotOptimize(out.codes.data());
  }
  state.counters["distinct"] = distinct;
  report(state, column);
}

void BM_OrderHighCardinalityDeclines(benchmark::State& state) {
  Int64Column column = make_column(static_cast<uint32_t>(state.range(0)), 0);
  for (auto _ : state) {
    korvo::OrderedColumn out;
    korvo::Status status = korvo::order_column(column.vector(), nullptr, "high", &out);
    if (!status.ok() || out.ordered) state.SkipWithError("expected the column to be declined");
    benchmark::DoNotOptimize(out.ordered);
  }
  report(state, column);
}

// What writing the column plainly costs at least: one copy of its bytes.
void BM_PlainCopyBaseline(benchmark::State& state) {
  Int64Column column = make_column(static_cast<uint32_t>(state.range(0)), 0);
  std::vector<uint8_t> out(column.values.size() * 8);
  for (auto _ : state) {
    std::memcpy(out.data(), column.values.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, column);
}

// Strings of 16 bytes or more (in the arena), every row distinct: declined by
// the distinct-value estimate, which hashes every used value once.
struct StringColumn {
  std::vector<StringSlot> slots;
  std::vector<uint8_t> arena;
  StringBody body{};
  std::vector<uint32_t> selection;

  explicit StringColumn(uint32_t rows) {
    for (uint32_t i = 0; i < rows; ++i) {
      std::string s = "customer-" + std::to_string(1000000000u + i);
      StringSlot slot{};
      slot.length = static_cast<uint32_t>(s.size());
      std::memcpy(slot.bytes, s.data(), 4);
      uint32_t offset = static_cast<uint32_t>(arena.size());
      std::memcpy(slot.bytes + 8, &offset, 4);
      arena.insert(arena.end(), s.begin(), s.end());
      slots.push_back(slot);
      selection.push_back(i);
    }
    body.slots = slots.data();
    body.arena = arena.data();
    body.slot_count = slots.size();
    body.arena_used = body.arena_capacity = arena.size();
    body.type = 60;
  }
  BriselVector vector() const {
    BriselVector v{};
    v.data = &body;
    v.selection = selection.data();
    v.data_length = v.length = static_cast<uint32_t>(selection.size());
    v.type = 60;
    return v;
  }
};

void BM_OrderDistinctStringsDeclines(benchmark::State& state) {
  StringColumn column(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    korvo::OrderedColumn out;
    korvo::Status status = korvo::order_column(column.vector(), nullptr, "strings", &out);
    if (!status.ok() || out.ordered) state.SkipWithError("expected the column to be declined");
    benchmark::DoNotOptimize(out.ordered);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * column.arena.size());
}

void BM_StatisticsRowScan(benchmark::State& state) {
  Int64Column column = make_column(static_cast<uint32_t>(state.range(0)), 0);
  for (auto _ : state) {
    korvo::ColumnStatistics stats;
    if (!korvo::compute_statistics(column.vector(), nullptr, "high", &stats).ok())
      state.SkipWithError("expected the statistics to be computed");
    benchmark::DoNotOptimize(stats);
  }
  report(state, column);
}

BENCHMARK(BM_OrderLowCardinality)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderHighCardinalityDeclines)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopyBaseline)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderDistinctStringsDeclines)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatisticsRowScan)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
