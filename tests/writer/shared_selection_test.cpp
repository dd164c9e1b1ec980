// Vectors over the process-wide identity and zero selections are written as
// the same bytes, and refused with the same messages, as vectors that carry
// their own copies of those codes, with read acceleration and without.
#include <gtest/gtest.h>

#include "korvo/writer.h"
#include "support/morsels.h"
#include "support/vectors.h"

namespace korvo::testing {
namespace {

// The same vector twice: once with its own codes, once over the shared buffer.
struct SelectionPair {
  RawVector own;
  const uint32_t* shared;
};

CxxMorsel over_shared(const RawVector& raw, const uint32_t* shared) {
  CxxMorsel morsel = morsel_of({{"c", raw}});
  morsel.columns[0].view.selection = shared;
  morsel.row_count = raw.length;
  return morsel;
}

Status write_status(const CxxMorsel& morsel, bool accelerated, std::vector<uint8_t>* image) {
  WriteOptions options;
  options.read_acceleration = accelerated;
  return write_morsel(morsel, options, image);
}

TEST(SharedSelections, WriteLikeTheirOwnCodes) {
  struct Case {
    const char* label;
    uint32_t rows;
    uint32_t data_length;
    bool zero;
    bool accelerated;  // ordered as read acceleration orders it
  };
  const Case cases[] = {
      {"identity", 5000, 5000, false, false},
      {"identity of one row", 1, 1, false, false},
      {"identity, too few values", 5000, 4000, false, false},
      {"identity, too many values", 10, 12, false, false},
      {"zero", 5000, 1, true, false},
      {"zero of one row", 1, 1, true, false},
      {"zero, no values", 7, 0, true, false},
      {"zero, two values", 9, 2, true, false},
      {"identity, ordered", 5000, 5000, false, true},
      {"identity, ordered, too few values", 5000, 100, false, true},
      {"identity, ordered, too many values", 10, 12, false, true},
  };
  for (const Case& c : cases) {
    const bool zero = c.zero;
    std::vector<int64_t> values(std::max<uint32_t>(c.data_length, 1), 42);
    RawVector raw = dense_i64(values);
    raw.data_length = c.data_length;
    raw.length = c.rows;
    raw.flags = 0;
    raw.selection = zero ? std::vector<uint32_t>(c.rows, 0) : identity_codes(c.rows);
    const uint32_t* shared = zero ? brisel_zero_sel(c.rows) : brisel_identity_sel(c.rows);
    ASSERT_NE(shared, nullptr);
    CxxMorsel own = morsel_of({{"c", raw}});
    own.row_count = c.rows;
    std::vector<uint8_t> own_image;
    std::vector<uint8_t> shared_image;
    const Status own_status = write_status(own, c.accelerated, &own_image);
    const Status shared_status =
        write_status(over_shared(raw, shared), c.accelerated, &shared_image);
    EXPECT_EQ(shared_status.code, own_status.code) << c.label;
    EXPECT_EQ(shared_status.message, own_status.message) << c.label;
    if (own_status.ok()) {
      EXPECT_TRUE(shared_image == own_image) << c.label;
    }
  }
}

}  // namespace
}  // namespace korvo::testing
