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
// moves, by one copy, into a malloc block that grows by realloc (which keeps
// the old block when it fails, and moves a large one by remapping its pages),
// and handing out then copies it into a new object of its size. Either way a
// failed growth leaves the image where it was. Construction, hand_out and
// destruction need the lock.
class BytesStorage final : public korvo::ImageStorage {
 public:
  // A bytes object of `estimate` bytes, or none when it cannot be had (the
  // image then starts in a malloc block).
  explicit BytesStorage(uint64_t estimate);
  BytesStorage(const BytesStorage&) = delete;
  BytesStorage& operator=(const BytesStorage&) = delete;
  ~BytesStorage() override;

  korvo::ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override;

  // The image as a bytes object of exactly `size` bytes (a new reference),
  // or null with MemoryError set. The storage's last act: it holds nothing
  // afterwards, and the buffer over it is not used again.
  PyObject* hand_out(size_t size);

 private:
  korvo::ImageBlock present() const;

  PyObject* bytes_ = nullptr;  // the object made at the guess
  korvo::ImageBlock moved_;    // the malloc block, once the image has outgrown the object
};

// A new bytes object holding a copy of the image, or null with MemoryError
// set. Needs the lock.
PyObject* copy_into_bytes(const uint8_t* image, size_t size);

// As copy_into_bytes, for an image that is not read again: the copy runs in
// pieces, and the whole pages of each piece of `image` go back to the kernel
// once copied, so that image and copy together stay near one image's size
// instead of two. The bytes object is made first: when it cannot be had the
// image is untouched. Afterwards `image` holds indeterminate bytes (its block
// stays allocated and may be freed as usual). Needs the lock.
PyObject* move_into_bytes(uint8_t* image, size_t size);

}  // namespace korvo_binding
