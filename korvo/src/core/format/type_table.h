// The physical type table: for every type code, how its stored values are
// held (its storage class and, for fixed-width numbers, the item they are),
// its item width, and the traits that decide which statistics, orderings and
// encodings a column of it gets. The writer, value ordering, statistics and
// the reader all ask this table instead of listing codes of their own.
#pragma once

#include <array>
#include <cstdint>

#include "korvo/brisel.h"

namespace korvo {

// How a type's stored values are laid out in a vector and in its sections.
enum class StorageClass : uint8_t {
  NONE,         // a code this build does not know: no layout at all
  FIXED_WIDTH,  // data_length items of the table's item width
  FIXED_SIZE,   // data_length items of 2 * dimension bytes (the LogicalType's)
  BITS,         // one bit per stored value, (data_length + 7) / 8 bytes
  STRING,       // a StringBody: slots and arena
  ARRAY,        // length + 1 signed 32-bit offsets into one child vector
  NULL_VALUES,  // nothing stored: every row is null
};

// The machine value one stored item of a fixed-width type is.
enum class ItemKind : uint8_t {
  NONE,  // not a fixed-width type
  INT8,
  INT16,
  INT32,
  INT64,
  UINT8,
  UINT16,
  UINT32,
  UINT64,
  FLOAT32,
  FLOAT64,
  INTERVAL,  // two signed 64-bit integers
  INT128,    // low 64 bits first, then the signed high 64 bits
};

enum TypeTrait : uint8_t {
  kMinMax = 0x01,        // statistics and zone maps keep ordinal ranges
  kSum = 0x02,           // statistics keep a 128-bit sum
  kOrderable = 0x04,     // value ordering may re-encode the column
  kDelta = 0x08,         // an ordered column's data may be delta-coded
  kNeedsLogical = 0x10,  // the stored bits mean nothing without a LogicalType
};

struct TypeInfo {
  uint8_t width = 0;  // bytes per stored value in the width table; 0 when none
  StorageClass storage = StorageClass::NONE;
  ItemKind item = ItemKind::NONE;
  uint8_t traits = 0;
};

namespace type_table_detail {

struct KnownType {
  uint32_t code;
  TypeInfo info;
};

constexpr uint8_t kSummed = kMinMax | kSum | kOrderable;
constexpr uint8_t kUnsummed = kMinMax | kOrderable;

// Every code the system knows; every other code has width 0, no storage class
// and no trait.
constexpr KnownType kKnownTypes[] = {
    {BRISEL_INT8, {1, StorageClass::FIXED_WIDTH, ItemKind::INT8, kSummed}},
    {BRISEL_INT16, {2, StorageClass::FIXED_WIDTH, ItemKind::INT16, kSummed}},
    {BRISEL_INT32, {4, StorageClass::FIXED_WIDTH, ItemKind::INT32, kSummed | kDelta}},
    {BRISEL_INT64, {8, StorageClass::FIXED_WIDTH, ItemKind::INT64, kSummed | kDelta}},
    {BRISEL_LOGICAL_INT64_SUMMED,
     {8, StorageClass::FIXED_WIDTH, ItemKind::INT64, kSummed | kDelta | kNeedsLogical}},
    {BRISEL_FLOAT32, {4, StorageClass::FIXED_WIDTH, ItemKind::FLOAT32, kUnsummed}},
    {BRISEL_FLOAT64, {8, StorageClass::FIXED_WIDTH, ItemKind::FLOAT64, kUnsummed}},
    {BRISEL_INT32_UNSUMMED, {4, StorageClass::FIXED_WIDTH, ItemKind::INT32, kUnsummed | kDelta}},
    {BRISEL_LOGICAL_INT64_40,
     {8, StorageClass::FIXED_WIDTH, ItemKind::INT64, kUnsummed | kDelta | kNeedsLogical}},
    {BRISEL_LOGICAL_INT32,
     {4, StorageClass::FIXED_WIDTH, ItemKind::INT32, kUnsummed | kDelta | kNeedsLogical}},
    {BRISEL_LOGICAL_INT64_42,
     {8, StorageClass::FIXED_WIDTH, ItemKind::INT64, kUnsummed | kDelta | kNeedsLogical}},
    {BRISEL_INTERVAL, {16, StorageClass::FIXED_WIDTH, ItemKind::INTERVAL, kUnsummed}},
    {BRISEL_BOOL, {0, StorageClass::BITS, ItemKind::NONE, kMinMax}},
    {BRISEL_STRING, {0, StorageClass::STRING, ItemKind::NONE, kUnsummed}},
    {BRISEL_STRING_63, {0, StorageClass::STRING, ItemKind::NONE, kUnsummed}},
    {BRISEL_STRING_64, {0, StorageClass::STRING, ItemKind::NONE, kUnsummed}},
    {BRISEL_STRING_UNORDERED, {0, StorageClass::STRING, ItemKind::NONE, 0}},
    {BRISEL_ARRAY, {0, StorageClass::ARRAY, ItemKind::NONE, 0}},
    {BRISEL_NULL, {0, StorageClass::NULL_VALUES, ItemKind::NONE, 0}},
    {BRISEL_FIXED_SIZE, {0, StorageClass::FIXED_SIZE, ItemKind::NONE, kNeedsLogical}},
    {BRISEL_INT128, {16, StorageClass::FIXED_WIDTH, ItemKind::INT128, kOrderable | kNeedsLogical}},
    {BRISEL_UINT8, {1, StorageClass::FIXED_WIDTH, ItemKind::UINT8, kSummed}},
    {BRISEL_UINT16, {2, StorageClass::FIXED_WIDTH, ItemKind::UINT16, kSummed}},
    {BRISEL_UINT32, {4, StorageClass::FIXED_WIDTH, ItemKind::UINT32, kSummed | kDelta}},
    {BRISEL_UINT64, {8, StorageClass::FIXED_WIDTH, ItemKind::UINT64, kSummed | kDelta}},
};

// Codes 1 to 107 have entries; entry 0 (also code 0) is the empty one that
// every code outside the table gets.
constexpr uint32_t kLargestTableCode = 107;

using Table = std::array<TypeInfo, kLargestTableCode + 1>;

constexpr Table build_table() {
  Table table{};
  for (const KnownType& known : kKnownTypes) table[known.code] = known.info;
  return table;
}

inline constexpr Table kTable = build_table();

}  // namespace type_table_detail

// The table's entry for any u32 code.
inline constexpr const TypeInfo& type_info(BriselType type) {
  return type_table_detail::kTable[type <= type_table_detail::kLargestTableCode ? type : 0];
}

inline constexpr StorageClass type_storage_class(BriselType type) {
  return type_info(type).storage;
}
inline constexpr ItemKind type_item_kind(BriselType type) { return type_info(type).item; }

inline constexpr bool type_has_trait(BriselType type, TypeTrait trait) {
  return (type_info(type).traits & trait) != 0;
}

}  // namespace korvo
