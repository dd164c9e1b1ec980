// File images as bytes objects (see image_bytes.h).
#include "image_bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vector/huge_pages.h"
#include "unlocked_call.h"

namespace korvo_binding {

namespace {

// A bytes object of `size` bytes, contents indeterminate. It is written front
// to back into fresh pages: huge pages fault 512 times less often. The advice
// covers the object's terminating byte too, and so the whole of its mapping,
// which a later resize can then shrink in place.
PyObject* new_bytes(size_t size) {
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (bytes != nullptr) korvo::prefer_huge_pages_growable(PyBytes_AS_STRING(bytes), size + 1);
  return bytes;
}

// The malloc block `block` grown to `size` bytes, or a first one when it has
// none; null on failure, with `block` kept.
void* reallocate(const korvo::ImageBlock& block, size_t size) {
  return block.data == nullptr ? std::malloc(size) : std::realloc(block.data, size);
}

}  // namespace

BytesStorage::BytesStorage(uint64_t estimate) {
  if (estimate == 0 || estimate > PY_SSIZE_T_MAX) return;
  bytes_ = new_bytes(static_cast<size_t>(estimate));
  if (bytes_ == nullptr) PyErr_Clear();  // only a guess: the image grows when it must
}

// A thread ended at interpreter exit is unwound without the lock: the object
// is then left to the dying interpreter instead of released.
BytesStorage::~BytesStorage() {
  std::free(moved_.data);
  if (lock_held()) Py_XDECREF(bytes_);
}

korvo::ImageBlock BytesStorage::present() const {
  if (moved_.data != nullptr) return moved_;
  if (bytes_ == nullptr) return korvo::ImageBlock();
  return korvo::ImageBlock{reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_)),
                           static_cast<size_t>(PyBytes_GET_SIZE(bytes_))};
}

korvo::ImageBlock BytesStorage::make_room(size_t kept, size_t needed, size_t suggested) {
  const korvo::ImageBlock block = present();
  if (needed <= block.capacity) return block;
  void* grown = reallocate(moved_, suggested);
  if (grown == nullptr && suggested > needed) {
    grown = reallocate(moved_, needed);
    suggested = needed;
  }
  if (grown == nullptr) throw std::bad_alloc();  // the image stays where it is
  // Leaving the object: its bytes are copied once, and it keeps them.
  if (moved_.data == nullptr && kept > 0) std::memcpy(grown, block.data, kept);
  moved_ = korvo::ImageBlock{static_cast<uint8_t*>(grown), suggested};
  korvo::prefer_huge_pages_growable(moved_.data, moved_.capacity);
  return moved_;
}

PyObject* BytesStorage::hand_out(size_t size) {
  if (moved_.data != nullptr) {
    Py_CLEAR(bytes_);  // the guess holds nothing of the image: give it back first
    PyObject* image = copy_into_bytes(moved_.data, size);
    std::free(moved_.data);
    moved_ = korvo::ImageBlock();
    return image;
  }
  if (bytes_ == nullptr) return PyBytes_FromStringAndSize(nullptr, 0);
  // A shrink gives the unused pages back; a large object keeps its place.
  PyObject* image = bytes_;
  bytes_ = nullptr;
  if (_PyBytes_Resize(&image, static_cast<Py_ssize_t>(size)) < 0) return nullptr;
  return image;
}

PyObject* copy_into_bytes(const uint8_t* image, size_t size) {
  if (size > PY_SSIZE_T_MAX) return PyErr_NoMemory();
  PyObject* bytes = new_bytes(size);
  if (bytes != nullptr && size > 0) std::memcpy(PyBytes_AS_STRING(bytes), image, size);
  return bytes;
}

}  // namespace korvo_binding
