// Reading a Vector back into Python values. Every read is bounded by what the
// view declares and checked against it, so a vector built from raw parts that
// breaks the model's rules gives a ValueError, never a read out of bounds.
#include <cstring>

#include "py_ref.h"
#include "vector_object.h"

namespace brisel {

namespace {

bool row_valid(const BriselVector& view, uint32_t row) {
  // Bits are LSB-first and indexed by row, not by stored-value code: row 10 is bit 2 of byte 1,
  // and a null bitmap means every row is valid.
  return view.validity == nullptr || (view.validity[row / 8] >> (row % 8) & 1) != 0;
}

PyObject* bytes_or_str(const uint8_t* data, size_t size) {
  PyObject* text = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(data),
                                        static_cast<Py_ssize_t>(size), "strict");
  // Only a UTF-8 decode error falls back to bytes; any other failure, such as MemoryError, is
  // passed on.
  if (text != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
  PyErr_Clear();
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                   static_cast<Py_ssize_t>(size));
}

// The value is high * 2^64 + low, with low unsigned and high signed: high -1 and low 2^64 - 1 give
// -1.
PyObject* int128_object(const uint8_t* item) {
  uint64_t low = 0;
  int64_t high = 0;
  std::memcpy(&low, item, 8);
  std::memcpy(&high, item + 8, 8);
  PyRef high_object(PyLong_FromLongLong(high));
  PyRef shift(PyLong_FromLong(64));
  PyRef low_object(PyLong_FromUnsignedLongLong(low));
  if (!high_object || !shift || !low_object) return nullptr;
  PyRef shifted(PyNumber_Lshift(high_object.get(), shift.get()));
  if (!shifted) return nullptr;
  return PyNumber_Add(shifted.get(), low_object.get());
}

// Stored value `index` of a fixed-width kind.
PyObject* fixed_value(ValueKind kind, uint64_t width, const uint8_t* data, uint32_t index) {
  // The caller has already checked that index is below data_length, so this item lies within the
  // declared data.
  const uint8_t* item = data + width * index;
  switch (kind) {
    case ValueKind::Signed: {
      int64_t v = 0;
      if (width == 1) {
        int8_t x;
        std::memcpy(&x, item, 1);
        v = x;
      } else if (width == 2) {
        int16_t x;
        std::memcpy(&x, item, 2);
        v = x;
      } else if (width == 4) {
        int32_t x;
        std::memcpy(&x, item, 4);
        v = x;
      } else {
        std::memcpy(&v, item, 8);
      }
      return PyLong_FromLongLong(v);
    }
    case ValueKind::Unsigned: {
      uint64_t v = 0;
      if (width == 1) {
        uint8_t x;
        std::memcpy(&x, item, 1);
        v = x;
      } else if (width == 2) {
        uint16_t x;
        std::memcpy(&x, item, 2);
        v = x;
      } else if (width == 4) {
        uint32_t x;
        std::memcpy(&x, item, 4);
        v = x;
      } else {
        std::memcpy(&v, item, 8);
      }
      return PyLong_FromUnsignedLongLong(v);
    }
    // A 4-byte float is widened to a double; every other width is read as 8 bytes.
    case ValueKind::Float: {
      if (width == 4) {
        float f = 0;
        std::memcpy(&f, item, 4);
        return PyFloat_FromDouble(f);
      }
      double d = 0;
      std::memcpy(&d, item, 8);
      return PyFloat_FromDouble(d);
    }
    case ValueKind::Int128:
      return int128_object(item);
    case ValueKind::Pair: {
      int64_t a = 0, b = 0;
      std::memcpy(&a, item, 8);
      std::memcpy(&b, item + 8, 8);
      return Py_BuildValue("(LL)", static_cast<long long>(a), static_cast<long long>(b));
    }
    // FixedBytes and any other fixed-width kind come back as their raw width bytes.
    default:
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(item),
                                       static_cast<Py_ssize_t>(width));
  }
}

