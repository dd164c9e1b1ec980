// Morsels for the tests, put together column by column, and rendered row by
// row so that a morsel read back can be compared with the morsel that was
// written whatever selection or value order either uses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "korvo/brisel.h"
#include "support/vectors.h"

namespace korvo::testing {

struct MorselBuilder {
  CxxMorsel morsel;
  MorselBuilder& add(const std::string& name, MorselColumn column);
};

CxxMorsel morsel_of(const std::vector<std::pair<std::string, RawVector>>& columns);

// One column of every physical type, with a mix of selections and validity,
// strings with and without their payloads and an ARRAY nested twice.
CxxMorsel every_type_morsel(uint32_t rows);

// ---- Rendering ------------------------------------------------------------------

std::string hex_bytes(const uint8_t* p, size_t n);
bool row_valid(const BriselVector& v, uint32_t row);
// Stored value `code` of a vector: "true"/"false", a string's bytes (a long
// one without its payload as "elided:" and its prefix), or the item's bytes
// in hex.
std::string stored_value(const BriselVector& v, const VectorOwner* owner, uint32_t code);
// Each row as text: "null", the stored value it shows, or "[e1,e2,]" for an
// ARRAY row.
std::vector<std::string> render_rows(const BriselVector& v, const VectorOwner* owner);

}  // namespace korvo::testing
