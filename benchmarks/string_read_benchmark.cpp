// Read speed of a string column beside its physical limits, each ratio taken
// within one run: 2M strings (65 % of 1-12 bytes, stored inline, 35 % of
// 13-64 bytes, whose bytes go to the arena), written without a codec, with
// LZ4 and with zstd 3. A plain read is held to a memcpy of the file's bytes
// into a warm buffer; an LZ4 or zstd read to the raw decompression of the
// same two sections (slots and arena) into warm buffers.
//
//   string_read_benchmark [repeats [only]]   best of `repeats` runs (default
//                                            15); `only` (plain, lz4, zstd)
//                                            runs that read alone, for a profiler
//
// Pin it to one core (taskset -c N) for figures worth comparing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/encoding/codecs.h"
#include "korvo/brisel.h"
#include "korvo/options.h"
#include "korvo/reader.h"
#include "korvo/writer.h"
#include "support/section_compression.h"

namespace {

constexpr uint32_t kRows = 2'000'000;

// The slots and arena of the data set, as a string body holds them.
struct PlainColumn {
  std::vector<uint8_t> slots;
  std::vector<uint8_t> arena;
};

PlainColumn make_strings() {
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<uint32_t> short_length(1, 12);
  std::uniform_int_distribution<uint32_t> long_length(13, 64);
  std::uniform_int_distribution<int> letter('a', 'z');
  PlainColumn column;
  column.slots.assign(sizeof(StringSlot) * kRows, 0);
  uint8_t text[64];
  for (uint32_t i = 0; i < kRows; ++i) {
    const uint32_t length = unit(random) < 0.35 ? long_length(random) : short_length(random);
    for (uint32_t b = 0; b < length; ++b) text[b] = static_cast<uint8_t>(letter(random));
    uint8_t* slot = column.slots.data() + sizeof(StringSlot) * i;
    std::memcpy(slot, &length, 4);
    if (length <= kInlineStringBytes) {
      std::memcpy(slot + 4, text, length);
      continue;
    }
    const uint32_t offset = static_cast<uint32_t>(column.arena.size());
    std::memcpy(slot + 4, text, 4);
    std::memcpy(slot + 12, &offset, 4);
    column.arena.insert(column.arena.end(), text, text + length);
  }
  return column;
}

CxxMorsel morsel_of(const PlainColumn& column) {
  const size_t block_size = sizeof(StringBody) + column.slots.size() + column.arena.size();
  uint8_t* block = static_cast<uint8_t*>(brisel_malloc(block_size));
  StringBody* body = reinterpret_cast<StringBody*>(block);
  std::memset(body, 0, sizeof *body);
  body->slots = reinterpret_cast<StringSlot*>(block + sizeof(StringBody));
  body->arena = block + sizeof(StringBody) + column.slots.size();
  std::memcpy(body->slots, column.slots.data(), column.slots.size());
  std::memcpy(body->arena, column.arena.data(), column.arena.size());
  body->slot_count = kRows;
  body->arena_used = column.arena.size();
  body->arena_capacity = column.arena.size();
  body->type = BRISEL_STRING;
  auto owner = std::make_unique<VectorOwner>();
  owner->owned_data = block;
  owner->view = brisel_vector_from_dense(block, kRows, BRISEL_STRING, nullptr);
  CxxMorsel morsel;
  morsel.names = {"s"};
  MorselColumn result;
  result.view = owner->view;
  result.owner = std::shared_ptr<VectorOwner>(std::move(owner));
  morsel.columns.push_back(std::move(result));
  return morsel;
}

std::vector<uint8_t> write(const CxxMorsel& morsel, korvo::SectionCodec codec) {
  korvo::WriteOptions options;
  options.codec = codec;
  options.zstd_level = codec == korvo::SectionCodec::ZSTD ? 3 : 0;
  std::vector<uint8_t> file;
  const korvo::Status status = korvo::write_morsel(morsel, options, &file);
  if (!status.ok()) {
    std::fprintf(stderr, "write failed: %s\n", status.message.c_str());
    std::abort();
  }
  return file;
}

double best_seconds(int repeats, const std::function<void()>& run) {
  run();  // warms the caches and the reused blocks
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

double read_seconds(const std::vector<uint8_t>& file, int repeats) {
  return best_seconds(repeats, [&] {
    CxxMorsel morsel;
    const korvo::Status status =
        korvo::read_morsel(file.data(), file.size(), 0, korvo::ReadOptions{}, &morsel);
    if (!status.ok()) {
      std::fprintf(stderr, "read failed: %s\n", status.message.c_str());
      std::abort();
    }
  });
}

double memcpy_seconds(size_t bytes, int repeats) {
  std::vector<uint8_t> source(bytes, 0x5A);
  std::vector<uint8_t> target(bytes, 0);
  return best_seconds(repeats, [&] {
    std::memcpy(target.data(), source.data(), bytes);
    asm volatile("" : : "r"(target.data()) : "memory");
  });
}

// Both sections compressed as the writer compresses them, decoded into warm
// buffers; a section the codec does not shrink is stored plain by the writer,
// so its part of the reference is a copy.
double raw_decode_seconds(const PlainColumn& column, korvo::SectionCodec codec, int repeats) {
  struct Job {
    const std::vector<uint8_t>* plain = nullptr;
    std::vector<uint8_t> stored;  // empty: kept plain
    std::vector<uint8_t> target;
  };
  std::vector<Job> jobs;
  for (const std::vector<uint8_t>* plain : {&column.slots, &column.arena}) {
    Job job;
    job.plain = plain;
    const bool shrunk =
        codec == korvo::SectionCodec::LZ4
            ? korvo::testing::lz4_compress(plain->data(), plain->size(), job.stored)
            : korvo::testing::zstd_compress(plain->data(), plain->size(), 3, job.stored);
    if (!shrunk) job.stored.clear();
    std::printf("  %s section: %.1f MB %s %.1f MB\n", plain == &column.slots ? "slot" : "arena",
                plain->size() / 1e6, shrunk ? "stored as" : "kept plain,",
                (shrunk ? job.stored.size() : plain->size()) / 1e6);
    job.target.assign(plain->size(), 0);
    jobs.push_back(std::move(job));
  }
  return best_seconds(repeats, [&] {
    for (Job& job : jobs) {
      korvo::Status status;
      if (job.stored.empty()) {
        std::memcpy(job.target.data(), job.plain->data(), job.target.size());
      } else if (codec == korvo::SectionCodec::LZ4) {
        status = korvo::lz4_decode(job.stored.data(), job.stored.size(), job.target.size(),
                                   job.target.data());
      } else {
        status = korvo::zstd_decode(job.stored.data(), job.stored.size(), job.target.size(),
                                    job.target.data());
      }
      if (!status.ok()) std::abort();
      asm volatile("" : : "r"(job.target.data()) : "memory");
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 15;
  const PlainColumn column = make_strings();
  const CxxMorsel morsel = morsel_of(column);
  if (argc > 2) {
    const std::string only = argv[2];
    const korvo::SectionCodec codec = only == "lz4"    ? korvo::SectionCodec::LZ4
                                      : only == "zstd" ? korvo::SectionCodec::ZSTD
                                                       : korvo::SectionCodec::NONE;
    const std::vector<uint8_t> file = write(morsel, codec);
    std::printf("%s read %.2f ms\n", only.c_str(), read_seconds(file, repeats) * 1e3);
    return 0;
  }
  const double plain_bytes = static_cast<double>(column.slots.size() + column.arena.size());
  std::printf("2M strings: %.1f MB of slots, %.1f MB of arena\n", column.slots.size() / 1e6,
              column.arena.size() / 1e6);

  const std::vector<uint8_t> plain_file = write(morsel, korvo::SectionCodec::NONE);
  const double plain_read = read_seconds(plain_file, repeats);
  const double copy = memcpy_seconds(plain_file.size(), repeats);
  std::printf("plain: file %.1f MB, read %.2f ms, memcpy %.2f ms, read / memcpy %.2f\n",
              plain_file.size() / 1e6, plain_read * 1e3, copy * 1e3, copy / plain_read);

  for (const auto codec : {korvo::SectionCodec::LZ4, korvo::SectionCodec::ZSTD}) {
    const char* label = codec == korvo::SectionCodec::LZ4 ? "lz4" : "zstd";
    const std::vector<uint8_t> file = write(morsel, codec);
    const double read = read_seconds(file, repeats);
    const double raw = raw_decode_seconds(column, codec, repeats);
    std::printf(
        "%s: file %.1f MB, read %.2f ms (%.0f MB/s plain), raw decode %.2f ms, "
        "read / raw %.2f\n",
        label, file.size() / 1e6, read * 1e3, plain_bytes / read / 1e6, raw * 1e3, raw / read);
  }
  return 0;
}