PyObject* string_value(const StringBody& body, uint32_t index) {
  if (index >= body.slot_count || body.slots == nullptr) {
    return PyErr_Format(PyExc_ValueError, "string value %u has no slot (slot count %llu)", index,
                        static_cast<unsigned long long>(body.slot_count));
  }
  const StringSlot& slot = body.slots[index];
  // Strings up to kInlineStringBytes long live inside the slot itself; longer ones store a 4-byte
  // arena offset at byte 8 of the slot.
  if (slot.length <= kInlineStringBytes) return bytes_or_str(slot.bytes, slot.length);
  uint32_t offset = 0;
  std::memcpy(&offset, slot.bytes + 8, 4);
  if (body.payloads_elided != 0 || offset == kElidedArenaOffset) {
    return PyErr_Format(PyExc_ValueError,
                        "string value %u: its %u-byte payload was elided; only its slot is kept",
                        index, slot.length);
  }
  // The sum is taken in 64 bits so offset + length cannot wrap: offset 100 with length 20 against
  // arena_used 110 spans up to 120 and is rejected.
  if (body.arena == nullptr || static_cast<uint64_t>(offset) + slot.length > body.arena_used) {
    return PyErr_Format(PyExc_ValueError,
                        "string value %u spans arena bytes [%u, %llu) but only %llu are used",
                        index, offset, static_cast<unsigned long long>(offset) + slot.length,
                        static_cast<unsigned long long>(body.arena_used));
  }
  return bytes_or_str(body.arena + offset, slot.length);
}

// The whole child is converted once, then row i is the slice [offsets[i], offsets[i + 1]) of it,
// so data holds length + 1 int32 offsets: [0, 2, 2, 5] gives rows of 2, 0 and 3 elements. ARRAY
// rows ignore the selection, and null rows read no offsets.
PyObject* array_values(const MorselColumn& column) {
  const BriselVector& view = column.view;
  if (!column.owner || !column.owner->child) {
    return PyErr_Format(PyExc_ValueError, "the ARRAY has no child vector");
  }
  if (view.data == nullptr) return PyErr_Format(PyExc_ValueError, "the ARRAY has no offsets");
  MorselColumn element;
  element.view = column.owner->child->view;
  element.owner = std::shared_ptr<VectorOwner>(column.owner, column.owner->child.get());
  PyRef elements(vector_to_pylist(element));
  if (!elements) return nullptr;
  const auto* offsets = static_cast<const int32_t*>(view.data);
  const Py_ssize_t element_count = PyList_GET_SIZE(elements.get());
  PyRef rows(PyList_New(view.length));
  if (!rows) return nullptr;
  for (uint32_t i = 0; i < view.length; ++i) {
    PyObject* value = nullptr;
    if (!row_valid(view, i)) {
      value = Py_NewRef(Py_None);
    } else {
      const int32_t begin = offsets[i];
      const int32_t end = offsets[i + 1];
      if (begin < 0 || end < begin || end > element_count) {
        return PyErr_Format(PyExc_ValueError,
                            "row %u: offsets [%d, %d) do not lie within the child's %zd values", i,
                            begin, end, element_count);
      }
      // Each row gets its own new list holding new references to the shared element objects.
      value = PyList_GetSlice(elements.get(), begin, end);
      if (value == nullptr) return nullptr;
    }
    PyList_SET_ITEM(rows.get(), i, value);
  }
  return rows.release();
}

}  // namespace

// Checks run in order: ARRAY first, then the null type (which needs no buffers), then a selection,
// a value form and data for any non-empty vector. Each row tests validity before its code, so a
// null row's code is never range-checked.
PyObject* vector_to_pylist(const MorselColumn& column) {
  const BriselVector& view = column.view;
  const ValueKind kind = value_kind(view.type);
  if (kind == ValueKind::Array) return array_values(column);
  PyRef rows(PyList_New(view.length));
  if (!rows) return nullptr;
  if (kind == ValueKind::Null) {
    for (uint32_t i = 0; i < view.length; ++i) PyList_SET_ITEM(rows.get(), i, Py_NewRef(Py_None));
    return rows.release();
  }
  if (view.length > 0 && view.selection == nullptr) {
    return PyErr_Format(PyExc_ValueError, "the vector has %u rows but no selection", view.length);
  }
  const LogicalType* logical = column.owner ? column.owner->logical_type : nullptr;
  const uint64_t width = item_width(view.type, logical);
  // Bool and String read their values without an item width; every other kind needs a nonzero
  // width.
  const bool fixed = kind != ValueKind::Bool && kind != ValueKind::String;
  if (kind == ValueKind::Unknown || (fixed && width == 0)) {
    return PyErr_Format(PyExc_ValueError, "type %u has no value form", view.type);
  }
  if (view.data == nullptr && view.length > 0) {
    return PyErr_Format(PyExc_ValueError, "the vector has %u rows but no data", view.length);
  }
  const auto* data = static_cast<const uint8_t*>(view.data);
  for (uint32_t i = 0; i < view.length; ++i) {
    PyObject* value = nullptr;
    const uint32_t code = view.selection[i];
    if (!row_valid(view, i)) {
      value = Py_NewRef(Py_None);
    } else if (code >= view.data_length) {
      return PyErr_Format(PyExc_ValueError,
                          "row %u: selection code %u is out of range for data_length %u", i, code,
                          view.data_length);
    } else if (kind == ValueKind::Bool) {
      // Bool values are bit-packed by stored-value code, in the same LSB-first order as validity.
      value = PyBool_FromLong(data[code / 8] >> (code % 8) & 1);
    } else if (kind == ValueKind::String) {
      // For string types data points at a StringBody header rather than at the value bytes.
      value = string_value(*static_cast<const StringBody*>(view.data), code);
    } else {
      value = fixed_value(kind, width, data, code);
    }
    if (value == nullptr) return nullptr;
    PyList_SET_ITEM(rows.get(), i, value);
  }
  return rows.release();
}

