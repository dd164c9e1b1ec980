// Byte-buffer and integer argument conversion shared by the module functions.
#include "argument_conversion.h"

#include <cstring>

#include "errors.h"
#include "module_state.h"
#include "py_ref.h"
#include "unlocked_call.h"

namespace korvo_binding {
namespace {

// A struct-module format describing exactly one one-byte element of the
// unsigned-byte, boolean or char kind, with at most a native or
// little-endian byte-order mark in front. A missing format means "B".
bool is_byte_format(const char* format) {
  if (format == nullptr) return true;
  if (*format == '=' || *format == '<' || *format == '^' || *format == '@') ++format;
  return (format[0] == 'B' || format[0] == '?' || format[0] == 'c') && format[1] == '\0';
}

// The int an integer argument stands for: the object itself when it is an
// int, else the result of its type's own integer conversion. New reference.
PyObject* integer_value(PyObject* object) {
  if (PyLong_Check(object)) return Py_NewRef(object);
  PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be interpreted as an integer",
                 Py_TYPE(object)->tp_name);
    return nullptr;
  }
  PyObject* result = number->nb_int(object);
  if (result == nullptr) return nullptr;
  if (!PyLong_Check(result)) {
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(result)->tp_name);
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

}  // namespace

// A thread ended at interpreter exit is unwound without the lock: the view
// is then left unreleased (the interpreter is going away with its exporter).
ByteBuffer::~ByteBuffer() {
  if (held_ && lock_held()) PyBuffer_Release(&view_);
}

bool ByteBuffer::convert(PyObject* object) {
  // C-contiguous with its format, read-only exporters welcome.
  if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return false;
  held_ = true;
  if (view_.ndim != 1) {
    PyErr_Format(PyExc_ValueError, "a byte buffer must be one-dimensional, not %d-dimensional",
                 view_.ndim);
    return false;
  }
  if (!is_byte_format(view_.format)) {
    PyErr_Format(PyExc_ValueError, "a byte buffer must hold unsigned bytes, not format '%s'",
                 view_.format);
    return false;
  }
  if (view_.itemsize != 1) {
    PyErr_Format(PyExc_ValueError, "a byte buffer must have an item size of 1, not %zd",
                 view_.itemsize);
    return false;
  }
  if (view_.len > 0 && (view_.suboffsets != nullptr || !PyBuffer_IsContiguous(&view_, 'C'))) {
    PyErr_SetString(PyExc_ValueError, "a byte buffer must be contiguous and directly addressable");
    return false;
  }
  return true;
}

bool convert_optional_buffer(PyObject* object, ByteBuffer* out) {
  return object == Py_None || out->convert(object);
}

PyObject* refuse_none_buffer(const char* function, const char* parameter) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a byte buffer, not None", function,
               parameter);
  return nullptr;
}

bool convert_u64(PyObject* object, uint64_t* out) {
  PyRef value(integer_value(object));
  if (!value) return false;
  const unsigned long long result = PyLong_AsUnsignedLongLong(value.get());
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  *out = result;
  return true;
}

bool convert_u32(PyObject* object, uint32_t* out) {
  uint64_t wide = 0;
  if (!convert_u64(object, &wide)) return false;
  if (wide > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "int too big to convert to an unsigned 32-bit integer");
    return false;
  }
  *out = static_cast<uint32_t>(wide);
  return true;
}

bool convert_i32(PyObject* object, int32_t* out) {
  PyRef value(integer_value(object));
  if (!value) return false;
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
  if (result == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || result < INT32_MIN || result > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "int out of range for a signed 32-bit integer");
    return false;
  }
  *out = static_cast<int32_t>(result);
  return true;
}

bool encode_utf8(PyObject* object, std::string* out) {
  PyRef encoded(PyObject_CallMethod(object, "encode", "s", "utf-8"));
  if (!encoded) return false;
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(encoded.get())) {
    bytes = PyBytes_AS_STRING(encoded.get());
    size = PyBytes_GET_SIZE(encoded.get());
  } else if (PyByteArray_Check(encoded.get())) {
    bytes = PyByteArray_AS_STRING(encoded.get());
    size = PyByteArray_GET_SIZE(encoded.get());
  } else {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(encoded.get())->tp_name);
    return false;
  }
  return guard_native([&] { out->assign(bytes, static_cast<size_t>(size)); });
}

bool refuse_empty_buffer(const ByteBuffer& buffer) {
  if (!buffer.empty()) return true;
  raise_korvo_error(state.constants.empty_buffer_error);
  return false;
}

}  // namespace korvo_binding
