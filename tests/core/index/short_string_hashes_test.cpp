/*
 * Checks the kernels that hash inline short-string slots against the xxHash library (XXH64 with
 * seed 0, and XXH3_64bits), for each kernel set that runnable_kernels reports for this processor.
 * hash_short_slots hashes a run of slots, writes only the outputs it is given and lists long
 * slots' indices offset by a base. hash_listed hashes just the slots named in an index list.
 * hash_string_values hashes a range of a StringBody, long strings included, and fails when a long
 * string has no arena. Bytes past a short string's length and ranges ending at UINT32_MAX are
 * checked as edge cases.
 */
#include "core/index/short_string_hashes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <xxhash.h>

#include "support/kernel_levels.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::RawVector;
using testing::strings;

// Random bytes of every length from 0 to 100, each length several times, in
// an order that mixes short and long strings and leaves a count that is not
// a multiple of any kernel's width.
std::vector<std::string> every_length_strings() {
  // A fixed seed makes every run see the same strings. Nine rounds of lengths 0 to 100 make 909
  // values, and dropping one after the shuffle leaves 908.
  std::mt19937_64 rng(7);
  std::vector<std::string> values;
  for (int round = 0; round < 9; ++round) {
    for (size_t length = 0; length <= 100; ++length) {
      std::string value(length, '\0');
      for (char& c : value) c = static_cast<char>(rng());
      values.push_back(value);
    }
  }
  std::shuffle(values.begin(), values.end(), rng);
  values.pop_back();
  return values;
}

const StringBody& body_of(const RawVector& column) {
  // The column's vector data points at its StringBody, whose slots the kernels read directly.
  return *static_cast<const StringBody*>(column.vector().data);
}

using testing::runnable_kernels;

// Every kernel this processor runs gives XXH64 and XXH3 of each short string
// and lists exactly the long ones, whichever hashes it is asked for.
TEST(ShortStringHashes, KernelsMatchTheHashesOfEveryShortLength) {
  const std::vector<std::string> values = every_length_strings();
  RawVector column = strings(values);
  const StringBody& body = body_of(column);
  std::vector<uint32_t> expected_longs;
  for (uint32_t i = 0; i < values.size(); ++i) {
    // Long indices come back offset by the base of 100 passed to hash_short_slots, so slot i is
    // listed as 100 + i.
    if (values[i].size() > kInlineStringBytes) expected_longs.push_back(100 + i);
  }
  for (const auto& k : runnable_kernels(short_string_hash_kernels_at)) {
    // Bit 0 of wanted asks for XXH64 and bit 1 asks for XXH3. An unwanted hash gets a null output,
    // and its vector must stay all zeros. The list of long slots must be the same for all four
    // choices.
    for (int wanted = 0; wanted < 4; ++wanted) {
      std::vector<uint64_t> xxh64(values.size(), 0);
      std::vector<uint64_t> xxh3(values.size(), 0);
      std::vector<uint32_t> longs(values.size(), 0);
      const size_t count =
          hash_short_slots(*k.kernels, reinterpret_cast<const uint8_t*>(body.slots), values.size(),
                           (wanted & 1) ? xxh64.data() : nullptr,
                           (wanted & 2) ? xxh3.data() : nullptr, 100, longs.data());
      // The return value counts the listed long slots; entries past it are not part of the result.
      longs.resize(count);
      EXPECT_EQ(longs, expected_longs) << k.name();
      for (size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        // Long slots get no hash here, only a place in the list.
        if (v.size() > kInlineStringBytes) continue;
        const uint64_t want64 = (wanted & 1) ? XXH64(v.data(), v.size(), 0) : 0;
        const uint64_t want3 = (wanted & 2) ? XXH3_64bits(v.data(), v.size()) : 0;
        EXPECT_EQ(xxh64[i], want64) << k.name() << " length " << v.size();
        EXPECT_EQ(xxh3[i], want3) << k.name() << " length " << v.size();
      }
    }
  }
}

