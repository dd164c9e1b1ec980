// order_column against the ordering written out plainly: every used stored
// value sorted under value_less, equal neighbours merged. Whatever way the
// implementation finds the distinct values, its values, arena and codes must
// be these byte for byte, including which of several equal values stands
// for them: the lowest used index when the sample repeats, else the first
// in value_less order (for long strings whose slots carry other bytes these
// differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/format/string_slots.h"
#include "core/index/value_compare.h"
#include "core/index/value_order.h"
#include "support/vectors.h"

namespace korvo {
namespace {

using testing::RawVector;

struct Expected {
  std::vector<uint8_t> values;  // items, or slots with compacted offsets
  std::vector<uint8_t> arena;
  std::vector<uint32_t> codes;
};

bool valid_row(const BriselVector& v, uint32_t row) {
  return v.validity == nullptr || ((v.validity[row / 8] >> (row % 8)) & 1) != 0;
}

// The sample's verdict: at most 4096 rows at a stride of length / 4096.
bool sample_repeats(const BriselVector& v, const ValueView& view) {
  uint32_t stride = std::max<uint32_t>(1, v.length >> 12);
  std::vector<uint32_t> seen;
  for (uint64_t row = 0; row < v.length && seen.size() < 4096; row += stride) {
    if (valid_row(v, static_cast<uint32_t>(row))) seen.push_back(v.selection[row]);
  }
  std::sort(seen.begin(), seen.end(),
            [&](uint32_t a, uint32_t b) { return value_less(view, nullptr, a, b); });
  size_t distinct = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    distinct += i == 0 || !values_equal(view, seen[i - 1], seen[i]);
  }
  return seen.empty() || 2 * distinct <= seen.size();
}

Expected reference_order(const BriselVector& v, size_t width) {
  ValueView view = make_value_view(v, width);
  ValueComparator comparator = comparator_for_type(v.type);
  std::vector<uint8_t> used(v.data_length, 0);
  for (uint32_t row = 0; row < v.length; ++row) {
    if (valid_row(v, row)) used[v.selection[row]] = 1;
  }
  std::vector<uint32_t> sorted;
  for (uint32_t d = 0; d < v.data_length; ++d) {
    if (used[d]) sorted.push_back(d);
  }
  std::sort(sorted.begin(), sorted.end(),
            [&](uint32_t a, uint32_t b) { return value_less(view, comparator, a, b); });
  const bool lowest_index = sample_repeats(v, view);
  std::vector<uint32_t> distinct;
  std::vector<uint32_t> code_of(v.data_length, 0);
  for (uint32_t d : sorted) {
    if (distinct.empty() || !values_equal(view, distinct.back(), d)) {
      distinct.push_back(d);
    } else if (lowest_index && d < distinct.back()) {
      distinct.back() = d;
    }
    code_of[d] = static_cast<uint32_t>(distinct.size() - 1);
  }
  Expected out;
  for (uint32_t d : distinct) {
    const uint8_t* item = view.values + size_t{d} * width;
    if (view.is_string) {
      StringSlot slot;
      std::memcpy(&slot, item, sizeof slot);
      if (slot.length > kInlineStringBytes) {
        const uint8_t* bytes = view.strings->arena + string_slot_arena_offset(slot);
        const uint32_t offset = static_cast<uint32_t>(out.arena.size());
        out.arena.insert(out.arena.end(), bytes, bytes + slot.length);
        std::memcpy(slot.bytes + 8, &offset, sizeof offset);
      }
      item = reinterpret_cast<const uint8_t*>(&slot);
      out.values.insert(out.values.end(), item, item + width);
    } else {
      out.values.insert(out.values.end(), item, item + width);
    }
  }
  for (uint32_t row = 0; row < v.length; ++row) {
    out.codes.push_back(valid_row(v, row) ? code_of[v.selection[row]] : 0);
  }
  return out;
}

void expect_reference_order_once(const RawVector& column, size_t width, const std::string& what) {
  const BriselVector v = column.vector();
  OrderedColumn got;
  ASSERT_TRUE(order_column(v, nullptr, "col", &got).ok()) << what;
  ASSERT_EQ(got.ordered, 1) << what;
  const Expected expected = reference_order(v, width);
  ASSERT_EQ(size_t{got.distinct_count} * width, expected.values.size()) << what;
  EXPECT_EQ(std::memcmp(got.values, expected.values.data(), expected.values.size()), 0) << what;
  EXPECT_EQ(got.codes, expected.codes) << what;
  if (type_is_string(column.type)) {
    ASSERT_EQ(got.arena_used, expected.arena.size()) << what;
    if (!expected.arena.empty()) {
      EXPECT_EQ(std::memcmp(got.arena, expected.arena.data(), expected.arena.size()), 0) << what;
    }
  }
}

// Whether the ordering's hash tables count as crowded, as values crafted
// against them would make them: the fallback sort must give the same.
class CrowdedTables {
 public:
  explicit CrowdedTables(bool crowded) { set_ordering_tables_crowded_for_testing(crowded); }
  ~CrowdedTables() { set_ordering_tables_crowded_for_testing(false); }
};

void expect_reference_order(const RawVector& column, size_t width, const std::string& what) {
  for (bool crowded : {false, true}) {
    CrowdedTables tables(crowded);
    expect_reference_order_once(column, width, what + (crowded ? ", tables crowded" : ""));
  }
}

// `distinct` strings of the given lengths (cycling through them), each
// value's rows in random or in sorted order.
std::vector<std::string> pooled_strings(std::mt19937_64& rng, size_t rows, size_t distinct,
                                        const std::vector<size_t>& lengths, bool sorted_rows,
                                        const std::string& head) {
  std::vector<std::string> pool;
  for (size_t i = 0; i < distinct; ++i) {
    std::string s(lengths[i % lengths.size()], 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 3);
    std::string tag = std::to_string(i);
    if (tag.size() <= s.size()) std::copy(tag.begin(), tag.end(), s.end() - tag.size());
    pool.push_back(head + s);
  }
  std::vector<std::string> values(rows);
  for (size_t r = 0; r < rows; ++r)
    values[r] = pool[sorted_rows ? r * distinct / rows : rng() % distinct];
  return values;
}

// Equal long strings whose slots differ: each row's 4 carried bytes (slot
// bytes 8 to 11) drawn from two patterns, so that which copy stands for a
// value shows in the ordered slots.
void vary_carried_bytes(std::mt19937_64& rng, RawVector* column) {
  for (StringSlot& slot : column->slots) {
    if (slot.length <= kInlineStringBytes) continue;
    const uint32_t carried = (rng() & 1) ? 0x01020304u : 0x04030201u;
    std::memcpy(slot.bytes + 4, &carried, sizeof carried);
  }
}

TEST(OrderColumnReference, StringColumnsAtEveryCardinality) {
  struct Case {
    size_t rows;
    size_t distinct;
    std::vector<size_t> lengths;
    bool sorted_rows;
    bool nulls;
    bool dictionary;        // rows under codes of their own over the stored values
    std::string head = "";  // every value begins with it
  };
  const std::vector<size_t> short_lengths = {1, 5, 8, 12};
  const std::vector<size_t> long_lengths = {13, 20, 40, 64};
  const std::vector<size_t> mixed_lengths = {0, 3, 12, 13, 30, 64};
  const Case cases[] = {
      {20000, 16, short_lengths, false, false, false},
      {20000, 16, long_lengths, false, false, false},
      {20000, 300, mixed_lengths, false, true, false},
      {20000, 2600, long_lengths, false, false, false},  // the sample does not repeat
      {20000, 2600, short_lengths, true, false, false},
      {20000, 5000, mixed_lengths, false, true, false},  // a quarter of the rows
      {20000, 5000, long_lengths, true, false, false},
      {3000, 1400, mixed_lengths, false, false, false},  // below the estimate's rows
      {3000, 40, long_lengths, false, true, true},
      // Enough distinct values for the radix sort of their leading bytes,
      // many of which they share.
      {120000, 50000, {9, 12, 13, 20, 40}, false, false, false},
      // Values that share their first bytes, sorted by the bytes after them.
      {20000, 3000, {1, 4, 9}, false, false, false, "https://example.org/"},
      {120000, 50000, {9, 12}, false, true, false, "item-"},
  };
  std::mt19937_64 rng(271);
  for (const Case& c : cases) {
    for (bool carried : {false, true}) {
      const std::string what = std::to_string(c.rows) + " rows, " + std::to_string(c.distinct) +
                               " distinct, lengths up to " + std::to_string(c.lengths.back()) +
                               (c.sorted_rows ? ", sorted" : "") + (c.nulls ? ", nulls" : "") +
                               (c.dictionary ? ", dictionary" : "") +
                               (c.head.empty() ? "" : ", head " + c.head) +
                               (carried ? ", carried bytes" : "");
      RawVector column = testing::strings(
          pooled_strings(rng, c.rows, c.distinct, c.lengths, c.sorted_rows, c.head));
      if (carried) vary_carried_bytes(rng, &column);
      if (c.dictionary) {
        std::vector<uint32_t> codes(c.rows);
        for (uint32_t& code : codes) code = static_cast<uint32_t>(rng() % c.rows);
        column.select(codes);
      }
      if (c.nulls) {
        std::vector<bool> valid(column.selection.size());
        for (size_t i = 0; i < valid.size(); ++i) valid[i] = rng() % 10 != 0;
        column.nulls(valid);
      }
      expect_reference_order(column, sizeof(StringSlot), what);
    }
  }
}

TEST(OrderColumnReference, FixedWidthColumnsAtEveryCardinality) {
  struct Case {
    uint32_t type;
    size_t rows;
    size_t distinct;
    bool dictionary;
    bool nulls;
  };
  const Case cases[] = {
      {BRISEL_INT64, 20000, 16, false, false},   {BRISEL_INT64, 20000, 1500, false, true},
      {BRISEL_INT64, 3000, 1400, false, false},  {BRISEL_INT64, 20000, 5000, true, false},
      {BRISEL_FLOAT64, 20000, 300, false, true}, {BRISEL_FLOAT64, 20000, 9000, true, true},
      {BRISEL_INT32, 20000, 2000, false, false}, {BRISEL_INT16, 3000, 700, true, false},
  };
  std::mt19937_64 rng(272);
  for (const Case& c : cases) {
    const std::string what = "type " + std::to_string(c.type) + ", " + std::to_string(c.rows) +
                             " rows, " + std::to_string(c.distinct) + " distinct" +
                             (c.dictionary ? ", dictionary" : "") + (c.nulls ? ", nulls" : "");
    const size_t width = c.type == BRISEL_INT32 ? 4 : c.type == BRISEL_INT16 ? 2 : 8;
    std::vector<uint64_t> pool(c.distinct);
    for (uint64_t& value : pool) value = rng();
    if (c.type == BRISEL_FLOAT64) {
      pool[0] = 0x8000000000000000ull;  // -0.0 beside +0.0: two values
      pool[1] = 0;
    }
    // A dictionary holds a quarter as many stored values as rows.
    const size_t stored = c.dictionary ? c.rows / 4 : c.rows;
    std::vector<uint8_t> items(stored * width);
    for (size_t i = 0; i < stored; ++i) {
      const uint64_t value = pool[rng() % c.distinct];
      std::memcpy(items.data() + i * width, &value, width);
    }
    RawVector column = testing::dense_items(c.type, items.data(), stored, width);
    if (c.dictionary) {
      std::vector<uint32_t> codes(c.rows);
      for (uint32_t& code : codes) code = static_cast<uint32_t>(rng() % stored);
      column.select(codes);
    }
    if (c.nulls) {
      std::vector<bool> valid(c.rows);
      for (size_t i = 0; i < valid.size(); ++i) valid[i] = rng() % 10 != 0;
      column.nulls(valid);
    }
    expect_reference_order(column, width, what);
  }
}

}  // namespace
}  // namespace korvo
