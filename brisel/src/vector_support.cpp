// Type classes, allocation, string and logical-type conversions shared by the
// Vector constructors and readers.
#include <cstring>
#include <new>

#include "py_ref.h"
#include "vector_object.h"

namespace brisel {

// Codes not listed map to Unknown, which vector_to_pylist rejects with ValueError.
ValueKind value_kind(uint32_t type) {
  switch (type) {
    case BRISEL_INT8:
    case BRISEL_INT16:
    case BRISEL_INT32:
    case BRISEL_INT64:
    case BRISEL_LOGICAL_INT64_SUMMED:
    case BRISEL_INT32_UNSUMMED:
    case BRISEL_LOGICAL_INT64_40:
    case BRISEL_LOGICAL_INT32:
    case BRISEL_LOGICAL_INT64_42:
      return ValueKind::Signed;
    case BRISEL_UINT8:
    case BRISEL_UINT16:
    case BRISEL_UINT32:
    case BRISEL_UINT64:
      return ValueKind::Unsigned;
    case BRISEL_FLOAT32:
    case BRISEL_FLOAT64:
      return ValueKind::Float;
    case BRISEL_INT128:
      return ValueKind::Int128;
    case BRISEL_INTERVAL:
      return ValueKind::Pair;
    case BRISEL_FIXED_SIZE:
      return ValueKind::FixedBytes;
    case BRISEL_BOOL:
      return ValueKind::Bool;
    case BRISEL_STRING:
    case BRISEL_STRING_63:
    case BRISEL_STRING_64:
    case BRISEL_STRING_UNORDERED:
      return ValueKind::String;
    case BRISEL_ARRAY:
      return ValueKind::Array;
    case BRISEL_NULL:
      return ValueKind::Null;
    default:
      return ValueKind::Unknown;
  }
}

// A result of 0 means the type has no fixed item width; the readers treat that as having no value
// bytes.
uint64_t item_width(uint32_t type, const LogicalType* logical) {
  return korvo::fixed_item_width(type, logical);
}

void* allocate_block(size_t bytes) {
  // Rounding a zero-byte request up to one byte means a null result can only signal failure, and
  // empty buffers still get a distinct address.
  void* block = brisel_malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) PyErr_NoMemory();
  return block;
}

bool string_bytes(PyObject* value, std::string& out) {
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    // Strict UTF-8: a str holding lone surrogates fails here with the encoding error already set.
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) return false;
    out.assign(text, static_cast<size_t>(size));
    return true;
  }
  if (PyObject_CheckBuffer(value)) {
    Py_buffer view;
    // PyBUF_SIMPLE asks for a contiguous buffer, so non-contiguous exporters fail here; the bytes
    // are copied out before the buffer is released.
    if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) return false;
    out.assign(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    return true;
  }
  PyErr_Format(PyExc_TypeError, "expected str or bytes, got %s", Py_TYPE(value)->tp_name);
  return false;
}

namespace {

// An int in [low, high], by the object's integer conversion.
bool bounded_int(PyObject* value, const char* key, long long low, long long high, long long* out) {
  // Accepts int and objects with __index__; a float raises TypeError instead of being truncated.
  PyRef index(PyNumber_Index(value));
  if (!index) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  // Overflow past long long and a value outside [low, high] both raise the same OverflowError.
  if (overflow != 0 || v < low || v > high) {
    PyErr_Format(PyExc_OverflowError, "logical type %s %R is outside %lld to %lld", key, value, low,
                 high);
    return false;
  }
  *out = v;
  return true;
}

// The order of the key names matches the fields, low and high arrays in parse_logical.
const char* const kLogicalKeys[] = {"kind",      "unit",  "offset_minutes",
                                    "precision", "scale", "dimension"};

}  // namespace

// A first pass rejects any key that is not one of the six known names, including keys that are not
// str. A second pass reads each known key, and missing keys stay 0: {"kind": 3, "scale": 2} gives
// kind 3, scale 2 and the rest 0.
bool parse_logical(PyObject* logical, const LogicalType** out) {
  *out = nullptr;
  if (logical == nullptr || logical == Py_None) return true;
  if (!PyDict_Check(logical)) {
    PyErr_Format(PyExc_TypeError, "logical must be a dict or None, not %s",
                 Py_TYPE(logical)->tp_name);
    return false;
  }
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(logical, &pos, &key, &item)) {
    bool known = false;
    for (const char* name : kLogicalKeys) {
      if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0) known = true;
    }
    if (!known) {
      PyErr_Format(PyExc_ValueError, "unknown logical type key %R", key);
      return false;
    }
  }
  long long fields[6] = {0, 0, 0, 0, 0, 0};
  // offset_minutes may be negative and dimension takes 32 bits, while the rest are bytes; these
  // bounds make the narrowing casts below exact.
  const long long low[6] = {0, 0, INT16_MIN, 0, 0, 0};
  const long long high[6] = {UINT8_MAX, UINT8_MAX, INT16_MAX, UINT8_MAX, UINT8_MAX, UINT32_MAX};
  for (int i = 0; i < 6; ++i) {
    PyObject* value = PyDict_GetItemString(logical, kLogicalKeys[i]);  // borrowed
    if (value != nullptr && !bounded_int(value, kLogicalKeys[i], low[i], high[i], &fields[i])) {
      return false;
    }
  }
  LogicalType descriptor{};
  descriptor.kind = static_cast<uint8_t>(fields[0]);
  descriptor.unit = static_cast<uint8_t>(fields[1]);
  descriptor.offset_minutes = static_cast<int16_t>(fields[2]);
  descriptor.precision = static_cast<uint8_t>(fields[3]);
  descriptor.scale = static_cast<uint8_t>(fields[4]);
  descriptor.dimension = static_cast<uint32_t>(fields[5]);
  // No C++ exception may unwind into the interpreter, so bad_alloc from the intern call becomes a
  // MemoryError.
  try {
    *out = korvo::logical_type_intern(descriptor);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

PyObject* logical_to_dict(const LogicalType* logical) {
  if (logical == nullptr) Py_RETURN_NONE;
  // The byte fields promote to int for "i"; dimension is passed as unsigned long for "k", since it
  // can exceed int.
  return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:k}", "kind", logical->kind, "unit", logical->unit,
                       "offset_minutes", logical->offset_minutes, "precision", logical->precision,
                       "scale", logical->scale, "dimension",
                       static_cast<unsigned long>(logical->dimension));
}

}  // namespace brisel
