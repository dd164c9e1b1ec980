// Throughput of the integer encodings and section codecs, in GB/s of decoded
// bytes (10^9 bytes per second), beside a plain memcpy of the same decoded size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/encoding/bitpack.h"
#include "core/encoding/codecs.h"
#include "core/encoding/delta.h"
#include "support/section_compression.h"

namespace {

// Decoded sizes: 256 KiB (the codes stay in L2) and 4 MiB (they stream
// through the outer caches).
constexpr int64_t kSmall = 1 << 16;
// Counts are of codes, so 1 << 20 uint32 codes decode to 4 MiB; BM_DeltaDecode decodes uint64
// values, so the same count there decodes to twice the bytes.
constexpr int64_t kLarge = 1 << 20;

// Registers every width at both counts, with the count loop outermost; each run's args are (width,
// count), read back as range(0) and range(1).
void code_widths(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> widths) {
  for (int64_t count : {kSmall, kLarge}) {
    for (int64_t width : widths) b->Args({width, count});
  }
}

void report_rate(benchmark::State& state, size_t decoded_bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded_bytes));
  // kIsIterationInvariantRate multiplies the per-iteration byte count by the iterations and
  // divides by elapsed time; kIs1000 makes the suffixes powers of 1000, giving the decimal GB/s of
  // the header.
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(decoded_bytes),
                                              benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::OneK::kIs1000);
}

// Seeding with the width gives the encode and decode runs at one width the same codes.
std::vector<uint32_t> random_codes(uint32_t count, unsigned width) {
  std::mt19937_64 rng(width);
  // For width 7 the mask is 0x7F, so every code is below 128; widths of 32 or more take the full
  // 32-bit mask.
  const uint64_t mask = width >= 32 ? 0xFFFFFFFFu : (uint64_t{1} << width) - 1;
  std::vector<uint32_t> codes(count);
  for (auto& c : codes) c = static_cast<uint32_t>(rng() & mask);
  return codes;
}