// A slot's bytes past its string's length are whatever its writer left
// there: no kernel may let them into a hash.
TEST(ShortStringHashes, BytesPastAShortStringAreNoPartOfItsHashes) {
  std::vector<std::string> values;
  for (size_t length = 0; length <= kInlineStringBytes; ++length) {
    // Each length has its own fill letter, so no string here is a prefix of another.
    values.push_back(std::string(length, static_cast<char>('a' + length)));
  }
  std::vector<StringSlot> slots = strings(values).slots;
  for (StringSlot& slot : slots) {
    // The 0xA5 filler would change any hash that read past the string's length.
    std::memset(slot.bytes + slot.length, 0xA5, kInlineStringBytes - slot.length);
  }
  for (const auto& k : runnable_kernels(short_string_hash_kernels_at)) {
    std::vector<uint64_t> xxh64(values.size(), 0);
    std::vector<uint64_t> xxh3(values.size(), 0);
    std::vector<uint32_t> longs(values.size(), 0);
    EXPECT_EQ(hash_short_slots(*k.kernels, reinterpret_cast<const uint8_t*>(slots.data()),
                               slots.size(), xxh64.data(), xxh3.data(), 0, longs.data()),
              0u);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& v = values[i];
      EXPECT_EQ(xxh64[i], XXH64(v.data(), v.size(), 0)) << k.name() << " length " << v.size();
      EXPECT_EQ(xxh3[i], XXH3_64bits(v.data(), v.size())) << k.name() << " length " << v.size();
      // The single-slot short_string_xxh64 and short_string_xxh3 must agree with the kernels.
      EXPECT_EQ(short_string_xxh64(slots[i]), xxh64[i]) << "length " << v.size();
      EXPECT_EQ(short_string_xxh3(slots[i]), xxh3[i]) << "length " << v.size();
    }
  }
  for (const auto& k : runnable_kernels(short_string_hash_kernels_at)) {
    std::vector<uint16_t> listed(values.size());
    // hash_listed writes each hash at its slot's index, not at its position in the list. Listing
    // every slot in order makes the two the same.
    for (size_t i = 0; i < listed.size(); ++i) listed[i] = static_cast<uint16_t>(i);
    std::vector<uint64_t> xxh64(values.size(), 0);
    std::vector<uint64_t> xxh3(values.size(), 0);
    k.kernels->hash_listed(reinterpret_cast<const uint8_t*>(slots.data()), listed.data(),
                           listed.size(), xxh64.data(), xxh3.data());
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& v = values[i];
      EXPECT_EQ(xxh64[i], XXH64(v.data(), v.size(), 0)) << k.name() << " listed, length " << i;
      EXPECT_EQ(xxh3[i], XXH3_64bits(v.data(), v.size())) << k.name() << " listed, length " << i;
    }
  }
}

// Every listed kernel this processor runs, over every short length,
// whichever hashes it is asked for, and counts that leave spare lanes.
TEST(ShortStringHashes, ListedKernelMatchesTheHashesOfEveryShortLength) {
  const std::vector<std::string> values = every_length_strings();
  const std::vector<StringSlot> slots = strings(values).slots;
  std::vector<uint16_t> listed;
  // Collects the indices of at most 255 short slots, in slot order.
  for (size_t i = 0; i < values.size() && listed.size() < 255; ++i) {
    if (values[i].size() <= kInlineStringBytes) listed.push_back(static_cast<uint16_t>(i));
  }
  for (const auto& k : runnable_kernels(short_string_hash_kernels_at)) {
    // Besides the full list, counts of 3 and 0 leave a kernel's lanes partly or wholly unused.
    // Hashes for entries at or past count must stay 0.
    for (size_t count : {listed.size(), size_t{3}, size_t{0}}) {
      for (int wanted = 0; wanted < 4; ++wanted) {
        std::vector<uint64_t> xxh64(values.size(), 0);
        std::vector<uint64_t> xxh3(values.size(), 0);
        k.kernels->hash_listed(reinterpret_cast<const uint8_t*>(slots.data()), listed.data(), count,
                               (wanted & 1) ? xxh64.data() : nullptr,
                               (wanted & 2) ? xxh3.data() : nullptr);
        for (size_t i = 0; i < listed.size(); ++i) {
          const std::string& v = values[listed[i]];
          const bool hashed = i < count;
          const uint64_t want64 = hashed && (wanted & 1) ? XXH64(v.data(), v.size(), 0) : 0;
          const uint64_t want3 = hashed && (wanted & 2) ? XXH3_64bits(v.data(), v.size()) : 0;
          EXPECT_EQ(xxh64[listed[i]], want64)
              << k.name() << " length " << v.size() << " of " << count;
          EXPECT_EQ(xxh3[listed[i]], want3)
              << k.name() << " length " << v.size() << " of " << count;
        }
      }
    }
  }
}

