// The records that cross into the brisel morsel module must keep that
// module's layout exactly: these offsets are what its build uses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "korvo/brisel.h"

namespace {

// offsetof is only conditionally supported for records with C++ members, so
// the owner and morsel records are measured on an instance.
template <typename Record, typename Member>
size_t offset_in(const Record& record, const Member& member) {
  return static_cast<size_t>(reinterpret_cast<const char*>(&member) -
                             reinterpret_cast<const char*>(&record));
}

TEST(BriselLayout, BriselVector) {
  EXPECT_EQ(sizeof(BriselVector), 40u);
  EXPECT_EQ(alignof(BriselVector), 8u);
  EXPECT_EQ(offsetof(BriselVector, data), 0u);
  EXPECT_EQ(offsetof(BriselVector, selection), 8u);
  EXPECT_EQ(offsetof(BriselVector, data_length), 16u);
  EXPECT_EQ(offsetof(BriselVector, length), 20u);
  EXPECT_EQ(offsetof(BriselVector, validity), 24u);
  EXPECT_EQ(offsetof(BriselVector, type), 32u);
  EXPECT_EQ(offsetof(BriselVector, flags), 36u);
}

TEST(BriselLayout, StringSlotAndBody) {
  EXPECT_EQ(sizeof(StringSlot), 16u);
  EXPECT_EQ(offsetof(StringSlot, length), 0u);
  EXPECT_EQ(offsetof(StringSlot, bytes), 4u);

  EXPECT_EQ(sizeof(StringBody), 56u);
  EXPECT_EQ(alignof(StringBody), 8u);
  EXPECT_EQ(offsetof(StringBody, slots), 0u);
  EXPECT_EQ(offsetof(StringBody, arena), 8u);
  EXPECT_EQ(offsetof(StringBody, slot_count), 16u);
  EXPECT_EQ(offsetof(StringBody, arena_used), 24u);
  EXPECT_EQ(offsetof(StringBody, arena_capacity), 32u);
  EXPECT_EQ(offsetof(StringBody, validity), 40u);
  EXPECT_EQ(offsetof(StringBody, reserved), 48u);
  EXPECT_EQ(offsetof(StringBody, payloads_elided), 49u);
  EXPECT_EQ(offsetof(StringBody, type), 52u);
}

TEST(BriselLayout, LogicalTypeIsTwelvePackedBytes) {
  EXPECT_EQ(sizeof(LogicalType), 12u);
  EXPECT_EQ(offsetof(LogicalType, kind), 0u);
  EXPECT_EQ(offsetof(LogicalType, unit), 1u);
  EXPECT_EQ(offsetof(LogicalType, offset_minutes), 2u);
  EXPECT_EQ(offsetof(LogicalType, precision), 4u);
  EXPECT_EQ(offsetof(LogicalType, scale), 5u);
  EXPECT_EQ(offsetof(LogicalType, reserved), 6u);
  EXPECT_EQ(offsetof(LogicalType, dimension), 8u);
}

TEST(BriselLayout, VectorOwner) {
  VectorOwner owner;
  EXPECT_EQ(sizeof(VectorOwner), 112u);
  EXPECT_EQ(offset_in(owner, owner.view), 0u);
  EXPECT_EQ(offset_in(owner, owner.owned_data), 40u);
  EXPECT_EQ(offset_in(owner, owner.owned_validity), 48u);
  EXPECT_EQ(offset_in(owner, owner.owned_selection), 56u);
  EXPECT_EQ(offset_in(owner, owner.owned_extra), 64u);
  EXPECT_EQ(offset_in(owner, owner.logical_type), 72u);
  EXPECT_EQ(offset_in(owner, owner.child), 80u);
  EXPECT_EQ(sizeof(owner.child), 8u);
  EXPECT_EQ(offset_in(owner, owner.owned_extra2), 88u);
  EXPECT_EQ(offset_in(owner, owner.keep_alive), 96u);
  EXPECT_EQ(sizeof(owner.keep_alive), 16u);
}

TEST(BriselLayout, MorselColumnAndCxxMorsel) {
  MorselColumn column;
  EXPECT_EQ(sizeof(MorselColumn), 56u);
  EXPECT_EQ(offset_in(column, column.view), 0u);
  EXPECT_EQ(offset_in(column, column.owner), 40u);

  CxxMorsel morsel;
  EXPECT_EQ(sizeof(CxxMorsel), 56u);
  EXPECT_EQ(offset_in(morsel, morsel.columns), 0u);
  EXPECT_EQ(offset_in(morsel, morsel.names), 24u);
  EXPECT_EQ(offset_in(morsel, morsel.row_count), 48u);
  EXPECT_EQ(offset_in(morsel, morsel.reserved), 52u);
  EXPECT_EQ(morsel.row_count, 0u);
  EXPECT_EQ(morsel.reserved, 0u);
}

}  // namespace
