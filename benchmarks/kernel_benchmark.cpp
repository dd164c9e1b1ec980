// Every kernel family at every level this build and processor run (arg
// "level": 0 portable, 1 AVX2), on the inputs the writer hands
// it, in GB/s of input bytes: the checksum of 256 KiB (held in the cache)
// and of 64 MiB, its fused copy of 64 MiB; the statistics tally of int32,
// int64 and double rows, one in ten null, a zone-map chunk per call; the
// bloom bits of 1M distinct hashes; the short-string hashes of 1M slots of
// 1 to 12 bytes, both hashes and XXH64 alone. A level the build or the
// processor lacks is skipped with an error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/encoding/checksum_kernels.h"
#include "core/index/bloom_bits_kernels.h"
#include "core/index/short_string_hash_kernels.h"
#include "core/index/short_string_hashes.h"
#include "core/index/tally_kernels.h"
#include "korvo/brisel.h"

namespace {

using korvo::KernelLevel;

void report_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["GB/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::OneK::kIs1000);
}

// The kernels of the level named by arg 0, or null (the run skipped).
template <typename Table>
const Table* kernels_of(benchmark::State& state, const Table* (*at)(KernelLevel)) {
  const Table* kernels = at(static_cast<KernelLevel>(state.range(0)));
  if (kernels == nullptr) state.SkipWithError("no kernels of this level here");
  return kernels;
}

std::vector<uint8_t> random_bytes(size_t count) {
  std::mt19937_64 rng(1);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_Checksum(benchmark::State& state) {
  const korvo::ChecksumKernels* kernels = kernels_of(state, korvo::checksum_kernels_at);
  if (kernels == nullptr) return;
  const std::vector<uint8_t> bytes = random_bytes(static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(kernels->one_shot(bytes.data(), bytes.size()));
  report_rate(state, bytes.size());
}
BENCHMARK(BM_Checksum)->ArgsProduct({{0, 1}, {256 << 10, 64 << 20}})->ArgNames({"level", "bytes"});

void BM_ChecksumCopy(benchmark::State& state) {
  const korvo::ChecksumKernels* kernels = kernels_of(state, korvo::checksum_kernels_at);
  if (kernels == nullptr) return;
  const std::vector<uint8_t> bytes = random_bytes(64 << 20);
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernels->copy_one_pass(copy.data(), bytes.data(), bytes.size()));
  }
  report_rate(state, bytes.size());
}
BENCHMARK(BM_ChecksumCopy)->Arg(0)->Arg(1)->ArgName("level");

constexpr uint32_t kTallyRows = 4'000'000;
constexpr uint32_t kChunkRows = 8192;

// Arg 1: the item width in bytes (4: int32, 8: int64, 9: double).
void BM_Tally(benchmark::State& state) {
  const korvo::TallyKernels* kernels = kernels_of(state, korvo::tally_kernels_at);
  if (kernels == nullptr) return;
  const bool floating = state.range(1) == 9;
  const size_t width = floating ? 8 : static_cast<size_t>(state.range(1));
  const korvo::ItemKind kind = floating     ? korvo::ItemKind::FLOAT64
                               : width == 4 ? korvo::ItemKind::INT32
                                            : korvo::ItemKind::INT64;
  std::mt19937_64 rng(2);
  std::vector<uint8_t> values(kTallyRows * width);
  for (uint32_t row = 0; row < kTallyRows; ++row) {
    const uint64_t bits = rng() >> 12;
    if (floating) {
      const double value = static_cast<double>(bits) - 1e15;
      std::memcpy(&values[row * width], &value, width);
    } else {
      std::memcpy(&values[row * width], &bits, width);
    }
  }
  std::vector<uint8_t> validity(kTallyRows / 8, 0);
  for (uint32_t row = 0; row < kTallyRows; ++row) {
    if (rng() % 10 != 0) validity[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
  }
  for (auto _ : state) {
    for (uint32_t first = 0; first < kTallyRows; first += kChunkRows) {
      benchmark::DoNotOptimize(kernels->tally(kind, true, !floating, &values[first * width],
                                              &validity[first / 8], kChunkRows));
    }
  }
  report_rate(state, values.size());
}
BENCHMARK(BM_Tally)
    ->ArgsProduct({{0, 1}, {4, 8, 9}})
    ->ArgNames({"level", "width"})
    ->Unit(benchmark::kMillisecond);

void BM_BloomBits(benchmark::State& state) {
  const korvo::BloomBitsKernels* kernels = kernels_of(state, korvo::bloom_bits_kernels_at);
  if (kernels == nullptr) return;
  constexpr size_t kHashes = 1'000'000;
  // 7.3 bits per value: the default false-positive rate.
  const uint64_t blocks = kHashes * 73 / 2560;
  std::mt19937_64 rng(3);
  std::vector<uint64_t> hashes(kHashes);
  for (uint64_t& hash : hashes) hash = rng();
  std::vector<uint8_t> filter(32 * blocks);
  for (auto _ : state) {
    kernels->set_bits(filter.data(), blocks, hashes.data(), hashes.size());
    benchmark::DoNotOptimize(filter.data());
  }
  report_rate(state, hashes.size() * sizeof(uint64_t));
}
BENCHMARK(BM_BloomBits)->Arg(0)->Arg(1)->ArgName("level")->Unit(benchmark::kMillisecond);

// Arg 1: 1 for XXH64 alone (the bloom filter's), 2 for both hashes (the
// filter's and the ordering estimate's).
void BM_ShortStringHashes(benchmark::State& state) {
  const korvo::ShortStringHashKernels* kernels =
      kernels_of(state, korvo::short_string_hash_kernels_at);
  if (kernels == nullptr) return;
  constexpr size_t kSlots = 1'000'000;
  constexpr size_t kRun = 1024;
  std::mt19937_64 rng(4);
  std::vector<StringSlot> slots(kSlots);
  for (StringSlot& slot : slots) {
    slot.length = 1 + static_cast<uint32_t>(rng() % kInlineStringBytes);
    for (uint32_t i = 0; i < slot.length; ++i) slot.bytes[i] = static_cast<uint8_t>(rng());
  }
  std::vector<uint64_t> xxh64(kSlots);
  std::vector<uint64_t> xxh3(kSlots);
  uint32_t longs[kRun];
  const bool both = state.range(1) == 2;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(slots.data());
  for (auto _ : state) {
    for (size_t first = 0; first < kSlots; first += kRun) {
      const size_t count = kSlots - first < kRun ? kSlots - first : kRun;
      korvo::hash_short_slots(*kernels, bytes + 16 * first, count, &xxh64[first],
                              both ? &xxh3[first] : nullptr, static_cast<uint32_t>(first), longs);
    }
    benchmark::DoNotOptimize(xxh64.data());
  }
  report_rate(state, kSlots * sizeof(StringSlot));
}
BENCHMARK(BM_ShortStringHashes)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"level", "hashes"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
