// The choice of every kernel family's table, and every wide kernel against
// the portable one of its family on the same inputs: lengths and counts
// around the vector widths, nulls and the values at the ends of each range.
#include "core/kernel_dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/encoding/checksum_kernels.h"
#include "core/format/type_table.h"
#include "core/index/bloom_bits_kernels.h"
#include "core/index/short_string_hash_kernels.h"
#include "core/index/tally_kernels.h"
#include "support/kernel_levels.h"
#include "support/random_columns.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::kernel_level_name;
using testing::runnable_kernels;
using testing::wide_kernels;

TEST(KernelDispatch, SettingNamesTheWidestLevelAllowed) {
  struct Case {
    const char* setting;
    KernelLevel allowed;
  };
  const Case cases[] = {
      {nullptr, KernelLevel::AVX2},        {"", KernelLevel::AVX2},
      {"avx2", KernelLevel::AVX2},         {"portable", KernelLevel::PORTABLE},
      {"Portable", KernelLevel::PORTABLE}, {"avx2 ", KernelLevel::PORTABLE},
      {"avx512", KernelLevel::PORTABLE},   {"sse2", KernelLevel::PORTABLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel_level_allowed_by(c.setting), c.allowed)
        << (c.setting != nullptr ? c.setting : "(unset)");
  }
}

// The widest level at or below the allowed one that `at` gives.
template <typename Table>
KernelLevel expected_level(const Table* (*at)(KernelLevel)) {
  KernelLevel expected = KernelLevel::PORTABLE;
  for (const auto& [level, kernels] : runnable_kernels(at)) {
    if (level <= allowed_kernel_level()) expected = level;
  }
  return expected;
}

// Under KORVO_KERNELS=portable (a test step runs the suite so) every family
// runs its portable kernels; unset, the widest this processor runs.
TEST(KernelDispatch, EveryFamilyRunsTheWidestKernelsAllowed) {
  EXPECT_EQ(allowed_kernel_level(), kernel_level_allowed_by(std::getenv("KORVO_KERNELS")));
  const KernelLevel checksum = expected_level(checksum_kernels_at);
  EXPECT_EQ(&checksum_kernels(), checksum_kernels_at(checksum)) << kernel_level_name(checksum);
  const KernelLevel tally = expected_level(tally_kernels_at);
  EXPECT_EQ(&tally_kernels(), tally_kernels_at(tally)) << kernel_level_name(tally);
  const KernelLevel bloom = expected_level(bloom_bits_kernels_at);
  EXPECT_EQ(&bloom_bits_kernels(), bloom_bits_kernels_at(bloom)) << kernel_level_name(bloom);
  const KernelLevel strings = expected_level(short_string_hash_kernels_at);
  EXPECT_EQ(&short_string_hash_kernels(), short_string_hash_kernels_at(strings))
      << kernel_level_name(strings);
}

// A build without the wide kernels has none left in any family; one with
// them has them in each family that keeps some, on a processor that runs
// them.
TEST(KernelDispatch, WideKernelsAreThereExactlyInABuildWithThem) {
  const bool wide = build_has_wide_kernels() && processor_runs(KernelLevel::AVX2);
  EXPECT_EQ(checksum_kernels_at(KernelLevel::AVX2) != nullptr, wide);
  EXPECT_EQ(tally_kernels_at(KernelLevel::AVX2) != nullptr, wide);
  EXPECT_EQ(bloom_bits_kernels_at(KernelLevel::AVX2) != nullptr, wide);
  EXPECT_EQ(short_string_hash_kernels_at(KernelLevel::AVX2) != nullptr, wide);
}

