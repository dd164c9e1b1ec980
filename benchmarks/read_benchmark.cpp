// Read throughput of korvo::read_morsel beside a memcpy of the same decoded
// bytes: a plain 10M-row int64 column, the same column compressed with LZ4
// and with zstd, and 1M short strings. Bytes per second count the decoded
// column bytes (8 per int64 row, 16 per string slot).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/encoding/codecs.h"
#include "korvo/brisel.h"
#include "korvo/options.h"
#include "korvo/reader.h"
#include "korvo/writer.h"
#include "support/section_compression.h"

namespace {

constexpr uint32_t kIntRows = 10'000'000;
constexpr uint32_t kStringRows = 1'000'000;

// Copies the view out of the owner before the owner is moved into the shared_ptr, so the column
// keeps a view whose backing memory lives as long as any copy of the column.
MorselColumn owned_column(std::unique_ptr<VectorOwner> owner) {
  MorselColumn column;
  column.view = owner->view;
  column.owner = std::shared_ptr<VectorOwner>(std::move(owner));
  return column;
}

// Slowly rising values with low-order noise, so the codecs find some, but
// not unlimited, redundancy.
CxxMorsel int64_morsel() {
  auto owner = std::make_unique<VectorOwner>();
  // The buffer goes to the owner as owned_data and stays alive with the column, so the view built
  // over it below remains valid.
  int64_t* values = static_cast<int64_t*>(brisel_malloc(sizeof(int64_t) * kIntRows));
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint32_t i = 0; i < kIntRows; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // (state >> 59) & 0xF keeps 4 bits, giving noise of 0 to 15, so each value stays in its own
    // band of 16 and the column rises strictly. For example, row 3 lands between 48 and 63.
    values[i] = static_cast<int64_t>(i) * 16 + static_cast<int64_t>((state >> 59) & 0xF);
  }
  owner->owned_data = values;
  owner->view = brisel_vector_from_dense(values, kIntRows, BRISEL_INT64, nullptr);
  CxxMorsel morsel;
  morsel.names = {"v"};
  morsel.columns.push_back(owned_column(std::move(owner)));
  return morsel;
}

// Short strings: every value fits inline in its slot.
CxxMorsel string_morsel() {
  // One block holds a StringBody header followed directly by the slot array. Zeroing it clears the
  // unused slot bytes and every body field not set below.
  const size_t block_size = sizeof(StringBody) + sizeof(StringSlot) * kStringRows;
  uint8_t* block = static_cast<uint8_t*>(brisel_malloc(block_size));
  std::memset(block, 0, block_size);
  StringBody* body = reinterpret_cast<StringBody*>(block);
  body->slots = reinterpret_cast<StringSlot*>(block + sizeof(StringBody));
  for (uint32_t i = 0; i < kStringRows; ++i) {
    // The text is "s" followed by a remainder below 1000003, so it has at most 7 digits and at
    // most 8 bytes. For example, i = 1 gives "s7919", length 5.
    const std::string text = "s" + std::to_string(i * 7919u % 1000003u);
    body->slots[i].length = static_cast<uint32_t>(text.size());
    std::memcpy(body->slots[i].bytes, text.data(), text.size());
  }
  body->slot_count = kStringRows;
  body->type = BRISEL_STRING;
  auto owner = std::make_unique<VectorOwner>();
  owner->owned_data = block;
  owner->view = brisel_vector_from_dense(block, kStringRows, BRISEL_STRING, nullptr);
  CxxMorsel morsel;
  morsel.names = {"s"};
  morsel.columns.push_back(owned_column(std::move(owner)));
  return morsel;
}

std::vector<uint8_t> write(const CxxMorsel& morsel, korvo::SectionCodec codec) {
  korvo::WriteOptions options;
  options.codec = codec;
  // Only zstd takes a level, fixed at 3; other codecs get 0.
  options.zstd_level = codec == korvo::SectionCodec::ZSTD ? 3 : 0;
  std::vector<uint8_t> file;
  korvo::Status status = korvo::write_morsel(morsel, options, &file);
  // This runs outside any benchmark state, so there is nowhere to report an error and the process
  // stops instead.
  if (!status.ok()) std::abort();
  return file;
}

const std::vector<uint8_t>& int64_file(korvo::SectionCodec codec) {
  // The column is built once, on the first call, and shared by all three int64 file benchmarks.
  static const CxxMorsel morsel = int64_morsel();
  static std::vector<uint8_t> files[3];
  // Each codec's integer value indexes its own cached file. An empty vector marks one not yet
  // written, so each file is written at its first use and reused after that.
  std::vector<uint8_t>& file = files[static_cast<int>(codec)];
  if (file.empty()) file = write(morsel, codec);
  return file;
}

const std::vector<uint8_t>& strings_file() {
  // The string morsel is a temporary; only the encoded bytes are kept.
  static const std::vector<uint8_t> file = write(string_morsel(), korvo::SectionCodec::NONE);
  return file;
}

