// The brisel Morsel argument of the write calls, and room for its image.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/image_buffer.h"
#include "unlocked_call.h"

namespace korvo_binding {

// True when `object` is a brisel Morsel or an instance of a subclass; else a
// TypeError naming the function's argument `morsel`, the expected type and
// the type given, and false.
bool check_morsel_argument(const char* function, PyObject* object);

// Image storage in a bytes object: the writer writes the file straight into
// the object that Python gets, so handing the image over copies nothing. The
// object is made, and grown with _PyBytes_Resize (a large one moves by
// remapping its pages, not by copying them), under the interpreter lock,
// which the lender lends back when the writer runs without it. Until it is
// handed out the object is this storage's alone and its size is the image's
// capacity; it is cut to the image's size when handed out and never written
// again. Construction, hand_out and destruction need the lock.
class BytesStorage final : public korvo::ImageStorage {
 public:
  BytesStorage() = default;
  BytesStorage(const BytesStorage&) = delete;
  BytesStorage& operator=(const BytesStorage&) = delete;
  ~BytesStorage() override { Py_XDECREF(bytes_); }

  // The lender of the call that writes without the lock (null: the lock is held).
  void set_lender(LockLender* lender) { lender_ = lender; }

  korvo::ImageBlock current() override;
  korvo::ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override;
  korvo::ImageBlock settle(size_t size, korvo::ImageBlock block) override;

  // True once a failed resize has freed the object and with it the image:
  // _PyBytes_Resize gives nothing back when it cannot grow.
  bool lost() const { return lost_; }

  // The image as a bytes object of exactly `size` bytes (a new reference;
  // the storage keeps its own), or null with MemoryError set when it cannot
  // be cut to size. The storage takes no more writes afterwards.
  PyObject* hand_out(size_t size);

 private:
  PyObject* bytes_ = nullptr;
  LockLender* lender_ = nullptr;
  bool lost_ = false;
  bool handed_out_ = false;
};

// Makes room in `image` for the sections of `morsel` beyond what it holds,
// from a guess based on the views' counts alone (nothing they point to is
// read), so that a large image is allocated once instead of growing its way
// up. Only a hint: a failed allocation is ignored (unless it cost the
// storage its image, which the storage then reports) and the image grows
// later as it must. Never throws.
void reserve_for_morsel(const CxxMorsel& morsel, korvo::ImageBuffer* image);

}  // namespace korvo_binding
