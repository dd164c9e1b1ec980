// Taking a brisel Morsel argument for the writers.
#include "morsel_argument.h"

#include <new>

#include "module_state.h"

namespace korvo_binding {

bool check_morsel_argument(const char* function, PyObject* object) {
  if (PyObject_TypeCheck(object, state.morsel_type)) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument 'morsel' must be %s, not %.200s", function,
               state.morsel_type->tp_name, Py_TYPE(object)->tp_name);
  return false;
}

namespace {

constexpr uint64_t kEstimateCap = uint64_t{1} << 32;

// a + b * c, held at the cap.
uint64_t add_capped(uint64_t a, uint64_t b, uint64_t c = 1) {
  if (a >= kEstimateCap || (c != 0 && b > (kEstimateCap - a) / c)) return kEstimateCap;
  return a + b * c;
}

// One view's stored values at their item width (16 bytes for kinds without
// one: string slots, ARRAY offsets, bools), a string body's slots and arena,
// a selection code and a validity bit per row, and room for its directory
// entries and footers.
uint64_t estimated_view_bytes(const BriselVector& view, const LogicalType* logical) {
  constexpr uint64_t kPerColumn = 4096;
  const uint64_t width = korvo::fixed_item_width(view.type, logical);
  uint64_t total = add_capped(kPerColumn, view.data_length, width == 0 ? 16 : width);
  if (korvo::type_is_string(view.type) && view.data != nullptr) {
    const StringBody& body = *static_cast<const StringBody*>(view.data);
    if (body.slot_count > view.data_length)
      total = add_capped(total, body.slot_count - view.data_length, 16);
    total = add_capped(total, body.arena_used);
  }
  total = add_capped(total, view.length, 4);
  return add_capped(total, view.length / 8);
}

}  // namespace

// Every view of each column's tree (an ARRAY's elements included, down to
// the depth the writer accepts). The counts are not validated yet, so the
// guess is capped.
uint64_t estimated_section_bytes(const CxxMorsel& morsel) {
  constexpr int kDeepestView = 64;
  uint64_t total = 4096;
  for (const MorselColumn& column : morsel.columns) {
    const BriselVector* view = &column.view;
    const VectorOwner* owner = column.owner.get();
    for (int depth = 0; depth < kDeepestView; ++depth) {
      total = add_capped(total, estimated_view_bytes(*view, owner ? owner->logical_type : nullptr));
      if (total >= kEstimateCap) return kEstimateCap;
      if (view->type != BRISEL_ARRAY || owner == nullptr || owner->child == nullptr) break;
      owner = owner->child.get();
      view = &owner->view;
    }
  }
  return total;
}

void reserve_for_morsel(const CxxMorsel& morsel, korvo::ImageBuffer* image) {
  const uint64_t needed = image->size() + estimated_section_bytes(morsel);
  if (needed <= image->capacity() || needed > PY_SSIZE_T_MAX) return;
  try {
    image->reserve(static_cast<size_t>(needed));
  } catch (const std::bad_alloc&) {
    // Only a hint, and the image is untouched: it grows when it must.
  }
}

}  // namespace korvo_binding