TEST(ShortStringHashes, ValuesOfARangeMatchTheirHashes) {
  const std::vector<std::string> values = every_length_strings();
  RawVector column = strings(values);
  const StringBody& body = body_of(column);
  const uint32_t first = 5;
  // The range skips 5 values at the front and 3 at the back, so it starts and ends away from the
  // body's edges. Outputs are indexed by d - first.
  const uint32_t end = static_cast<uint32_t>(values.size()) - 3;
  std::vector<uint64_t> xxh64(end - first, 0);
  std::vector<uint64_t> xxh3(end - first, 0);
  ASSERT_TRUE(hash_string_values(body, first, end, xxh64.data(), xxh3.data()));
  for (uint32_t d = first; d < end; ++d) {
    const std::string& v = values[d];
    EXPECT_EQ(xxh64[d - first], XXH64(v.data(), v.size(), 0)) << "length " << v.size();
    EXPECT_EQ(xxh3[d - first], XXH3_64bits(v.data(), v.size())) << "length " << v.size();
  }
}

TEST(ShortStringHashes, LongStringsWithoutAnArenaAreUnreachable) {
  RawVector column = strings({"short", std::string(20, 'x')});
  StringBody body = body_of(column);
  body.arena = nullptr;
  uint64_t xxh64[2];
  // [0, 1) holds only the short string, so it succeeds without the arena. [0, 2) reaches the
  // 20-byte long one and fails.
  EXPECT_TRUE(hash_string_values(body, 0, 1, xxh64, nullptr));
  EXPECT_FALSE(hash_string_values(body, 0, 2, xxh64, nullptr));
}

// The last values of the largest body a vector can address: its runs must
// not wrap around past UINT32_MAX and start over from the front. The slot
// array is reserved, not committed; only its last pages are touched.
TEST(ShortStringHashes, ValuesNearTheLargestIndexAreHashedOnce) {
  const uint64_t slot_count = UINT32_MAX;
  // MAP_NORESERVE reserves address space for UINT32_MAX slots without committing memory; only the
  // last 100 slots, written below, get pages.
  const size_t bytes = static_cast<size_t>(slot_count * sizeof(StringSlot));
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) GTEST_SKIP() << "no room to reserve the slot array";
  StringBody body{};
  body.slots = static_cast<StringSlot*>(mapping);
  body.slot_count = slot_count;
  const uint32_t end = UINT32_MAX;
  // end equals the slot count, so [first, end) is exactly the last 100 slots.
  const uint32_t first = end - 100;
  const std::string value = "near the end";
  for (uint32_t d = first; d < end; ++d) {
    body.slots[d].length = static_cast<uint32_t>(value.size());
    std::memcpy(body.slots[d].bytes, value.data(), value.size());
  }
  std::vector<uint64_t> xxh64(end - first, 0);
  std::vector<uint64_t> xxh3(end - first, 0);
  // Every output must hold this one string's hashes. A run that wrapped past UINT32_MAX would hash
  // front slots, which are zero-filled and read as empty strings.
  EXPECT_TRUE(hash_string_values(body, first, end, xxh64.data(), xxh3.data()));
  // The hashes are already copied out, so the mapping can be released before the checks.
  munmap(mapping, bytes);
  for (uint32_t i = 0; i < end - first; ++i) {
    EXPECT_EQ(xxh64[i], XXH64(value.data(), value.size(), 0));
    EXPECT_EQ(xxh3[i], XXH3_64bits(value.data(), value.size()));
  }
}

}  // namespace
}  // namespace korvo
