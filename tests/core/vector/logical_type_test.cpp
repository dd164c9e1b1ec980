#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/vector/logical_type_registry.h"
#include "korvo/brisel.h"
#include "support/child_processes.h"

namespace korvo {
namespace {

LogicalType descriptor(uint8_t kind, uint8_t unit, int16_t offset, uint8_t precision, uint8_t scale,
                       uint32_t dimension) {
  LogicalType d{};
  d.kind = kind;
  d.unit = unit;
  d.offset_minutes = offset;
  d.precision = precision;
  d.scale = scale;
  d.dimension = dimension;
  return d;
}

TEST(LogicalTypeIntern, EqualDescriptorsShareOneEntry) {
  const LogicalType a = descriptor(7, 2, -90, 18, 4, 0);
  const LogicalType* first = logical_type_intern(a);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, &a);
  EXPECT_EQ(logical_type_intern(a), first);

  LogicalType with_reserved = a;
  with_reserved.reserved[0] = 0xAA;
  with_reserved.reserved[1] = 0x55;
  EXPECT_EQ(logical_type_intern(with_reserved), first);

  EXPECT_EQ(first->kind, 7);
  EXPECT_EQ(first->unit, 2);
  EXPECT_EQ(first->offset_minutes, -90);
  EXPECT_EQ(first->precision, 18);
  EXPECT_EQ(first->scale, 4);
  EXPECT_EQ(first->dimension, 0u);
  EXPECT_EQ(first->reserved[0], 0);
  EXPECT_EQ(first->reserved[1], 0);
}

TEST(LogicalTypeIntern, EachIdentityFieldSeparatesEntries) {
  const LogicalType base = descriptor(9, 1, 60, 10, 2, 3);
  const LogicalType variants[] = {
      descriptor(10, 1, 60, 10, 2, 3), descriptor(9, 2, 60, 10, 2, 3),
      descriptor(9, 1, 61, 10, 2, 3),  descriptor(9, 1, 60, 11, 2, 3),
      descriptor(9, 1, 60, 10, 3, 3),  descriptor(9, 1, 60, 10, 2, 4),
  };
  const LogicalType* base_entry = logical_type_intern(base);
  std::set<const LogicalType*> pointers{base_entry};
  for (const LogicalType& v : variants) pointers.insert(logical_type_intern(v));
  EXPECT_EQ(pointers.size(), 7u);
  EXPECT_EQ(logical_type_intern(base), base_entry);
}

TEST(LogicalTypeIntern, PointersStayPutWhileTheRegistryGrows) {
  const LogicalType first_descriptor = descriptor(200, 0, 0, 0, 0, 1);
  const LogicalType* first = logical_type_intern(first_descriptor);
  for (uint32_t d = 2; d < 2000; ++d) logical_type_intern(descriptor(200, 0, 0, 0, 0, d));
  EXPECT_EQ(logical_type_intern(first_descriptor), first);
  EXPECT_EQ(first->dimension, 1u);
}

// A file of many columns carries many distinct descriptors: each of them gets
// its own entry, which keeps its address and contents while the registry
// grows, and interning an equal descriptor again finds that same entry.
TEST(LogicalTypeIntern, ManyDistinctDescriptorsEachKeepTheirEntry) {
  constexpr uint32_t kDescriptors = 100000;
  // Every identity field varies, so entries that differ in one field only are
  // among them; kind 202 keeps them apart from the other tests' descriptors.
  auto nth = [](uint32_t i) {
    return descriptor(202, static_cast<uint8_t>(i % 7), static_cast<int16_t>(i % 11) - 5,
                      static_cast<uint8_t>(i % 13), static_cast<uint8_t>(i % 3), i / 5);
  };
  std::vector<const LogicalType*> entries;
  entries.reserve(kDescriptors);
  for (uint32_t i = 0; i < kDescriptors; ++i) entries.push_back(logical_type_intern(nth(i)));
  EXPECT_EQ(std::set<const LogicalType*>(entries.begin(), entries.end()).size(), kDescriptors);
  for (uint32_t i = 0; i < kDescriptors; ++i) {
    LogicalType again = nth(i);
    again.reserved[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(logical_type_intern(again), entries[i]) << "descriptor " << i;
    const LogicalType expected = nth(i);
    ASSERT_EQ(entries[i]->unit, expected.unit) << "descriptor " << i;
    ASSERT_EQ(entries[i]->offset_minutes, expected.offset_minutes) << "descriptor " << i;
    ASSERT_EQ(entries[i]->precision, expected.precision) << "descriptor " << i;
    ASSERT_EQ(entries[i]->scale, expected.scale) << "descriptor " << i;
    ASSERT_EQ(entries[i]->dimension, expected.dimension) << "descriptor " << i;
  }
}

// Distinct descriptors that one fixed hash of the identity fields gives one
// value: a fold of bytes 0 to 5 (48 bits) with the dimension times the golden
// ratio constant, head ^ dimension * K, under a bijective 64-bit mixer. With
// head = d * K, wherever that product fits 48 bits, the fold is 0 for every
// dimension d.
std::vector<LogicalType> descriptors_folding_to_zero(size_t count) {
  constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
  std::vector<LogicalType> crafted;
  for (uint64_t d = 1; crafted.size() < count; ++d) {
    const uint64_t head = d * kGolden;
    if (head >> 48 != 0) continue;
    crafted.push_back(descriptor(static_cast<uint8_t>(head), static_cast<uint8_t>(head >> 8),
                                 static_cast<int16_t>(head >> 16), static_cast<uint8_t>(head >> 32),
                                 static_cast<uint8_t>(head >> 40), static_cast<uint32_t>(d)));
  }
  return crafted;
}

// Descriptors come from files: ones crafted against a fixed hash still spread
// over the registry's buckets, so no lookup walks all of them.
TEST(LogicalTypeIntern, DescriptorsCraftedToShareAFixedHashSpreadOverTheRegistry) {
  constexpr size_t kCrafted = 500;
  const std::vector<LogicalType> crafted = descriptors_folding_to_zero(kCrafted);
  std::vector<const LogicalType*> entries;
  for (const LogicalType& d : crafted) entries.push_back(logical_type_intern(d));
  EXPECT_EQ(std::set<const LogicalType*>(entries.begin(), entries.end()).size(), kCrafted);
  EXPECT_LE(logical_type_registry_longest_chain(), 12u);
  for (size_t i = 0; i < kCrafted; ++i) {
    ASSERT_EQ(logical_type_intern(crafted[i]), entries[i]) << i;
    ASSERT_EQ(entries[i]->dimension, crafted[i].dimension) << i;
  }
}

TEST(LogicalTypeIntern, ConcurrentInterningAgreesOnOnePointerPerDescriptor) {
  constexpr int kThreads = 8;
  constexpr uint32_t kDescriptors = 64;
  std::vector<std::vector<const LogicalType*>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      for (uint32_t d = 0; d < kDescriptors; ++d) {
        results[t].push_back(logical_type_intern(descriptor(201, 0, 0, 0, 0, d)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t], results[0]);
  EXPECT_EQ(std::set<const LogicalType*>(results[0].begin(), results[0].end()).size(),
            kDescriptors);
}

TEST(LogicalTypeIntern, AChildForkedWhileAnotherThreadInternsCanIntern) {
  // One thread interns without a pause, so forks land while it holds the
  // registry; each child then interns a descriptor of its own and the same.
  const LogicalType shared = descriptor(9, 1, 0, 0, 0, 0);
  const auto churn = [&shared] { (void)logical_type_intern(shared); };
  const auto in_child = [&shared] {
    const LogicalType* own = logical_type_intern(descriptor(9, 2, 0, 0, 0, 0));
    const LogicalType* same = logical_type_intern(shared);
    return own != nullptr && same != nullptr && same->unit == 1 ? 0 : 1;
  };
  EXPECT_EQ(korvo::testing::children_that_finish(300, churn, in_child), 300);
}

}  // namespace
}  // namespace korvo
