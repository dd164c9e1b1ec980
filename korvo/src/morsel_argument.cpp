// Taking a brisel Morsel argument for the writers.
#include "morsel_argument.h"

#include <new>

#include "core/vector/huge_pages.h"
#include "module_state.h"

namespace korvo_binding {

bool check_morsel_argument(const char* function, PyObject* object) {
  if (PyObject_TypeCheck(object, state.morsel_type)) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument 'morsel' must be %s, not %.200s", function,
               state.morsel_type->tp_name, Py_TYPE(object)->tp_name);
  return false;
}

namespace {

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

}  // namespace

void reserve_for_morsel(const CxxMorsel& morsel, korvo::ImageBuffer* image) {
  const uint64_t needed = image->size() + estimated_section_bytes(morsel);
  if (needed <= image->capacity() || needed > PY_SSIZE_T_MAX) return;
  try {
    image->reserve(static_cast<size_t>(needed));
  } catch (...) {
    // Only a hint: the image grows on its own when it must.
  }
}

korvo::ImageBlock BytesStorage::current() {
  if (bytes_ == nullptr) return korvo::ImageBlock();
  return korvo::ImageBlock{reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_)),
                           static_cast<size_t>(PyBytes_GET_SIZE(bytes_))};
}

korvo::ImageBlock BytesStorage::make_room(size_t kept, size_t needed, size_t suggested) {
  (void)kept;  // a resize keeps every byte of the object
  if (needed <= current().capacity) return current();
  // Nothing may grow an object Python already holds, nor one that is gone.
  if (handed_out_ || lost_ || needed > PY_SSIZE_T_MAX) throw std::bad_alloc();
  const size_t size = suggested <= PY_SSIZE_T_MAX ? suggested : needed;
  const BorrowedLock lock(lender_);
  if (bytes_ == nullptr) {
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(size)) < 0) {
    lost_ = true;  // the object was freed with the image in it
  }
  if (bytes_ == nullptr) {
    PyErr_Clear();  // reported as the native allocation failure it stands for
    throw std::bad_alloc();
  }
  // The image is written front to back into fresh pages: huge pages fault
  // 512 times less often. The advice covers the object's terminating byte
  // too, and so the whole of its mapping, which a later resize can then move.
  korvo::prefer_huge_pages_growable(PyBytes_AS_STRING(bytes_), size + 1);
  return current();
}

korvo::ImageBlock BytesStorage::settle(size_t, korvo::ImageBlock) { return current(); }

PyObject* BytesStorage::hand_out(size_t size) {
  if (bytes_ == nullptr) {
    if (lost_) return PyErr_NoMemory();
    bytes_ = PyBytes_FromStringAndSize(nullptr, 0);
    if (bytes_ == nullptr) return nullptr;
  }
  // A shrink gives the unused pages back; a large object keeps its place.
  if (!handed_out_ && static_cast<size_t>(PyBytes_GET_SIZE(bytes_)) != size &&
      _PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(size)) < 0) {
    lost_ = true;
    return nullptr;
  }
  handed_out_ = true;
  Py_INCREF(bytes_);
  return bytes_;
}

}  // namespace korvo_binding
