// The file images of the write calls (see image_bytes.h).
#include "image_bytes.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "unlocked_call.h"

namespace korvo_binding {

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

namespace {

// A bytes object of `size` bytes, contents indeterminate.
PyObject* new_bytes(size_t size) {
  return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
}

}  // namespace

// The guess's pages are asked for range by range as the image's data
// arrives (will_write), and the huge page under its end is settled when it is
// handed out.
BytesStorage::BytesStorage(uint64_t estimate) {
  if (estimate == 0 || estimate > PY_SSIZE_T_MAX) return;
  bytes_ = new_bytes(static_cast<size_t>(estimate));
  if (bytes_ == nullptr) PyErr_Clear();  // only a guess: the image grows when it must
}

// A thread ended at interpreter exit is unwound without the lock: the object
// is then left to the dying interpreter instead of released.
BytesStorage::~BytesStorage() {
  if (lock_held()) Py_XDECREF(bytes_);
}

korvo::ImageBlock BytesStorage::present() const {
  if (moved_.block().data != nullptr) return moved_.block();
  if (bytes_ == nullptr) return korvo::ImageBlock();
  return korvo::ImageBlock{reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_)),
                           static_cast<size_t>(PyBytes_GET_SIZE(bytes_))};
}

korvo::ImageBlock BytesStorage::make_room(size_t kept, size_t needed, size_t suggested) {
  const korvo::ImageBlock block = present();
  if (needed <= block.capacity) return block;
  const bool leaving = moved_.block().data == nullptr;
  // Throws with the image where it is when the block cannot be had.
  const korvo::ImageBlock grown = moved_.make_room(kept, needed, suggested);
  // Leaving the object: its bytes are copied once, and it keeps them.
  if (leaving && kept > 0) std::memcpy(grown.data, block.data, kept);
  return grown;
}

PyObject* BytesStorage::hand_out(size_t size) {
  if (moved_.block().data != nullptr) {
    Py_CLEAR(bytes_);  // the guess holds nothing of the image: give it back first
    return move_into_bytes(moved_.block().data, size);
  }
  if (bytes_ == nullptr) return PyBytes_FromStringAndSize(nullptr, 0);
  // Handed on in place: the huge page under the image's end, which may be
  // mapped whole past it, goes back first, so that the shrink gives back
  // every page past the image (a large object keeps its place).
  korvo::settle_image_end(present(), size);
  PyObject* image = bytes_;
  bytes_ = nullptr;
  if (_PyBytes_Resize(&image, static_cast<Py_ssize_t>(size)) < 0) return nullptr;
  return image;
}

PyObject* move_into_bytes(uint8_t* image, size_t size) {
  if (size > PY_SSIZE_T_MAX) return PyErr_NoMemory();
  PyObject* bytes = new_bytes(size);
  if (bytes == nullptr || size == 0) return bytes;
  korvo::move_image_bytes(image, size, reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)));
  return bytes;
}

}  // namespace korvo_binding
