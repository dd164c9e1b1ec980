// An owned reference to a Python object, released when it goes out of scope.
#pragma once

#include <Python.h>

namespace korvo_binding {

// PyRef owns one reference, or none when it holds null. It cannot be copied, so the reference is
// released exactly once.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* object) : object_(object) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  // A move takes over the reference and leaves `other` empty, so only one of the two releases it.
  PyRef(PyRef&& other) noexcept : object_(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    reset(other.release());
    return *this;
  }
  // Py_XDECREF makes the destructor a no-op for a null or released PyRef.
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // After release the caller owns the reference, and this PyRef holds null.
  PyObject* release() {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }
  // The new pointer is stored before the old one is decremented. Code run by the deallocation
  // therefore never sees a freed object in `object_`.
  void reset(PyObject* object = nullptr) {
    PyObject* old = object_;
    object_ = object;
    Py_XDECREF(old);
  }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace korvo_binding
