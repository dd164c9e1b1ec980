// The Vector type of brisel.vectors.vector: a Python object presenting one
// column (a BriselVector view plus the shared owner of its buffers).
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

#include "korvo/brisel.h"

namespace brisel {

struct VectorObject {
  PyObject_HEAD MorselColumn* column;  // heap record: the view and the owner; never null once built
  PyObject* child;                     // the ARRAY element Vector, made on first use; or null
  PyObject* weakrefs;
};

extern PyTypeObject VectorType;

// A new Vector presenting `column`. Null with a Python error set on failure.
PyObject* vector_from_column(const MorselColumn& column) noexcept;
// A new Vector presenting the owner's own view.
PyObject* vector_from_owner(std::shared_ptr<VectorOwner> owner);

inline const MorselColumn& column_of(PyObject* vector) {
  return *reinterpret_cast<VectorObject*>(vector)->column;
}

// ---- Type classes ----------------------------------------------------------

// How the values of a type code are converted to and from Python objects;
// value_kind gives each code (by its BriselTypeCode name) its class.
enum class ValueKind {
  Signed,      // integers of 1, 2, 4 or 8 bytes
  Unsigned,    // unsigned integers of 1, 2, 4 or 8 bytes
  Float,       // binary32 and binary64
  Int128,      // one signed 128-bit integer
  Pair,        // two signed 64-bit integers
  FixedBytes,  // 2 x dimension bytes
  Bool,
  String,
  Array,
  Null,
  Unknown,  // any other code
};

ValueKind value_kind(uint32_t type);

// Item width of a fixed-width kind (0 when the type has none).
uint64_t item_width(uint32_t type, const LogicalType* logical);

// ---- Helpers shared by the constructors and the readers --------------------

// brisel_malloc of at least one byte (so empty buffers still have an address);
// null with MemoryError set on failure.
void* allocate_block(size_t bytes);

// The bytes of a str (UTF-8, strict) or a bytes-like object.
bool string_bytes(PyObject* value, std::string& out);

// A LogicalType from a dict with the keys kind, unit, offset_minutes,
// precision, scale and dimension (missing keys 0). None gives null.
bool parse_logical(PyObject* logical, const LogicalType** out);
PyObject* logical_to_dict(const LogicalType* logical);

// Row values as Python objects; ValueError when the vector's buffers do not
// support a value (codes out of range, missing payloads, ...).
PyObject* vector_to_pylist(const MorselColumn& column);
PyObject* vector_data_bytes(const MorselColumn& column);
PyObject* vector_string_body(const MorselColumn& column);

// Constructors (the classmethods and tp_new of Vector).
PyObject* vector_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* vector_from_buffer(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* vector_constant(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* vector_dictionary(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* vector_array(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* vector_strings(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* vector_from_parts(PyObject* cls, PyObject* args, PyObject* kwargs);

}  // namespace brisel