// A packed section at any width, 32 included (which the encoder declines):
// the word writer of the encoder is not used here, a byte loop suffices.
std::vector<uint8_t> packed_section(const std::vector<uint32_t>& codes, unsigned width) {
  // An 8-byte header (count in bytes 0 to 3, width in byte 4, the rest zero) then the rounded-up
  // payload; for example, 65536 codes at width 13 are 851968 bits, or 106496 bytes.
  std::vector<uint8_t> section(8 + (uint64_t{codes.size()} * width + 7) / 8, 0);
  const uint32_t count = static_cast<uint32_t>(codes.size());
  std::memcpy(section.data(), &count, 4);
  section[4] = static_cast<uint8_t>(width);
  for (size_t i = 0; i < codes.size(); ++i) {
    for (unsigned b = 0; b < width; ++b) {
      if ((codes[i] >> b) & 1) {
        // Bits go least significant first, with code i starting at bit i*width; for example, width
        // 13, code 1, bit 2 is bit 15, which is payload byte 1, bit 7.
        const uint64_t bit = uint64_t{i} * width + b;
        section[8 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
  }
  return section;
}

void BM_Memcpy(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::vector<uint32_t> source = random_codes(count, 32);
  std::vector<uint32_t> destination(count);
  // DoNotOptimize with ClobberMemory keeps the compiler from dropping the copy whose result is
  // never read.
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), count * 4);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report_rate(state, count * 4);
}
BENCHMARK(BM_Memcpy)->Arg(kSmall)->Arg(kLarge);

void BM_BitpackDecode(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const uint32_t count = static_cast<uint32_t>(state.range(1));
  // The section is built once before timing, so only the decode is timed.
  const auto section = packed_section(random_codes(count, width), width);
  std::vector<uint32_t> destination(count);
  for (auto _ : state) {
    korvo::Status status =
        korvo::bitpack_decode_codes(section.data(), section.size(), count, destination.data());
    if (!status.ok()) state.SkipWithError(status.message.c_str());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report_rate(state, count * 4);
}
BENCHMARK(BM_BitpackDecode)->Apply([](auto* b) { code_widths(b, {1, 7, 13, 32}); });

void BM_BitpackEncode(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const uint32_t count = static_cast<uint32_t>(state.range(1));
  const auto codes = random_codes(count, width);
  // The cardinality is 2^width, for example 128 at width 7, the number of values the codes can
  // take.
  const uint32_t cardinality = width >= 32 ? 0xFFFFFFFFu : (1u << width);
  std::vector<uint8_t> section;
  for (auto _ : state) {
    // The section vector is reused across iterations, so the timed encode also refills the output
    // the previous one left.
    const bool packed = korvo::bitpack_encode_codes(codes.data(), count, cardinality, section);
    benchmark::DoNotOptimize(packed);
    benchmark::DoNotOptimize(section.data());
  }
  report_rate(state, count * 4);
}
// Width 32 is never packed (no saving): the encoder declines after sizing.
BENCHMARK(BM_BitpackEncode)->Apply([](auto* b) { code_widths(b, {1, 7, 13, 31}); });

void BM_DeltaDecode(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const uint32_t count = static_cast<uint32_t>(state.range(1));
  std::mt19937_64 rng(width);
  std::vector<uint64_t> values(count);
  uint64_t value = 1000;
  for (auto& v : values) {
    v = value;
    // Each step adds a random gap below 2^width, so values rise from 1000; at width 40 the values
    // soon exceed 32 bits.
    value += rng() & ((uint64_t{1} << width) - 1);
  }
  std::vector<uint8_t> section;
  // Encoding runs once before timing; if the encoder declines, the run is skipped.
  if (!korvo::delta_bitpack_encode(values.data(), count, 8, section)) {
    state.SkipWithError("not delta-coded");
    return;
  }
  std::vector<uint64_t> destination(count);
  for (auto _ : state) {
    korvo::Status status =
        korvo::delta_bitpack_decode(section.data(), section.size(), count, 8, destination.data());
    if (!status.ok()) state.SkipWithError(status.message.c_str());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  // The rate counts 8 bytes per decoded value.
  report_rate(state, count * 8);
}
BENCHMARK(BM_DeltaDecode)->Apply([](auto* b) { code_widths(b, {7, 13, 40}); });

// Selection codes of a low-cardinality column, stored plain: typical input of
// a compressed section.
std::vector<uint8_t> plain_codes() {
  // 6-bit codes stored in 4-byte words leave the high bytes of every word zero, which gives the
  // compressors repetition to find.
  const uint32_t count = static_cast<uint32_t>(kLarge);
  const auto codes = random_codes(count, 6);
  std::vector<uint8_t> bytes(count * 4);
  std::memcpy(bytes.data(), codes.data(), bytes.size());
  return bytes;
}

void BM_ZstdDecode(benchmark::State& state) {
  const auto plain = plain_codes();
  std::vector<uint8_t> frame;
  // The zstd level comes from the arg, 1, 3 or 9, so one plain input is compared at three levels.
  if (!korvo::testing::zstd_compress(plain.data(), plain.size(), static_cast<int>(state.range(0)),
                                     frame)) {
    state.SkipWithError("not compressed");
    return;
  }
  std::vector<uint8_t> destination(plain.size());
  for (auto _ : state) {
    korvo::Status status =
        korvo::zstd_decode(frame.data(), frame.size(), plain.size(), destination.data());
    if (!status.ok()) state.SkipWithError(status.message.c_str());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  // The ratio is plain bytes over frame bytes; for example, 4 MiB compressed to 1 MiB reports 4.
  state.counters["ratio"] = static_cast<double>(plain.size()) / static_cast<double>(frame.size());
  report_rate(state, plain.size());
}
BENCHMARK(BM_ZstdDecode)->Arg(1)->Arg(3)->Arg(9);

void BM_Lz4Decode(benchmark::State& state) {
  const auto plain = plain_codes();
  std::vector<uint8_t> block;
  if (!korvo::testing::lz4_compress(plain.data(), plain.size(), block)) {
    state.SkipWithError("not compressed");
    return;
  }
  std::vector<uint8_t> destination(plain.size());
  for (auto _ : state) {
    korvo::Status status =
        korvo::lz4_decode(block.data(), block.size(), plain.size(), destination.data());
    if (!status.ok()) state.SkipWithError(status.message.c_str());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.counters["ratio"] = static_cast<double>(plain.size()) / static_cast<double>(block.size());
  report_rate(state, plain.size());
}
// LZ4 takes no level here, so it has a single run on the same input as the zstd runs.
BENCHMARK(BM_Lz4Decode);

}  // namespace

// Supplies main, which parses the library's flags and runs every benchmark registered above.
BENCHMARK_MAIN();
