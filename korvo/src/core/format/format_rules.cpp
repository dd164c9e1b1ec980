// The column rules that the writer checks before it lays a column down and
// the reader checks before it trusts one, with one text for both.
#include "core/format/format_rules.h"

#include "core/format/little_endian.h"

namespace korvo {

Status check_array_offsets(const uint8_t* offsets, uint32_t length, const uint32_t* child_length,
                           const std::string& name, MessageBuffer buffer) {
  const uint64_t count = static_cast<uint64_t>(length) + 1;
  int32_t previous = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const int32_t offset = load_i32(offsets + 4 * i);
    const unsigned index = static_cast<unsigned>(i);
    if (offset < 0) {
      return format_status(buffer, Malformed, "column '%s': array offset[%u] is negative (%d)",
                           name.c_str(), index, offset);
    }
    if (i > 0 && offset < previous) {
      return format_status(
          buffer, Malformed,
          "column '%s': array offsets are not monotonic (offset[%u] == %d follows %d)",
          name.c_str(), index, offset, previous);
    }
    if (child_length != nullptr && static_cast<uint32_t>(offset) > *child_length) {
      return format_status(
          buffer, Malformed,
          "column '%s': array offset[%u] == %d addresses past the %u child elements", name.c_str(),
          index, offset, *child_length);
    }
    previous = offset;
  }
  return Status();
}

Status check_flags_against_selection(uint8_t vector_flags, uint8_t selection_kind,
                                     uint32_t data_length, uint32_t length, const std::string& name,
                                     MessageBuffer buffer) {
  // An IDENTITY column has data_length == length and shows value i at row i,
  // so both flags hold for it.
  if (selection_kind == to_underlying(SelectionKind::IDENTITY)) return Status();
  if ((vector_flags & SEL_IDENTITY) != 0) {
    return format_status(buffer, Malformed,
                         "column '%s': SEL_IDENTITY is set but selection_kind is %u", name.c_str(),
                         static_cast<unsigned>(selection_kind));
  }
  if ((vector_flags & SEL_PERMUTATION) != 0 && data_length != length) {
    return format_status(buffer, Malformed,
                         "column '%s': SEL_PERMUTATION is set but data_length (%u) != length (%u)",
                         name.c_str(), data_length, length);
  }
  return Status();
}

}  // namespace korvo
