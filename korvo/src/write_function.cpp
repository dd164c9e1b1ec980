// write_morsel(morsel, *, <the eight write options>), and the storage that
// writes its image straight into the bytes object it returns.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "arguments.h"
#include "brisel_interface.h"
#include "core/vector/huge_pages.h"
#include "errors.h"
#include "functions.h"
#include "korvo/image_buffer.h"
#include "korvo/writer.h"
#include "module_state.h"
#include "morsel_argument.h"
#include "unlocked_call.h"
#include "write_options.h"

namespace korvo_binding {
namespace {

// Image storage in the bytes object that Python gets, made at the guessed
// size while the lock is held, so that handing the image over copies
// nothing. The writer runs without the lock and so never resizes the object
// (a resize that fails frees it, image and all): when the guess falls short
// the image moves, by one copy, into a malloc block that grows by realloc
// (which keeps the old block when it fails, and moves a large one by
// remapping its pages), and handing out then copies it into a new object of
// its size. Either way a failed growth leaves the image where it was.
// Construction, hand_out and destruction need the lock.
class BytesStorage final : public korvo::ImageStorage {
 public:
  // A bytes object of `estimate` bytes, or none when it cannot be had (the
  // image then starts in a malloc block).
  explicit BytesStorage(uint64_t estimate) {
    if (estimate == 0 || estimate > PY_SSIZE_T_MAX) return;
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(estimate));
    if (bytes_ == nullptr) {
      PyErr_Clear();  // only a guess: the image grows when it must
      return;
    }
    // The image is written front to back into fresh pages: huge pages fault
    // 512 times less often.
    korvo::prefer_huge_pages_growable(PyBytes_AS_STRING(bytes_), estimate + 1);
  }
  BytesStorage(const BytesStorage&) = delete;
  BytesStorage& operator=(const BytesStorage&) = delete;
  // A thread ended at interpreter exit is unwound without the lock: the
  // object is then left to the dying interpreter instead of released.
  ~BytesStorage() override {
    std::free(moved_.data);
    if (lock_held()) Py_XDECREF(bytes_);
  }

  korvo::ImageBlock current() override {
    if (moved_.data != nullptr) return moved_;
    if (bytes_ == nullptr) return korvo::ImageBlock();
    return korvo::ImageBlock{reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_)),
                             static_cast<size_t>(PyBytes_GET_SIZE(bytes_))};
  }

  korvo::ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override {
    const korvo::ImageBlock present = current();
    if (needed <= present.capacity) return present;
    void* grown = reallocate(suggested);
    if (grown == nullptr && suggested > needed) {
      grown = reallocate(needed);
      suggested = needed;
    }
    if (grown == nullptr) throw std::bad_alloc();  // the image stays where it is
    if (moved_.data == nullptr && kept > 0) std::memcpy(grown, present.data, kept);
    moved_ = korvo::ImageBlock{static_cast<uint8_t*>(grown), suggested};
    korvo::prefer_huge_pages_growable(moved_.data, moved_.capacity);
    return moved_;
  }

  // The image as a bytes object of exactly `size` bytes (a new reference),
  // or null with MemoryError set. The storage's last act: it holds nothing
  // afterwards, and the buffer over it is not used again.
  PyObject* hand_out(size_t size) {
    if (moved_.data != nullptr) {
      Py_CLEAR(bytes_);  // the guess holds nothing of the image: give it back first
      PyObject* image = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(moved_.data),
                                                  static_cast<Py_ssize_t>(size));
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

 private:
  // The malloc block grown to `size` bytes, or a first one while the image
  // is in the bytes object; null on failure, the old block kept.
  void* reallocate(size_t size) {
    return moved_.data == nullptr ? std::malloc(size) : std::realloc(moved_.data, size);
  }

  PyObject* bytes_ = nullptr;  // the object made at the guess
  korvo::ImageBlock moved_;    // the malloc block, once the image has outgrown the object
};

PyObject* write_morsel_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* values[1 + kWriteOptionCount];
  if (!take_arguments(kWriteMorselSignature, args, nargs, kwnames,
                      state.constants.write_option_defaults, values)) {
    return nullptr;
  }
  if (!check_morsel_argument("write_morsel", values[0])) return nullptr;
  korvo::WriteOptions options;
  if (!fill_write_options(&options, values + 1)) return nullptr;
  std::shared_ptr<CxxMorsel> morsel = morsel_to_cxx(values[0]);
  if (!morsel) return nullptr;

  // The guess keeps room beyond the sections for the head, the footers and
  // the tail.
  BytesStorage storage(estimated_section_bytes(*morsel));
  korvo::ImageBuffer image(storage);
  if (!run_without_lock([&] { return korvo::write_morsel(*morsel, options, &image); }))
    return nullptr;  // the partial image goes with the storage
  return storage.hand_out(image.size());
}

PyObject* write_morsel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_traceback("korvo.korvo_native.write_morsel", write_morsel_body(args, nargs, kwnames));
}

}  // namespace

PyMethodDef write_morsel_def = {
    "write_morsel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(write_morsel)),
    METH_FASTCALL | METH_KEYWORDS,
    "write_morsel(morsel, *, " KORVO_WRITE_OPTIONS_TEXT_SIGNATURE
    ")\n--\n\n"
    "Serialize a brisel Morsel to .korvo bytes.\n"
    "\n"
    "    read_acceleration=True enables value ordering + statistics + zone maps\n"
    "    (the writer's for_storage posture); the default is the spill posture.\n"
    "\n"
    "    codec selects the per-section general-purpose compressor: \"none\" (the\n"
    "    default), \"zstd\" (ratio-first, and the only one zstd_level applies to), or\n"
    "    \"lz4\" (read-first — ~70% of zstd's ratio decoding ~2.7x faster). A\n"
    "    zstd_level given without codec=\"zstd\" is an error rather than a silently\n"
    "    ignored argument.\n"
    "    "};

}  // namespace korvo_binding
