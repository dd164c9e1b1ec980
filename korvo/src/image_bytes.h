// The file images of the write calls: the guess of the room a morsel's image
// takes, the bytes object that write_morsel writes its image into, and the
// copy that KorvoWriter.finish() hands out.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "korvo/brisel.h"
#include "korvo/image_buffer.h"

namespace korvo_binding {

// A guess of the bytes that the sections of `morsel` add to an image, from
// the counts of its views and string bodies (no value is read), capped at
// 4 GiB: enough for the stored values of every kind, with room for
// selections, validity and index sections.
uint64_t estimated_section_bytes(const CxxMorsel& morsel);

// Makes room in `image` for the guess above beyond what it holds, so that a
// large image is allocated once instead of growing its way up. Only a hint:
// an allocation that fails leaves the image as it was (a failed growth never
// costs it its bytes) and the image grows later as it must. Never throws.
void reserve_for_morsel(const CxxMorsel& morsel, korvo::ImageBuffer* image);

// Image storage in the bytes object that Python gets, made at a guessed size
// while the lock is held, so that handing the image over copies nothing. The
// writer runs without the lock and so never resizes the object (a resize
// that fails frees it, image and all): when the guess falls short the image
// moves, by one copy, into the library's own growing block
// (korvo::BlockStorage, which keeps its old block when a growth fails), and
// handing out then moves it into a new object of its size. Either way a
// failed growth leaves the image where it was. Construction, hand_out and
// destruction need the lock.
class BytesStorage final : public korvo::ImageStorage {
 public:
  // A bytes object of `estimate` bytes, or none when it cannot be had (the
  // image then starts in the library's growing block).
  explicit BytesStorage(uint64_t estimate);
  BytesStorage(const BytesStorage&) = delete;
  BytesStorage& operator=(const BytesStorage&) = delete;
  ~BytesStorage() override;

  korvo::ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override;
  // will_write: the default, which suits the object's memory and the
  // block's alike.

  // The image as a bytes object of exactly `size` bytes (a new reference),
  // or null with MemoryError set. The storage's last act: it holds no image
  // afterwards (a block it moved to is released with it), and the buffer
  // over it is not used again.
  PyObject* hand_out(size_t size);

 private:
  korvo::ImageBlock present() const;

  PyObject* bytes_ = nullptr;  // the object made at the guess
  // The block the image moves to once it has outgrown the object (no block
  // before).
  korvo::BlockStorage moved_;
};

// A new bytes object holding the `size` bytes at `image`, which are not read
// again, or null with MemoryError set: the bytes object is made first, so
// that when it cannot be had the image is untouched; then the image moves
// into it as korvo::move_image_bytes moves it (image and copy together stay
// near one image's size), leaving indeterminate bytes behind. Needs the lock.
PyObject* move_into_bytes(uint8_t* image, size_t size);

}  // namespace korvo_binding
