// The module brisel.vectors.vector: the Vector type, its read-only
// attributes, its native method table and the shared buffers it publishes.
#include "brisel/native_api.h"
#include "py_ref.h"
#include "vector_object.h"

#include <new>

namespace brisel {

namespace {

// Dereferences the heap column without a check, relying on every built Vector having a non-null
// column.
const BriselVector& view_of(PyObject* self) { return column_of(self).view; }

// Teardown order: weak references are cleared while the object is still whole, then the cached
// child Vector is released, then the column record, then the memory itself.
void vector_dealloc(PyObject* self) {
  auto* vector = reinterpret_cast<VectorObject*>(self);
  if (vector->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  Py_CLEAR(vector->child);
  // Deleting the record drops this Vector's share of the owner, so the buffers are freed only once
  // no other Vector, child alias or native holder still shares that owner.
  delete vector->column;
  vector->column = nullptr;
  Py_TYPE(self)->tp_free(self);
}

// len() reports rows (view.length), not stored values (data_length); a constant or dictionary
// vector can have many rows over few stored values.
Py_ssize_t vector_length(PyObject* self) { return view_of(self).length; }

PyObject* vector_repr(PyObject* self) {
  const BriselVector& view = view_of(self);
  // flags is cast so that the variadic argument matches %u.
  return PyUnicode_FromFormat("Vector(type=%u, length=%u, data_length=%u, flags=%u)", view.type,
                              view.length, view.data_length, static_cast<unsigned>(view.flags));
}

// Each getter converts one view field to a Python int; with no setters in the table these
// attributes are read-only.
PyObject* get_type(PyObject* self, void*) { return PyLong_FromUnsignedLong(view_of(self).type); }
PyObject* get_length(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(view_of(self).length);
}
PyObject* get_data_length(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(view_of(self).data_length);
}
PyObject* get_flags(PyObject* self, void*) { return PyLong_FromUnsignedLong(view_of(self).flags); }

// The logical type is held by the owner, not the view, so a column with no owner reports None.
PyObject* get_logical(PyObject* self, void*) {
  const MorselColumn& column = column_of(self);
  return logical_to_dict(column.owner ? column.owner->logical_type : nullptr);
}

// The child Vector is built lazily and cached, so repeated reads return the same object; a column
// with no owner or whose owner has no child gives None.
PyObject* get_child(PyObject* self, void*) {
  auto* vector = reinterpret_cast<VectorObject*>(self);
  if (vector->child == nullptr) {
    const std::shared_ptr<VectorOwner>& owner = vector->column->owner;
    if (!owner || !owner->child) Py_RETURN_NONE;
    // The element owner belongs to this column's owner; the alias keeps the
    // whole tree alive for as long as the child Vector lives.
    MorselColumn child;
    // The child's view comes from the owner's child record, not from this column's view.
    child.view = owner->child->view;
    child.owner = std::shared_ptr<VectorOwner>(owner, owner->child.get());
    vector->child = vector_from_column(child);
    // On failure the cache stays null, so a later read tries again; the Python error is already
    // set.
    if (vector->child == nullptr) return nullptr;
  }
  // The caller gets a new reference, while the cache keeps its own.
  Py_INCREF(vector->child);
  return vector->child;
}

PyObject* get_validity(PyObject* self, void*) {
  const BriselVector& view = view_of(self);
  if (view.validity == nullptr) Py_RETURN_NONE;
  // One bit per row, rounded up to whole bytes: 10 rows give (10 + 7) / 8 = 2 bytes.
  const size_t bytes = (static_cast<size_t>(view.length) + 7) / 8;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(view.validity), bytes);
}

PyObject* get_selection(PyObject* self, void*) {
  const BriselVector& view = view_of(self);
  // A null selection is only meaningful with no rows, which reads as an empty list; otherwise None
  // is reported.
  if (view.selection == nullptr) {
    if (view.length == 0) return PyList_New(0);
    Py_RETURN_NONE;
  }
  // If a conversion fails partway, the PyRef frees the partly filled list; its unfilled slots are
  // still null, which list deallocation accepts.
  PyRef list(PyList_New(view.length));
  if (!list) return nullptr;
  for (uint32_t i = 0; i < view.length; ++i) {
    PyObject* code = PyLong_FromUnsignedLong(view.selection[i]);
    if (code == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), i, code);
  }
  return list.release();
}

// These delegate to the readers in vector_values.cpp, which bound every read by the view's
// declared sizes.
PyObject* get_data(PyObject* self, void*) { return vector_data_bytes(column_of(self)); }
PyObject* get_string_body(PyObject* self, void*) { return vector_string_body(column_of(self)); }

PyObject* method_to_pylist(PyObject* self, PyObject*) { return vector_to_pylist(column_of(self)); }

PyGetSetDef vector_getset[] = {
    {"type", get_type, nullptr, "The physical type code.", nullptr},
    {"length", get_length, nullptr, "Number of rows.", nullptr},
    {"data_length", get_data_length, nullptr, "Number of stored values.", nullptr},
    {"flags", get_flags, nullptr, "The vector's flag byte.", nullptr},
    {"logical", get_logical, nullptr, "The logical type as a dict, or None.", nullptr},
    {"child", get_child, nullptr, "The element Vector of an ARRAY, or None.", nullptr},
    {"validity", get_validity, nullptr, "The validity bitmap as bytes, or None (all valid).",
     nullptr},
    {"selection", get_selection, nullptr, "One stored-value code per row.", nullptr},
    {"data", get_data, nullptr,
     "The stored values as bytes; None for strings, the null type and types without a width.",
     nullptr},
    {"string_body", get_string_body, nullptr, "The string body as a dict, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The constructors take keyword arguments, so they are cast through a no-argument function pointer
// to PyCFunction; METH_KEYWORDS makes CPython call them with (cls, args, kwargs), and METH_CLASS
// passes the class as the first argument.
PyMethodDef vector_methods[] = {
    {"to_pylist", method_to_pylist, METH_NOARGS, "The row values as a list; None for null rows."},
    {"from_buffer",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(vector_from_buffer)),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "from_buffer(type, data, *, length=None, validity=None, logical=None)\n"
     "A dense fixed-width or bool vector copied from a buffer."},
    {"constant", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(vector_constant)),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "constant(type, value, length, *, logical=None)\nOne stored value shown by every row."},
    {"dictionary",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(vector_dictionary)),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "dictionary(values, codes)\nRows showing the stored values of a dense vector by code."},
    {"array", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(vector_array)),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "array(offsets, child, *, validity=None)\nAn ARRAY (type 80) over a child vector."},
    {"strings", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(vector_strings)),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "strings(values, *, type=60, elide=False)\nA string vector; elide leaves long payloads out."},
    {"from_parts",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(vector_from_parts)),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     "from_parts(type, *, data=None, selection=None, data_length=0, length=0, validity=None,\n"
     "           flags=0, logical=None, child=None, slots=None, arena=None, slot_count=None,\n"
     "           arena_used=0, arena_capacity=0, payloads_elided=0)\n"
     "A vector from raw fields; only buffer sizes are checked (ValueError).\n"
     "Buffers are copied; None gives a null pointer (data only where the view declares no\n"
     "bytes). selection None is a null selection. For string types the body is built when\n"
     "slots, arena or slot_count is given (slot_count defaults to len(slots) // 16), else\n"
     "the data pointer is null."},
    {nullptr, nullptr, 0, nullptr},
};

