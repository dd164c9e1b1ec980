// The physical type table shared by the writer, value ordering and the
// reader: item widths and the four predicates that decide which statistics,
// orderings and encodings a column gets.
#include "korvo/brisel.h"

#include <array>

namespace korvo {
namespace {

constexpr uint32_t kTypeTableSize = 107;  // codes 1..107

enum TypeTrait : uint8_t {
  kMinMax = 0x01,
  kSum = 0x02,
  kOrderable = 0x04,
  kDelta = 0x08,
};

struct TypeEntry {
  uint32_t code;
  uint8_t width;
  uint8_t traits;
};

// Every code the system knows; every other code has width 0 and no trait.
constexpr TypeEntry kKnownTypes[] = {
    {1, 1, kMinMax | kSum | kOrderable},
    {2, 2, kMinMax | kSum | kOrderable},
    {3, 4, kMinMax | kSum | kOrderable | kDelta},
    {4, 8, kMinMax | kSum | kOrderable | kDelta},
    {5, 8, kMinMax | kSum | kOrderable | kDelta},
    {20, 4, kMinMax | kOrderable},
    {21, 8, kMinMax | kOrderable},
    {30, 4, kMinMax | kOrderable | kDelta},
    {40, 8, kMinMax | kOrderable | kDelta},
    {41, 4, kMinMax | kOrderable | kDelta},
    {42, 8, kMinMax | kOrderable | kDelta},
    {43, 16, kMinMax | kOrderable},
    {50, 0, kMinMax},
    {60, 0, kMinMax | kOrderable},
    {63, 0, kMinMax | kOrderable},
    {64, 0, kMinMax | kOrderable},
    {65, 0, 0},
    {80, 0, 0},
    {101, 0, 0},
    {102, 0, 0},
    {103, 16, kOrderable},
    {104, 1, kMinMax | kSum | kOrderable},
    {105, 2, kMinMax | kSum | kOrderable},
    {106, 4, kMinMax | kSum | kOrderable | kDelta},
    {107, 8, kMinMax | kSum | kOrderable | kDelta},
};

struct TypeTables {
  std::array<uint8_t, kTypeTableSize> width{};   // indexed by code - 1
  std::array<uint8_t, kTypeTableSize> traits{};  // indexed by code - 1
};

constexpr TypeTables build_tables() {
  TypeTables tables{};
  for (const TypeEntry& entry : kKnownTypes) {
    tables.width[entry.code - 1] = entry.width;
    tables.traits[entry.code - 1] = entry.traits;
  }
  return tables;
}

constexpr TypeTables kTables = build_tables();

bool in_table(BriselType type) { return type >= 1 && type <= kTypeTableSize; }

bool has_trait(BriselType type, TypeTrait trait) {
  return in_table(type) && (kTables.traits[type - 1] & trait) != 0;
}

}  // namespace

uint8_t type_item_width(BriselType type) {
  return in_table(type) ? kTables.width[type - 1] : 0;
}

bool type_is_string(BriselType type) {
  return type == 60 || type == 63 || type == 64 || type == 65;
}

bool type_has_min_max(BriselType type) { return has_trait(type, kMinMax); }
bool type_has_sum(BriselType type) { return has_trait(type, kSum); }
bool type_is_orderable(BriselType type) { return has_trait(type, kOrderable); }
bool type_supports_delta(BriselType type) { return has_trait(type, kDelta); }

uint64_t fixed_item_width(BriselType type, const LogicalType* logical) {
  // Bool, strings, ARRAY and the null type are sized by their own rules.
  if (type == BRISEL_BOOL || type_is_string(type) || type == BRISEL_ARRAY ||
      type == BRISEL_NULL) {
    return 0;
  }
  if (type == BRISEL_FIXED_SIZE) {
    return logical != nullptr ? 2 * static_cast<uint64_t>(logical->dimension) : 0;
  }
  return type_item_width(type);
}

}  // namespace korvo