std::vector<uint8_t> random_bytes(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// ---- Checksum ---------------------------------------------------------------

// XXH3 changes formula at 16, 128 and 240 bytes, takes 64-byte stripes and
// 1024-byte blocks; the copies change pieces at kChecksumPiece and stores at
// kStreamingCopyBytes.
TEST(WideKernels, ChecksumKernelsAgreeWithThePortableOnes) {
  const ChecksumKernels& portable = *checksum_kernels_at(KernelLevel::PORTABLE);
  const size_t lengths[] = {1,
                            3,
                            4,
                            8,
                            9,
                            16,
                            17,
                            31,
                            32,
                            33,
                            63,
                            64,
                            65,
                            127,
                            128,
                            129,
                            239,
                            240,
                            241,
                            255,
                            256,
                            257,
                            1023,
                            1024,
                            1025,
                            1087,
                            1088,
                            1089,
                            4095,
                            4096,
                            4097,
                            kChecksumPiece - 1,
                            kChecksumPiece,
                            kChecksumPiece + 1,
                            kStreamingCopyBytes - 1,
                            kStreamingCopyBytes,
                            kStreamingCopyBytes + 65};
  struct Fill {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const size_t room = kStreamingCopyBytes + 128;
  const Fill fills[] = {{"zeros", std::vector<uint8_t>(room, 0)},
                        {"ones", std::vector<uint8_t>(room, 0xFF)},
                        {"random", random_bytes(room, 5)}};
  for (const auto& [level, wide] : wide_kernels(checksum_kernels_at)) {
    for (const Fill& fill : fills) {
      for (size_t length : lengths) {
        SCOPED_TRACE(std::string(kernel_level_name(level)) + ", " + fill.name + ", " +
                     std::to_string(length) + " bytes");
        const uint8_t* data = fill.bytes.data() + 1;
        const uint64_t expected = portable.one_shot(data, length);
        EXPECT_EQ(wide->one_shot(data, length), expected);
        // Pieces that are no multiple of a stripe.
        alignas(kChecksumStateAlignment) unsigned char state[kChecksumStateBytes];
        wide->reset(state);
        for (size_t done = 0; done < length; done += 100) {
          wide->update(state, data + done, length - done < 100 ? length - done : 100);
        }
        EXPECT_EQ(wide->digest(state), expected);
        std::vector<uint8_t> wide_copy(length + 3, 0);
        std::vector<uint8_t> portable_copy(length + 3, 0);
        EXPECT_EQ(wide->copy_one_pass(wide_copy.data() + 3, data, length), expected);
        EXPECT_EQ(portable.copy_one_pass(portable_copy.data() + 3, data, length), expected);
        EXPECT_EQ(wide_copy, portable_copy);
      }
    }
  }
}

// ---- Statistics tally -------------------------------------------------------

// Validity of `count` rows: no bitmap, then bitmaps with every row valid,
// every row null, every other row valid, only the first, only the last, and
// one row in ten null.
std::vector<std::vector<uint8_t>> validity_patterns(uint32_t count, std::mt19937_64& rng) {
  const size_t bytes = (count + 7) / 8 + 1;
  std::vector<std::vector<uint8_t>> patterns;
  patterns.push_back({});
  for (int pattern = 0; pattern < 6; ++pattern) {
    std::vector<uint8_t> validity(bytes, 0);
    for (uint32_t row = 0; row < count; ++row) {
      const bool valid = pattern == 0   ? true
                         : pattern == 1 ? false
                         : pattern == 2 ? row % 2 == 1
                         : pattern == 3 ? row == 0
                         : pattern == 4 ? row + 1 == count
                                        : rng() % 10 != 0;
      if (valid) validity[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
    }
    patterns.push_back(validity);
  }
  return patterns;
}

bool same_tally(const DenseTally& a, const DenseTally& b) {
  return a.min == b.min && a.max == b.max && a.sum == b.sum;
}

// Counts around the 4, 8 and 16 lanes that a step of the kernels takes, and
// the largest call.
TEST(WideKernels, TallyKernelsAgreeWithThePortableOne) {
  const TallyKernels& portable = *tally_kernels_at(KernelLevel::PORTABLE);
  const uint32_t counts[] = {0,
                             1,
                             2,
                             3,
                             4,
                             5,
                             7,
                             8,
                             9,
                             15,
                             16,
                             17,
                             31,
                             32,
                             33,
                             63,
                             64,
                             65,
                             127,
                             8191,
                             8192,
                             8193,
                             kLargestDenseTally - 1,
                             kLargestDenseTally};
  std::mt19937_64 rng(2025);
  for (const auto& [level, wide] : wide_kernels(tally_kernels_at)) {
    for (const testing::TypeWidth& tw : testing::fixed_orderable_types()) {
      const ItemKind kind = type_item_kind(tw.type);
      if (!tally_kernel_takes(kind)) continue;
      for (uint32_t count : counts) {
        // Mostly the extremes of the type, NaNs, zeros and infinities.
        const std::vector<uint8_t> room =
            testing::random_items(rng, tw.type, tw.width, count + 1, 6);
        const uint8_t* items = room.data() + tw.width;
        const std::vector<std::vector<uint8_t>> patterns = validity_patterns(count, rng);
        for (size_t pattern = 0; pattern < patterns.size(); ++pattern) {
          const uint8_t* bits = patterns[pattern].empty() ? nullptr : patterns[pattern].data();
          for (int fields = 1; fields < 4; ++fields) {
            const bool range = (fields & 1) != 0;
            const bool sum = (fields & 2) != 0;
            EXPECT_TRUE(same_tally(wide->tally(kind, range, sum, items, bits, count),
                                   portable.tally(kind, range, sum, items, bits, count)))
                << kernel_level_name(level) << ", type " << tw.type << ", " << count
                << " rows, fields " << fields << ", validity pattern " << pattern;
          }
        }
      }
    }
  }
}

// ---- Bloom bits -------------------------------------------------------------

TEST(WideKernels, BloomBitsKernelsAgreeWithThePortableOne) {
  const BloomBitsKernels& portable = *bloom_bits_kernels_at(KernelLevel::PORTABLE);
  // The ends of both halves: the high half picks the block, the low half the bits.
  std::vector<uint64_t> hashes = {
      0,          ~0ull,      0xFFFFFFFFull,         0xFFFFFFFF00000000ull,
      1ull << 63, 1ull << 31, 0x8000000080000000ull, 1};
  std::mt19937_64 rng(3);
  while (hashes.size() < 300) hashes.push_back(rng());
  const uint64_t block_counts[] = {1, 2, 3, 7, 8, 1000, 65537};
  const size_t counts[] = {0, 1, 2, 7, 8, 9, 300};
  for (const auto& [level, wide] : wide_kernels(bloom_bits_kernels_at)) {
    for (uint64_t blocks : block_counts) {
      for (size_t count : counts) {
        std::vector<uint8_t> wide_blocks(32 * blocks, 0);
        std::vector<uint8_t> portable_blocks(32 * blocks, 0);
        wide->set_bits(wide_blocks.data(), blocks, hashes.data(), count);
        portable.set_bits(portable_blocks.data(), blocks, hashes.data(), count);
        EXPECT_EQ(wide_blocks, portable_blocks)
            << kernel_level_name(level) << ", " << blocks << " blocks, " << count << " hashes";
      }
    }
  }
}

// ---- Short-string hashes ----------------------------------------------------

// Slots of every short length, with bytes 0x00, 0xFF or random, and bytes
// past the string that are no part of it.
std::vector<StringSlot> short_slots_of_every_length() {
  std::mt19937_64 rng(17);
  std::vector<StringSlot> slots;
  for (int fill = 0; fill < 3; ++fill) {
    for (uint32_t length = 0; length <= kInlineStringBytes; ++length) {
      for (int copy = 0; copy < 3; ++copy) {
        StringSlot slot{};
        slot.length = length;
        for (uint32_t i = 0; i < kInlineStringBytes; ++i) {
          const uint8_t byte = fill == 0 ? 0x00 : fill == 1 ? 0xFF : static_cast<uint8_t>(rng());
          slot.bytes[i] = i < length ? byte : static_cast<uint8_t>(rng());
        }
        slots.push_back(slot);
      }
    }
  }
  return slots;
}

// Counts around the 4 lanes of a step, over slots listed out of order, with
// each pair of hashes asked for; the slots left out keep their hashes.
TEST(WideKernels, ShortStringHashKernelsAgreeWithThePortableOne) {
  const ShortStringHashKernels& portable = *short_string_hash_kernels_at(KernelLevel::PORTABLE);
  const std::vector<StringSlot> slots = short_slots_of_every_length();
  const uint8_t* slot_bytes = reinterpret_cast<const uint8_t*>(slots.data());
  std::vector<uint16_t> listed;
  for (size_t i = 0; i < slots.size(); ++i)
    listed.push_back(static_cast<uint16_t>((i * 7) % slots.size()));
  const size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, listed.size() - 1, listed.size()};
  constexpr uint64_t kUntouched = 0x5A5A5A5A5A5A5A5Aull;
  for (const auto& [level, wide] : wide_kernels(short_string_hash_kernels_at)) {
    for (size_t count : counts) {
      for (int wanted = 1; wanted < 4; ++wanted) {
        std::vector<uint64_t> hashes[2][2];
        for (auto& pair : hashes) {
          for (std::vector<uint64_t>& hash : pair) hash.assign(slots.size(), kUntouched);
        }
        const ShortStringHashKernels* kernels[2] = {wide, &portable};
        for (int k = 0; k < 2; ++k) {
          kernels[k]->hash_listed(slot_bytes, listed.data(), count,
                                  (wanted & 1) ? hashes[k][0].data() : nullptr,
                                  (wanted & 2) ? hashes[k][1].data() : nullptr);
        }
        EXPECT_EQ(hashes[0][0], hashes[1][0])
            << kernel_level_name(level) << ", XXH64 of " << count << ", wanted " << wanted;
        EXPECT_EQ(hashes[0][1], hashes[1][1])
            << kernel_level_name(level) << ", XXH3 of " << count << ", wanted " << wanted;
      }
    }
  }
}

}  // namespace
}  // namespace korvo