// Only sq_length is filled, so len() works while indexing and iteration through the sequence
// protocol are not provided.
PySequenceMethods vector_as_sequence = {
    vector_length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The returned pointer refers to the Vector's own heap record and stays valid only while that
// Vector is alive.
const MorselColumn* native_column(PyObject* vector) { return &column_of(vector); }

// Published in a capsule at module init, this pair lets native code read a Vector's column and
// wrap a column as a new Vector without going through Python attributes.
const VectorNativeMethods native_methods = {native_column, vector_from_column};

// The table records its own size first, ahead of the shared buffers and allocator functions it
// carries.
const SharedBufferMethods shared_buffers = {
    sizeof(SharedBufferMethods),
    brisel_identity_sel,
    brisel_zero_sel,
    brisel_zero_validity,
    korvo::is_shared_identity_selection,
    korvo::is_shared_zero_selection,
    brisel_malloc,
    brisel_free,
};

// m_size -1 declares a module that keeps its state in globals (here the static VectorType) and has
// no per-module state.
PyModuleDef vector_module = {
    PyModuleDef_HEAD_INIT,
    "brisel.vectors.vector",
    "brisel vectors.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// A static type object that PyInit_vector fills in field by field before PyType_Ready runs.
PyTypeObject VectorType;

// The column is copied into a new heap record, which copies its owner pointer and so shares
// ownership of the buffers; nothrow new keeps any exception from leaving this noexcept function.
PyObject* vector_from_column(const MorselColumn& column) noexcept {
  auto* self = reinterpret_cast<VectorObject*>(VectorType.tp_alloc(&VectorType, 0));
  if (self == nullptr) return nullptr;
  self->column = new (std::nothrow) MorselColumn(column);
  if (self->column == nullptr) {
    // tp_alloc zero-fills the object, so the dealloc run by this DECREF sees null child, weakrefs
    // and column, and deleting a null column is a no-op.
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return reinterpret_cast<PyObject*>(self);
}

PyObject* vector_from_owner(std::shared_ptr<VectorOwner> owner) {
  MorselColumn column;
  // The view must be read before the owner is moved into the column, because the moved-from
  // parameter is empty afterwards.
  column.view = owner->view;
  column.owner = std::move(owner);
  return vector_from_column(column);
}

}  // namespace brisel

PyMODINIT_FUNC PyInit_vector() {
  using namespace brisel;
  // Fails the build if the object layout changes size.
  static_assert(sizeof(VectorObject) == 40, "brisel Vector instances are 40 bytes");
  VectorType.tp_name = "brisel.vectors.vector.Vector";
  VectorType.tp_basicsize = sizeof(VectorObject);
  VectorType.tp_dealloc = vector_dealloc;
  VectorType.tp_repr = vector_repr;
  VectorType.tp_as_sequence = &vector_as_sequence;
  VectorType.tp_flags = Py_TPFLAGS_DEFAULT;
  VectorType.tp_doc =
      "Vector(type, values, *, logical=None)\n"
      "A brisel vector: typed stored values, one selection code per row and an optional\n"
      "validity bitmap. None in values marks a null row.";
  // Makes instances weak-referenceable; vector_dealloc clears the list that this offset points at.
  VectorType.tp_weaklistoffset = offsetof(VectorObject, weakrefs);
  VectorType.tp_methods = vector_methods;
  VectorType.tp_getset = vector_getset;
  VectorType.tp_new = vector_new;
  // The zero-initialised global has no type or reference count, so both are set by hand before
  // PyType_Ready, as a static header initialiser would.
  Py_SET_TYPE(&VectorType, &PyType_Type);
  Py_SET_REFCNT(&VectorType, 1);
  // PyType_Ready also creates tp_dict, which must exist before the capsules are stored in it.
  if (PyType_Ready(&VectorType) < 0) return nullptr;

  // The capsule has no destructor because it points at a static table that lives for the whole
  // process; const_cast only satisfies the capsule's void* parameter.
  PyRef table(PyCapsule_New(const_cast<VectorNativeMethods*>(&native_methods),
                            kVectorMethodsCapsule, nullptr));
  if (!table || PyDict_SetItemString(VectorType.tp_dict, kNativeMethodsKey, table.get()) < 0) {
    return nullptr;
  }
  // This module builds the stand-in's vectors, so its buffers are the
  // process's shared buffers and its allocator the process's allocator of
  // vector memory; the other extensions use these too.
  PyRef buffers(PyCapsule_New(const_cast<SharedBufferMethods*>(&shared_buffers),
                              kBufferProviderCapsule, nullptr));
  if (!buffers || PyDict_SetItemString(VectorType.tp_dict, kBufferProviderKey, buffers.get()) < 0) {
    return nullptr;
  }
  // Required after writing tp_dict directly, so that cached attribute lookups on the type see the
  // new entries.
  PyType_Modified(&VectorType);

  PyRef module(PyModule_Create(&vector_module));
  if (!module) return nullptr;
  // PyModule_AddObject steals the reference only on success, hence the INCREF before the call and
  // the DECREF on failure.
  Py_INCREF(&VectorType);
  if (PyModule_AddObject(module.get(), "Vector", reinterpret_cast<PyObject*>(&VectorType)) < 0) {
    Py_DECREF(&VectorType);
    return nullptr;
  }
  return module.release();
}
