#include "support/morsels.h"

#include <cstdio>
#include <cstring>

namespace korvo::testing {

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

// ---- Rendering ------------------------------------------------------------------

std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

bool row_valid(const BriselVector& v, uint32_t row) {
  return v.validity == nullptr || (v.validity[row / 8] >> (row % 8)) & 1;
}

std::string stored_value(const BriselVector& v, const VectorOwner* owner, uint32_t code) {
  if (v.type == BRISEL_BOOL) {
    const uint8_t* bits = static_cast<const uint8_t*>(v.data);
    return (bits[code / 8] >> (code % 8)) & 1 ? "true" : "false";
  }
  if (type_is_string(v.type)) {
    const StringBody* body = static_cast<const StringBody*>(v.data);
    const StringSlot& slot = body->slots[code];
    if (slot.length > kInlineStringBytes && body->payloads_elided) {
      return "elided:" + std::string(reinterpret_cast<const char*>(slot.bytes), 4);
    }
    return slot_string(*body, slot);
  }
  const uint64_t width = fixed_item_width(v.type, owner ? owner->logical_type : nullptr);
  return hex_bytes(static_cast<const uint8_t*>(v.data) + code * width, width);
}

std::vector<std::string> render_rows(const BriselVector& v, const VectorOwner* owner) {
  std::vector<std::string> rows;
  std::vector<std::string> elements;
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
      for (int32_t e = offsets[r]; e < offsets[r + 1]; ++e) text += elements[e] + ",";
      rows.push_back(text + "]");
      continue;
    }
    rows.push_back(stored_value(v, owner, v.selection[r]));
  }
  return rows;
}

}  // namespace korvo::testing
