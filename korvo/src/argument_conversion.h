// The conversions every module function applies to its byte-buffer and
// integer arguments. Each returns false with a Python exception set when the
// argument is refused.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo_binding {

// A one-dimensional contiguous byte buffer borrowed from a Python object. The
// export is held until the ByteBuffer is destroyed, so the exporter cannot
// resize or free the memory while a call uses it, with or without the
// interpreter lock. The bytes are never copied.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Exports `object` (not None). Refusals: no buffer interface (TypeError),
  // not C-contiguous (BufferError), not one-dimensional, an element that is
  // not one unsigned byte, a boolean or a char in native or little-endian
  // order, an item size other than 1, or indirect access (ValueError).
  bool convert(PyObject* object);

  bool held() const { return held_; }
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }
  bool empty() const { return view_.len == 0; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// Converts a byte-buffer argument unless it is None (left unheld; the caller
// refuses it by name with refuse_none_buffer once every argument has been
// converted).
bool convert_optional_buffer(PyObject* object, ByteBuffer* out);

// Raises the TypeError for a None byte buffer, naming the function and
// parameter; returns null.
PyObject* refuse_none_buffer(const char* function, const char* parameter);

// Integer arguments: an int (or int subclass; True is 1) by its value, any
// other object through its own __int__ (a float truncates toward zero). No
// __int__, or one that returns a non-int: TypeError. Out of range:
// OverflowError.
bool convert_u64(PyObject* object, uint64_t* out);
bool convert_u32(PyObject* object, uint32_t* out);
bool convert_i32(PyObject* object, int32_t* out);

// A text argument as bytes: calls object.encode("utf-8") (so a str is
// encoded strictly and an object without encode raises AttributeError); the
// result must be bytes or bytearray (else TypeError) and is copied whole,
// zero bytes included, into *out.
bool encode_utf8(PyObject* object, std::string* out);

// Calls visit(item) for each item of `sequence`: a list or tuple by index,
// its length read again at every step, anything else through its iterator.
// With exact_only, only objects whose type is exactly list or tuple take the
// index path (as a for-loop would); subclasses are iterated. Stops at the
// first false from visit or error while iterating.
template <typename Visit>
bool for_each_item(PyObject* sequence, bool exact_only, Visit visit);

// Raises KorvoError("Truncated", "empty buffer") when the buffer is empty.
// Returns false with that error set.
bool refuse_empty_buffer(const ByteBuffer& buffer);

template <typename Visit>
bool for_each_item(PyObject* sequence, bool exact_only, Visit visit) {
  const bool is_list = exact_only ? PyList_CheckExact(sequence) : PyList_Check(sequence);
  const bool is_tuple = exact_only ? PyTuple_CheckExact(sequence) : PyTuple_Check(sequence);
  if (is_list || is_tuple) {
    for (Py_ssize_t i = 0; i < Py_SIZE(sequence); ++i) {
      // Held for the visit: the visit may run Python code that shrinks a list.
      PyObject* item =
          Py_NewRef(is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i));
      const bool ok = visit(item);
      Py_DECREF(item);
      if (!ok) return false;
    }
    return true;
  }
  PyObject* iterator = PyObject_GetIter(sequence);
  if (iterator == nullptr) return false;
  bool ok = true;
  while (ok) {
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr) {
      ok = PyErr_Occurred() == nullptr;
      break;
    }
    ok = visit(item);
    Py_DECREF(item);
  }
  Py_DECREF(iterator);
  return ok;
}

}  // namespace korvo_binding
