// The records that cross into the brisel morsel module keep that module's
// layout exactly; their sizes and offsets are static_asserts beside their
// definitions in korvo/brisel.h. What a build cannot check is what a new
// record holds.
#include <gtest/gtest.h>

#include "korvo/brisel.h"

namespace {

TEST(BriselLayout, NewMorselHoldsZeroRowsAndZeroReserved) {
  CxxMorsel morsel;
  EXPECT_EQ(morsel.row_count, 0u);
  EXPECT_EQ(morsel.reserved, 0u);
}

}  // namespace