void read_loop(benchmark::State& state, const std::vector<uint8_t>& file, uint64_t decoded_bytes) {
  for (auto _ : state) {
    // A fresh morsel each iteration means the allocation of the decoded buffers, and their release
    // when the morsel goes out of scope, fall inside the timed loop.
    CxxMorsel morsel;
    korvo::Status status =
        korvo::read_morsel(file.data(), file.size(), 0, korvo::ReadOptions{}, &morsel);
    if (!status.ok()) {
      state.SkipWithError(status.message.c_str());
      return;
    }
    // Touching the decoded data pointer keeps the read from being optimised away. It relies on a
    // successful read having produced column 0.
    benchmark::DoNotOptimize(morsel.columns[0].view.data);
  }
  // Throughput counts decoded bytes, not file bytes. For the int64 reads that is 80,000,000 bytes
  // per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded_bytes));
  // The file size is reported in units of 10^6 bytes, so compression ratios can be read beside the
  // speeds.
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_ReadInt64Plain(benchmark::State& state) {
  read_loop(state, int64_file(korvo::SectionCodec::NONE), 8ull * kIntRows);
}
void BM_ReadInt64Lz4(benchmark::State& state) {
  read_loop(state, int64_file(korvo::SectionCodec::LZ4), 8ull * kIntRows);
}
void BM_ReadInt64Zstd(benchmark::State& state) {
  read_loop(state, int64_file(korvo::SectionCodec::ZSTD), 8ull * kIntRows);
}
void BM_ReadShortStrings(benchmark::State& state) {
  read_loop(state, strings_file(), 16ull * kStringRows);
}

// The baseline: the decoded bytes copied into a fresh block, as the reader
// must place them into a buffer of their own; and into a block reused across
// iterations, whose pages are already mapped.
void memcpy_loop(benchmark::State& state, uint64_t bytes, bool fresh) {
  std::vector<uint8_t> source(bytes, 0x5A);
  // A reused block is allocated and written once before timing, so its pages are mapped before the
  // loop starts.
  void* reused = fresh ? nullptr : brisel_malloc(bytes);
  if (reused != nullptr) std::memset(reused, 0, bytes);
  for (auto _ : state) {
    // In the fresh case each iteration allocates and frees its own block, so mapping new pages
    // counts toward the time, as it does for the reader.
    void* target = fresh ? brisel_malloc(bytes) : reused;
    std::memcpy(target, source.data(), bytes);
    benchmark::DoNotOptimize(target);
    // ClobberMemory makes the copied bytes count as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
    if (fresh) brisel_free(target);
  }
  brisel_free(reused);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MemcpyInt64FreshBlock(benchmark::State& state) {
  memcpy_loop(state, 8ull * kIntRows, true);
}
void BM_MemcpyInt64ReusedBlock(benchmark::State& state) {
  memcpy_loop(state, 8ull * kIntRows, false);
}
void BM_MemcpyStringSlotsFreshBlock(benchmark::State& state) {
  memcpy_loop(state, 16ull * kStringRows, true);
}

// The raw codec on the same column bytes, decoded into a block reused across
// iterations: the speed the LZ4 and zstd reads are held to.
void raw_decode_loop(benchmark::State& state, korvo::SectionCodec codec) {
  // This builds its own static copy of the int64 column, the same data the reader benchmarks
  // write.
  static const CxxMorsel morsel = int64_morsel();
  const BriselVector& view = morsel.columns[0].view;
  const size_t bytes = 8ull * kIntRows;
  std::vector<uint8_t> compressed;
  const bool shrunk = codec == korvo::SectionCodec::LZ4
                          ? korvo::testing::lz4_compress(view.data, bytes, compressed)
                          : korvo::testing::zstd_compress(view.data, bytes, 3, compressed);
  // A false result from the compress helper skips the benchmark, since there would be nothing to
  // decode.
  if (!shrunk) {
    state.SkipWithError("the column did not compress");
    return;
  }
  // The target is allocated and zeroed before timing, matching the warm, reused block of the
  // memcpy baseline.
  std::vector<uint8_t> target(bytes, 0);
  for (auto _ : state) {
    const korvo::Status status =
        codec == korvo::SectionCodec::LZ4
            ? korvo::lz4_decode(compressed.data(), compressed.size(), bytes, target.data())
            : korvo::zstd_decode(compressed.data(), compressed.size(), bytes, target.data());
    if (!status.ok()) {
      state.SkipWithError(status.message.c_str());
      return;
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RawLz4DecodeInt64(benchmark::State& state) {
  raw_decode_loop(state, korvo::SectionCodec::LZ4);
}
void BM_RawZstdDecodeInt64(benchmark::State& state) {
  raw_decode_loop(state, korvo::SectionCodec::ZSTD);
}

// UseRealTime reports wall-clock time, in milliseconds, for every benchmark registered here.
BENCHMARK(BM_ReadInt64Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadInt64Lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadInt64Zstd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawLz4DecodeInt64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawZstdDecodeInt64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyInt64FreshBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyInt64ReusedBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadShortStrings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyStringSlotsFreshBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// BENCHMARK_MAIN supplies main(), which parses the benchmark flags and runs the registered
// benchmarks.
BENCHMARK_MAIN();
