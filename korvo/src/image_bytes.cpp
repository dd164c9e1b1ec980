// The file images of the write calls (see image_bytes.h).
#include "image_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vector/huge_pages.h"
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

// The same for an object that is written whole, front to back, into fresh
// pages: huge pages fault 512 times less often. The advice covers the
// object's terminating byte too, and so the whole of its mapping.
PyObject* new_filled_bytes(size_t size) {
  PyObject* bytes = new_bytes(size);
  if (bytes != nullptr) korvo::prefer_huge_pages_growable(PyBytes_AS_STRING(bytes), size + 1);
  return bytes;
}

// The malloc block `block` grown to `size` bytes, or a first one when it has
// none; null on failure, with `block` kept.
void* reallocate(const korvo::ImageBlock& block, size_t size) {
  return block.data == nullptr ? std::malloc(size) : std::realloc(block.data, size);
}

}  // namespace

// The guess is not asked onto huge pages: an image compressed far below it
// would end on a huge page mapped whole and mostly unused. The image asks
// for them over its large appends instead.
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
    PyObject* image = move_into_bytes(moved_.data, size);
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

namespace {

constexpr uintptr_t kPageBytes = uintptr_t{4} << 10;
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;
// Pieces end on the source's 2 MiB grid, so that giving their pages back
// splits no huge page but the ones at the image's ends.
constexpr uintptr_t kMovedPieceBytes = 4 * kHugePageBytes;

// Gives the whole pages of [begin, end) back to the kernel; they read as
// zero afterwards. Any memory of ours may be given back so: the allocator's
// own records lie outside the block's bytes. Only a hint: a refusal keeps
// the pages as they were.
void give_back_pages(uintptr_t begin, uintptr_t end) {
  begin = (begin + kPageBytes - 1) & ~(kPageBytes - 1);
  end &= ~(kPageBytes - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

PyObject* move_into_bytes(uint8_t* image, size_t size) {
  if (size > PY_SSIZE_T_MAX) return PyErr_NoMemory();
  PyObject* bytes = new_filled_bytes(size);
  if (bytes == nullptr || size == 0) return bytes;
  uint8_t* copy = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes));
  const uintptr_t start = reinterpret_cast<uintptr_t>(image);
  size_t moved = 0;
  while (moved < size) {
    const uintptr_t at = start + moved;
    const uintptr_t piece_end = (at + kMovedPieceBytes) & ~(kHugePageBytes - 1);
    const size_t piece =
        static_cast<size_t>(piece_end - at < size - moved ? piece_end - at : size - moved);
    // The copy's pages fault in as it is written (on huge pages, once per
    // 2 MiB), as the image's go: faulting them all first would hold both.
    std::memcpy(copy + moved, image + moved, piece);
    give_back_pages(at, at + piece);
    moved += piece;
  }
  return bytes;
}

PyObject* copy_into_bytes(const uint8_t* image, size_t size) {
  if (size > PY_SSIZE_T_MAX) return PyErr_NoMemory();
  PyObject* bytes = new_filled_bytes(size);
  if (bytes == nullptr || size == 0) return bytes;
  korvo::prefault_for_writing(PyBytes_AS_STRING(bytes), size);
  std::memcpy(PyBytes_AS_STRING(bytes), image, size);
  return bytes;
}

}  // namespace korvo_binding
