// The type predicates and item widths of the public interface, read from the
// physical type table (core/format/type_table.h) shared by the writer, value
// ordering and the reader.
#include "core/format/type_table.h"

namespace korvo {

static_assert(type_info(0).storage == StorageClass::NONE, "code 0 is no type");
static_assert(type_info(108).storage == StorageClass::NONE, "codes above 107 are no type");
static_assert(type_info(61).storage == StorageClass::NONE &&
                  type_info(62).storage == StorageClass::NONE,
              "61 and 62 are no string types");

uint8_t type_item_width(BriselType type) { return type_info(type).width; }

bool type_is_string(BriselType type) { return type_storage_class(type) == StorageClass::STRING; }

bool type_has_min_max(BriselType type) { return type_has_trait(type, kMinMax); }
bool type_has_sum(BriselType type) { return type_has_trait(type, kSum); }
bool type_is_orderable(BriselType type) { return type_has_trait(type, kOrderable); }
bool type_supports_delta(BriselType type) { return type_has_trait(type, kDelta); }
bool type_needs_logical_type(BriselType type) { return type_has_trait(type, kNeedsLogical); }

uint64_t fixed_item_width(BriselType type, const LogicalType* logical) {
  // Bool, strings, ARRAY and the null type are sized by their own rules.
  switch (type_storage_class(type)) {
    case StorageClass::FIXED_WIDTH:
      return type_info(type).width;
    case StorageClass::FIXED_SIZE:
      return logical != nullptr ? 2 * static_cast<uint64_t>(logical->dimension) : 0;
    default:
      return 0;
  }
}

}  // namespace korvo