// Byte counts per kind: bool ceil(data_length / 8), ARRAY (length + 1) * 4 offset bytes, otherwise
// width * data_length (width 16 with 3 values gives 48). The product is taken in 128 bits so it
// cannot wrap before the PY_SSIZE_T_MAX check.
PyObject* vector_data_bytes(const MorselColumn& column) {
  const BriselVector& view = column.view;
  const ValueKind kind = value_kind(view.type);
  if (view.data == nullptr || kind == ValueKind::String || kind == ValueKind::Null) Py_RETURN_NONE;
  unsigned __int128 size = 0;
  if (kind == ValueKind::Bool) {
    size = (static_cast<uint64_t>(view.data_length) + 7) / 8;
  } else if (kind == ValueKind::Array) {
    size = (static_cast<uint64_t>(view.length) + 1) * 4;
  } else {
    const LogicalType* logical = column.owner ? column.owner->logical_type : nullptr;
    const uint64_t width = item_width(view.type, logical);
    if (width == 0) Py_RETURN_NONE;
    size = static_cast<unsigned __int128>(width) * view.data_length;
  }
  if (size > PY_SSIZE_T_MAX) return PyErr_NoMemory();
  return PyBytes_FromStringAndSize(static_cast<const char*>(view.data),
                                   static_cast<Py_ssize_t>(size));
}

// Exposes the slots as raw bytes (slot_count slots) and the arena only up to arena_used, not its
// capacity. The division guard keeps the slot byte count from overflowing.
PyObject* vector_string_body(const MorselColumn& column) {
  const BriselVector& view = column.view;
  if (value_kind(view.type) != ValueKind::String || view.data == nullptr) Py_RETURN_NONE;
  const auto& body = *static_cast<const StringBody*>(view.data);
  PyRef slots;
  if (body.slots == nullptr) {
    slots.reset(Py_NewRef(Py_None));
  } else {
    if (body.slot_count > PY_SSIZE_T_MAX / sizeof(StringSlot)) return PyErr_NoMemory();
    slots.reset(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(body.slots),
                                  static_cast<Py_ssize_t>(body.slot_count * sizeof(StringSlot))));
  }
  PyRef arena;
  if (body.arena == nullptr) {
    arena.reset(Py_NewRef(Py_None));
  } else {
    if (body.arena_used > PY_SSIZE_T_MAX) return PyErr_NoMemory();
    arena.reset(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(body.arena),
                                          static_cast<Py_ssize_t>(body.arena_used)));
  }
  // Both parts are checked only after both are attempted; the PyRefs release whichever exists, and
  // Py_BuildValue's "O" takes its own references.
  if (!slots || !arena) return nullptr;
  return Py_BuildValue("{s:O,s:O,s:K,s:K,s:K,s:i,s:k}", "slots", slots.get(), "arena", arena.get(),
                       "slot_count", static_cast<unsigned long long>(body.slot_count), "arena_used",
                       static_cast<unsigned long long>(body.arena_used), "arena_capacity",
                       static_cast<unsigned long long>(body.arena_capacity), "payloads_elided",
                       body.payloads_elided, "type", static_cast<unsigned long>(body.type));
}

}  // namespace brisel
