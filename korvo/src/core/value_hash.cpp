// Hashing of stored values and the hash set of data indices keyed by value.
#include <xxhash.h>

#include "core/string_slots.h"
#include "core/value_compare.h"

namespace korvo {

// Hashes item d's bytes with XXH3: for a string, its inline or arena bytes over its length; for
// any other item, item_width bytes at offset d times item_width.
uint64_t value_hash(const ValueView& view, uint32_t d) {
  if (view.is_string) {
    const StringSlot& slot = view.strings->slots[d];
    return XXH3_64bits(string_slot_bytes(*view.strings, slot), slot.length);
  }
  return XXH3_64bits(view.values + size_t{d} * view.item_width, view.item_width);
}

ValueIndexSet::ValueIndexSet(const ValueView& view, size_t bucket_hint)
    : view_(view), set_(bucket_hint, Hash{&view_}, Equal{&view_}) {}

// Returns the index already stored for an equal value together with false, or d itself with true
// when no equal value was present.
std::pair<uint32_t, bool> ValueIndexSet::insert(uint32_t d) {
  auto [where, added] = set_.insert(d);
  return {*where, added};
}

const uint32_t* ValueIndexSet::find(uint32_t d) const {
  auto where = set_.find(d);
  return where == set_.end() ? nullptr : &*where;
}

}  // namespace korvo
