/*
 * Builds CxxMorsels column by column and renders vectors row by row as text, so that tests can
 * compare what two morsels show. every_type_morsel mixes stored values picked through codes,
 * validity, logical-type arguments, string variants and a twice-nested ARRAY. Rendering goes
 * through the selection: render_rows maps each row to a code, and stored_value formats the stored
 * item at that code. Two vectors that show the same values through different selections or value
 * orders therefore render alike.
 */
#include "support/morsels.h"

#include <cstdio>
#include <cstring>

namespace korvo::testing {

// Names and columns grow in step, so the i-th name belongs to the i-th column. Returning *this
// lets calls chain.
MorselBuilder& MorselBuilder::add(const std::string& name, MorselColumn column) {
  morsel.names.push_back(name);
  morsel.columns.push_back(std::move(column));
  return *this;
}

CxxMorsel morsel_of(const std::vector<std::pair<std::string, RawVector>>& columns) {
  MorselBuilder builder;
  for (const auto& [name, raw] : columns) builder.add(name, build_column(raw));
  return std::move(builder.morsel);
}

CxxMorsel every_type_morsel(uint32_t rows) {
  MorselBuilder b;
  std::vector<uint32_t> codes(rows);
  std::vector<bool> valid(rows);
  for (uint32_t i = 0; i < rows; ++i) {
    // The codes cycle 0, 1, 2 (i = 0..3 gives 0, 7 % 3 = 1, 14 % 3 = 2, 21 % 3 = 0), so each
    // three-value column shows all of its stored values.
    codes[i] = (i * 7) % 3;
    // Rows 3, 8, 13, ... are null wherever this validity is passed.
    valid[i] = i % 5 != 3;
  }
  std::vector<int64_t> i64(rows);
  // One distinct value per row, passed with no codes.
  for (uint32_t i = 0; i < rows; ++i) i64[i] = static_cast<int64_t>(i) * 1000003 - 77;
  b.add("i8", fixed_column<int8_t>(BRISEL_INT8, {-5, 7, 100}, codes));
  b.add("i16", fixed_column<int16_t>(BRISEL_INT16, {-500, 7, 30000}, codes, valid));
  b.add("i32", fixed_column<int32_t>(BRISEL_INT32, {1, -2, 3}, codes));
  b.add("i64", fixed_column<int64_t>(BRISEL_INT64, i64, {}, valid));
  b.add("ts",
        fixed_column<int64_t>(BRISEL_LOGICAL_INT64_SUMMED, {10, 20, 30}, codes, {}, interned(3)));
  b.add("f32", fixed_column<float>(BRISEL_FLOAT32, {1.5f, -2.0f, 0.25f}, codes));
  b.add("f64", fixed_column<double>(BRISEL_FLOAT64, {3.25, -1e300, 0.0}, codes));
  b.add("d30", fixed_column<int32_t>(BRISEL_INT32_UNSUMMED, {19000, 19001, 1}, codes));
  b.add("t40", fixed_column<int64_t>(BRISEL_LOGICAL_INT64_40, {1, 2, 3}, codes, {}, interned(4)));
  b.add("t41", fixed_column<int32_t>(BRISEL_LOGICAL_INT32, {1, 2, 3}, codes, {}, interned(5)));
  b.add("t42", fixed_column<int64_t>(BRISEL_LOGICAL_INT64_42, {1, 2, 3}, codes, {}, interned(6)));
  const std::vector<int64_t> pairs = {1, 2, 3, 4, 5, 6};
  // The six int64s make three 16-byte items, each a pair.
  b.add("iv", column_of(fixed_owner(BRISEL_INTERVAL, pairs.data(), 3, 16, codes)));
  // Three bool values in one byte: the owner holds the byte, the view counts bits.
  std::vector<uint8_t> bools = {0x05};
  auto bool_owner = fixed_owner(BRISEL_BOOL, bools.data(), 1, 1, codes, valid);
  // With 0x05, codes 0 and 2 render "true" and code 1 renders "false".
  bool_owner->view.data_length = 3;
  b.add("b", column_of(std::move(bool_owner)));
  b.add("s", string_column({"short", "a string longer than twelve", ""}, codes, valid));
  b.add("s63", column_of(string_owner({"x", "yy", "a string longer than twelve bytes"}, codes, {},
                                      false, BRISEL_STRING_63)));
  b.add("s64", column_of(string_owner({"p", "q", "r"}, codes, {}, false, BRISEL_STRING_64)));
  b.add("s65", column_of(string_owner({"un", "ordered strings of type 65", "z"}, codes, {}, false,
                                      BRISEL_STRING_UNORDERED)));
  // The final true marks the payloads elided. A slot longer than kInlineStringBytes then renders
  // as "elided:" followed by its four prefix bytes.
  b.add("elided", string_column({"tiny", "this payload is left out", "also"}, codes, {}, true));
  // A NULL column has no data and a width of 0. Every code is 0, and render_rows prints "null" for
  // each row whatever its validity.
  b.add("nul", column_of(fixed_owner(BRISEL_NULL, nullptr, 1, 0, std::vector<uint32_t>(rows, 0))));
  std::vector<uint8_t> fixed102 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // The 18 bytes make three 6-byte items.
  b.add("fx", column_of(fixed_owner(BRISEL_FIXED_SIZE, fixed102.data(), 3, 6, codes, {},
                                    interned(9, 3))));
  const std::vector<int64_t> wide = {1, 0, -1, -1, 5, 0};
  // The six int64s make three 16-byte items.
  b.add("i128", column_of(fixed_owner(BRISEL_INT128, wide.data(), 3, 16, codes, {}, interned(10))));
  b.add("u8", fixed_column<uint8_t>(BRISEL_UINT8, {0, 255, 9}, codes));
  b.add("u16", fixed_column<uint16_t>(BRISEL_UINT16, {0, 65535, 9}, codes));
  b.add("u32", fixed_column<uint32_t>(BRISEL_UINT32, {0, 4000000000u, 9}, codes));
  b.add("u64", fixed_column<uint64_t>(BRISEL_UINT64, {0, ~0ull, 9}, codes));
  // A single stored value shown by every row through all-zero codes.
  b.add("const", fixed_column<int64_t>(BRISEL_INT64, {42}, std::vector<uint32_t>(rows, 0), valid));
  // ARRAY nested twice: rows of lists of lists of int32.
  std::vector<int32_t> inner_values = {1, 2, 3, 4, 5, 6, 7};
  auto leaf = fixed_owner(BRISEL_INT32, inner_values.data(), 7, 4);
  // The offsets {0,2,2,7} cut the seven leaf values into three lists: [1,2], [] and [3,4,5,6,7].
  auto middle = array_owner({0, 2, 2, 7}, std::move(leaf));
  std::vector<int32_t> outer(rows + 1);
  // This spreads the three middle lists over the rows; rows must not be 0. With rows = 4 the
  // offsets are 0,0,1,2,3, so row 0 is empty and rows 1 to 3 hold one list each.
  for (uint32_t i = 0; i <= rows; ++i) outer[i] = static_cast<int32_t>(i * 3 / rows);
  b.add("nested", column_of(array_owner(outer, std::move(middle), valid)));
  return std::move(b.morsel);
}

// ---- Rendering ------------------------------------------------------------------

std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string out;
  // The buffer fits two hex digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

bool row_valid(const BriselVector& v, uint32_t row) {
  // Bit row % 8 of byte row / 8, least significant first; row 3 tests bit 3 of byte 0. A null
  // validity means every row is valid.
  return v.validity == nullptr || (v.validity[row / 8] >> (row % 8)) & 1;
}

std::string stored_value(const BriselVector& v, const VectorOwner* owner, uint32_t code) {
  if (v.type == BRISEL_BOOL) {
    const uint8_t* bits = static_cast<const uint8_t*>(v.data);
    // Bools are packed least significant bit first and are indexed by the stored code, not by the
    // row.
    return (bits[code / 8] >> (code % 8)) & 1 ? "true" : "false";
  }
  if (type_is_string(v.type)) {
    const StringBody* body = static_cast<const StringBody*>(v.data);
    const StringSlot& slot = body->slots[code];
    // A long slot whose payload is elided can only render the four prefix bytes it keeps.
    if (slot.length > kInlineStringBytes && body->payloads_elided) {
      return "elided:" + std::string(reinterpret_cast<const char*>(slot.bytes), 4);
    }
    return slot_string(*body, slot);
  }
  // Logical types need the owner's logical type to find their width; with no owner, none is
  // passed.
  const uint64_t width = fixed_item_width(v.type, owner ? owner->logical_type : nullptr);
  return hex_bytes(static_cast<const uint8_t*>(v.data) + code * width, width);
}

std::vector<std::string> render_rows(const BriselVector& v, const VectorOwner* owner) {
  std::vector<std::string> rows;
  std::vector<std::string> elements;
  // The child is rendered once and in full, so each ARRAY row picks its elements by offset. The
  // recursion also covers deeper nesting.
  if (v.type == BRISEL_ARRAY) elements = render_rows(owner->child->view, owner->child.get());
  for (uint32_t r = 0; r < v.length; ++r) {
    if (!row_valid(v, r) || v.type == BRISEL_NULL) {
      rows.push_back("null");
      continue;
    }
    if (v.type == BRISEL_ARRAY) {
      // ARRAY offsets are per row; the child's rows are the elements.
      const int32_t* offsets = static_cast<const int32_t*>(v.data);
      std::string text = "[";
      // Offsets 0 and 2 give "[e0,e1,]", with a trailing comma after each element.
      for (int32_t e = offsets[r]; e < offsets[r + 1]; ++e) text += elements[e] + ",";
      rows.push_back(text + "]");
      continue;
    }
    // The row goes through the selection to the code of its stored value.
    rows.push_back(stored_value(v, owner, v.selection[r]));
  }
  return rows;
}

}  // namespace korvo::testing
