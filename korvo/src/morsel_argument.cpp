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

// Stored values at their item width (16 bytes for strings and kinds without
// one), a selection code and a validity bit per row, and some room for
// directories and footers. The counts are not validated yet, so the guess is
// capped.
uint64_t estimated_section_bytes(const CxxMorsel& morsel) {
  constexpr uint64_t kPerColumn = 4096;
  constexpr uint64_t kCap = uint64_t{1} << 32;
  uint64_t total = kPerColumn;
  for (const MorselColumn& column : morsel.columns) {
    const uint64_t width = korvo::type_item_width(column.view.type);
    total += uint64_t{column.view.data_length} * (width == 0 ? 16 : width);
    total += uint64_t{column.view.length} * 4 + column.view.length / 8 + kPerColumn;
    if (total >= kCap) return kCap;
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
