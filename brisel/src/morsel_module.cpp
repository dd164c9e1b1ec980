// The module brisel.morsels.morsel: the Morsel type (named columns of equal
// length over one shared CxxMorsel), its native method table, and the native
// function table publishing morsel_to_cxx and cxx_to_morsel.
//
// A Morsel is immutable: its CxxMorsel is built once, at construction or when
// the reader hands one over, and morsel_to_cxx returns that same pointer.
#include <cstring>
#include <exception>
#include <new>

#include "brisel/native_api.h"
#include "korvo/brisel.h"
#include "py_ref.h"

namespace brisel {

namespace {

// Instance layout. tp_alloc hands back zero-filled memory and runs no C++ constructors, so
// make_morsel builds `cxx` in place and morsel_dealloc destroys it by hand. The three tuples and
// the dict are parallel by column index, and `row_count` caches the length that len() and repr
// report.
struct MorselObject {
  PyObject_HEAD std::shared_ptr<CxxMorsel> cxx;  // never empty once built
  PyObject* columns;                             // tuple of Vector
  PyObject* names;      // tuple of str (bytes for names that are not UTF-8)
  PyObject* positions;  // dict: name -> position of its first column
  PyObject* weakrefs;
  PyObject* dict;
  Py_ssize_t row_count;
};

// A static type object that PyInit_morsel fills in field by field before PyType_Ready.
// morsel_to_cxx checks its argument against it, and cxx_to_morsel always builds instances of it.
PyTypeObject MorselType;
// Set once by import_vector_type before the Morsel type exists, and kept with a strong reference
// for the life of the process. morsel_new needs it for type checks and reading columns, and
// cxx_to_morsel needs it to build Vectors.
PyObject* vector_type = nullptr;  // brisel.vectors.vector.Vector
const VectorNativeMethods* vector_methods = nullptr;

// The cast is valid because PyObject_HEAD is the first member of MorselObject.
MorselObject* as_morsel(PyObject* self) { return reinterpret_cast<MorselObject*>(self); }

// A column name as Python shows it: str when it is UTF-8, else bytes.
PyObject* name_object(const std::string& name) {
  // Decoding is strict, so any invalid UTF-8 sequence fails. For example, the name "\xff" fails to
  // decode and comes back as b'\xff'.
  PyObject* text =
      PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict");
  // Only a decode failure falls back to bytes. Any other error, such as MemoryError, is returned
  // as null with the error still set.
  if (text != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
  PyErr_Clear();
  return PyBytes_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

// Inverse of name_object. A str is stored as its UTF-8 bytes and a bytes name as it stands. A
// bytes name that happens to be valid UTF-8, such as b"a", is therefore shown as the str "a" once
// make_morsel rebuilds the names. A str that cannot be encoded (lone surrogates) fails with the
// error PyUnicode_AsUTF8AndSize set.
bool name_bytes(PyObject* name, std::string& out) {
  if (PyUnicode_Check(name)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (text == nullptr) return false;
    out.assign(text, static_cast<size_t>(size));
    return true;
  }
  if (PyBytes_Check(name)) {
    out.assign(PyBytes_AS_STRING(name), static_cast<size_t>(PyBytes_GET_SIZE(name)));
    return true;
  }
  PyErr_Format(PyExc_TypeError, "a column name must be str or bytes, not %s",
               Py_TYPE(name)->tp_name);
  return false;
}

// Allocates a Morsel of `type` around `cxx` with its Python-side tuples.
PyObject* make_morsel(PyTypeObject* type, std::shared_ptr<CxxMorsel> cxx, PyObject* columns) {
  // PyRef owns the new object, so every early return below runs morsel_dealloc on a partly built
  // morsel. That works because the fields left unset are still null, and Py_CLEAR skips null.
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  MorselObject* morsel = as_morsel(self.get());
  // Placement-new runs right after allocation, so the shared_ptr is a live object before any later
  // step can fail and make the destructor run.
  new (&morsel->cxx) std::shared_ptr<CxxMorsel>(std::move(cxx));
  // `cxx` has been moved from, so the record is read through the morsel's own pointer. Callers
  // must pass a non-empty pointer: morsel_new always builds one, and cxx_to_morsel refuses an
  // empty one.
  const CxxMorsel& m = *morsel->cxx;
  const Py_ssize_t count = static_cast<Py_ssize_t>(m.columns.size());
  // The caller keeps its own reference to `columns`, and the morsel takes another.
  morsel->columns = Py_NewRef(columns);
  morsel->names = PyTuple_New(count);
  morsel->positions = PyDict_New();
  if (morsel->names == nullptr || morsel->positions == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* name = name_object(m.names[static_cast<size_t>(i)]);
    if (name == nullptr) return nullptr;
    // PyTuple_SET_ITEM steals the fresh name, so the tuple owns it from here. The dict below takes
    // its own reference to it.
    PyTuple_SET_ITEM(morsel->names, i, name);
    PyRef position(PyLong_FromSsize_t(i));
    // PyDict_SetDefault keeps the first position stored for a name. For example, names a, b, a
    // give positions {a: 0, b: 1}, so a repeated name resolves to its first column.
    if (!position || PyDict_SetDefault(morsel->positions, name, position.get()) == nullptr) {
      return nullptr;
    }
  }
  // With columns present, the first column's length is the row count. The CxxMorsel's own
  // `row_count` field is read only when there are no columns.
  morsel->row_count = m.columns.empty() ? m.row_count : m.columns.front().view.length;
  return self.release();
}

// ---- Construction -------------------------------------------------------------

// Morsel(columns, *, row_count=None)
PyObject* morsel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // In the "O|$O" format, `columns` is positional and `row_count` is keyword-only.
  static const char* keywords[] = {"columns", "row_count", nullptr};
  PyObject* columns_object = nullptr;
  PyObject* row_count_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:Morsel", const_cast<char**>(keywords),
                                   &columns_object, &row_count_object)) {
    return nullptr;
  }
  try {
    // A dict becomes its list of (name, Vector) items. Any other iterable becomes a list whose
    // entries are checked one by one, and only that form can repeat a name.
    PyRef pairs(PyDict_Check(columns_object) ? PyDict_Items(columns_object)
                                             : PySequence_List(columns_object));
    if (!pairs) return nullptr;
    const Py_ssize_t count = PyList_GET_SIZE(pairs.get());
    PyRef vectors(PyTuple_New(count));
    if (!vectors) return nullptr;
    // make_shared and the push_back calls can throw bad_alloc, which the handlers at the end of
    // this block turn into a Python MemoryError.
    auto cxx = std::make_shared<CxxMorsel>();
    cxx->columns.reserve(static_cast<size_t>(count));
    cxx->names.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      // Each entry is turned into a tuple, so a [name, vector] list is accepted as a pair too.
      PyRef pair(PySequence_Tuple(PyList_GET_ITEM(pairs.get(), i)));
      if (!pair) return nullptr;
      if (PyTuple_GET_SIZE(pair.get()) != 2) {
        PyErr_SetString(PyExc_ValueError, "columns holds (name, Vector) pairs");
        return nullptr;
      }
      PyObject* name = PyTuple_GET_ITEM(pair.get(), 0);
      PyObject* vector = PyTuple_GET_ITEM(pair.get(), 1);
      // PyObject_TypeCheck also admits subclasses of the imported Vector type, and the column
      // accessor below requires this check to have passed.
      if (!PyObject_TypeCheck(vector, reinterpret_cast<PyTypeObject*>(vector_type))) {
        PyErr_Format(PyExc_TypeError, "column %R must be a Vector, not %s", name,
                     Py_TYPE(vector)->tp_name);
        return nullptr;
      }
      std::string bytes;
      if (!name_bytes(name, bytes)) return nullptr;
      const MorselColumn& column = *vector_methods->column(vector);
      // Every column is compared with the first. For example, a first column of 3 rows followed by
      // one of 4 rows raises ValueError before the second is stored.
      if (!cxx->columns.empty() && column.view.length != cxx->columns.front().view.length) {
        PyErr_Format(PyExc_ValueError, "column %R has %u rows but the first column has %u", name,
                     column.view.length, cxx->columns.front().view.length);
        return nullptr;
      }
      // The CxxMorsel holds its own copy of the column record. The Vector's tuple entry is stored
      // separately below.
      cxx->columns.push_back(column);
      cxx->names.push_back(std::move(bytes));
      // Py_NewRef is needed because SET_ITEM steals a reference, while `vector` is only borrowed
      // from `pair`.
      PyTuple_SET_ITEM(vectors.get(), i, Py_NewRef(vector));
    }
    if (row_count_object != Py_None) {
      PyRef row_count_index(PyNumber_Index(row_count_object));
      if (!row_count_index) return nullptr;
      // A negative row_count raises OverflowError inside the conversion. The PyErr_Occurred test
      // tells that error apart from a genuine maximum value.
      const unsigned long long rows = PyLong_AsUnsignedLongLong(row_count_index.get());
      if (rows == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
      // For example, row_count=2**32 is refused here because the CxxMorsel stores the count in 32
      // bits.
      if (rows > UINT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "row_count %R does not fit 32 bits", row_count_object);
        return nullptr;
      }
      // When columns exist, row_count is only a cross-check. For example, 3 columns of 5 rows
      // accept row_count=5 and refuse 6.
      if (!cxx->columns.empty() && rows != cxx->columns.front().view.length) {
        PyErr_Format(PyExc_ValueError, "row_count %llu disagrees with the columns' %u rows", rows,
                     cxx->columns.front().view.length);
        return nullptr;
      }
      // The row count of a morsel is its columns' length; the field holds it
      // only for a morsel without columns.
      if (cxx->columns.empty()) cxx->row_count = static_cast<uint32_t>(rows);
    }
    // make_morsel takes its own reference to the tuple, and the local PyRef then drops this one.
    return make_morsel(type, std::move(cxx), vectors.get());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

// ---- The two native functions ---------------------------------------------------

std::shared_ptr<CxxMorsel> morsel_to_cxx(PyObject* object) noexcept {
  // Subclass instances pass the check. The result shares ownership of the morsel's existing
  // CxxMorsel, so every caller sees the same record.
  if (!PyObject_TypeCheck(object, &MorselType)) {
    PyErr_Format(PyExc_TypeError, "expected a brisel Morsel, got %s", Py_TYPE(object)->tp_name);
    return {};
  }
  return as_morsel(object)->cxx;
}

// The pointer arrives by value and is moved into the new morsel, so no copy of the record is made.
// If any step fails, the PyRef drops the Vectors already built.
PyObject* cxx_to_morsel(std::shared_ptr<CxxMorsel> cxx) noexcept {
  if (!cxx) {
    PyErr_SetString(PyExc_ValueError, "cxx_to_morsel was given an empty pointer");
    return nullptr;
  }
  // make_morsel indexes `names` by column position, so both vectors must have the same length
  // before it runs.
  if (cxx->names.size() != cxx->columns.size()) {
    PyErr_Format(PyExc_ValueError, "the morsel has %zu columns but %zu names", cxx->columns.size(),
                 cxx->names.size());
    return nullptr;
  }
  const Py_ssize_t count = static_cast<Py_ssize_t>(cxx->columns.size());
  PyRef vectors(PyTuple_New(count));
  if (!vectors) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    // from_column gives a new reference, which the tuple then owns. On failure it returns null
    // with the Python error already set.
    PyObject* vector = vector_methods->from_column(cxx->columns[static_cast<size_t>(i)]);
    if (vector == nullptr) return nullptr;
    PyTuple_SET_ITEM(vectors.get(), i, vector);
  }
  // The result is always a plain Morsel, never a subclass.
  return make_morsel(&MorselType, std::move(cxx), vectors.get());
}

// ---- Type slots and methods -------------------------------------------------------

int morsel_traverse(PyObject* self, visitproc visit, void* arg) {
  // Only Python references are visited. `cxx` is C++ state the collector cannot see, and weakrefs
  // are handled separately by PyObject_ClearWeakRefs.
  MorselObject* morsel = as_morsel(self);
  Py_VISIT(morsel->columns);
  Py_VISIT(morsel->names);
  Py_VISIT(morsel->positions);
  Py_VISIT(morsel->dict);
  return 0;
}

// Only the instance dict can take part in a cycle; the columns, names and
// positions stay until deallocation, so a morsel reached again during cycle
// collection still has them.
int morsel_clear(PyObject* self) {
  Py_CLEAR(as_morsel(self)->dict);
  return 0;
}

// The object is untracked first so the collector never traverses a half-freed morsel. Weak
// references are cleared while the fields are still intact. The shared_ptr is destroyed by hand
// because make_morsel built it with placement-new, and tp_free comes last. Every Py_CLEAR
// tolerates the null fields of a partly built morsel.
void morsel_dealloc(PyObject* self) {
  MorselObject* morsel = as_morsel(self);
  PyObject_GC_UnTrack(self);
  if (morsel->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  Py_CLEAR(morsel->columns);
  Py_CLEAR(morsel->names);
  Py_CLEAR(morsel->positions);
  Py_CLEAR(morsel->dict);
  morsel->cxx.~shared_ptr<CxxMorsel>();
  Py_TYPE(self)->tp_free(self);
}

// len() counts rows, not columns. Both the sequence slot and the mapping slot point here.
Py_ssize_t morsel_length(PyObject* self) { return as_morsel(self)->row_count; }

// An int-like key selects a column by position. A str or bytes key selects the first column with
// that name, looked up through `positions`.
PyObject* morsel_getitem(PyObject* self, PyObject* key) {
  MorselObject* morsel = as_morsel(self);
  if (PyIndex_Check(key)) {
    // An index too large for Py_ssize_t raises IndexError rather than OverflowError.
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(morsel->columns);
    // Negative keys count from the end. With 3 columns, -1 becomes 2, while -4 becomes -1 and is
    // refused.
    if (index < 0) index += count;
    if (index < 0 || index >= count) {
      PyErr_SetString(PyExc_IndexError, "column index out of range");
      return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(morsel->columns, index));
  }
  PyRef lookup(Py_NewRef(key));
  if (PyBytes_Check(key)) {
    std::string bytes(PyBytes_AS_STRING(key), static_cast<size_t>(PyBytes_GET_SIZE(key)));
    // A bytes key is converted the way names are stored, so b"a" finds the column named "a", and
    // b"\xff" finds the bytes name.
    lookup.reset(name_object(bytes));
    if (!lookup) return nullptr;
  }
  // Hashing an unhashable key sets an error, which is passed on. A plain miss raises KeyError with
  // the key as the caller gave it.
  PyObject* position = PyDict_GetItemWithError(morsel->positions, lookup.get());  // borrowed
  if (position == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  // Positions were made by PyLong_FromSsize_t from valid indexes, so this conversion cannot fail
  // or go out of range.
  return Py_NewRef(PyTuple_GET_ITEM(morsel->columns, PyLong_AsSsize_t(position)));
}

PyObject* morsel_repr(PyObject* self) {
  MorselObject* morsel = as_morsel(self);
  return PyUnicode_FromFormat("Morsel(rows=%zd, names=%R)", morsel->row_count, morsel->names);
}

PyObject* get_names(PyObject* self, void*) { return Py_NewRef(as_morsel(self)->names); }
PyObject* get_columns(PyObject* self, void*) { return Py_NewRef(as_morsel(self)->columns); }
PyObject* get_row_count(PyObject* self, void*) {
  return PyLong_FromSsize_t(as_morsel(self)->row_count);
}

// Builds one entry per column from the column's Vector.to_pylist(). A dict cannot keep two columns
// under one name, so a repeated name is refused instead of silently overwritten.
PyObject* method_to_pydict(PyObject* self, PyObject*) {
  MorselObject* morsel = as_morsel(self);
  PyRef result(PyDict_New());
  if (!result) return nullptr;
  // `names` and `columns` have the same length because make_morsel sized both from the CxxMorsel's
  // column count.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(morsel->columns); ++i) {
    PyObject* name = PyTuple_GET_ITEM(morsel->names, i);
    const int present = PyDict_Contains(result.get(), name);
    if (present < 0) return nullptr;
    if (present) {
      PyErr_Format(PyExc_ValueError, "column name %R repeats; a dict cannot hold both columns",
                   name);
      return nullptr;
    }
    PyRef values(PyObject_CallMethod(PyTuple_GET_ITEM(morsel->columns, i), "to_pylist", nullptr));
    if (!values || PyDict_SetItem(result.get(), name, values.get()) < 0) return nullptr;
  }
  return result.release();
}

// Every attribute is read-only except `__dict__`. The generic accessors work through
// tp_dictoffset, which PyInit_morsel sets.
PyGetSetDef morsel_getset[] = {
    {"names", get_names, nullptr, "Column names (str; bytes where a name is not UTF-8).", nullptr},
    {"columns", get_columns, nullptr, "The column Vectors, in order.", nullptr},
    {"row_count", get_row_count, nullptr, "Number of rows.", nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef morsel_methods[] = {
    {"to_pydict", method_to_pydict, METH_NOARGS, "A dict of column name to row values."},
    {nullptr, nullptr, 0, nullptr},
};

// Only the length slot is filled. Indexing goes through the mapping slot, so integer and name keys
// share one path.
PySequenceMethods morsel_as_sequence = {
    morsel_length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
PyMappingMethods morsel_as_mapping = {morsel_length, morsel_getitem, nullptr};

// A static table whose address goes into the type's capsule, so it stays valid as long as the
// process runs.
const MorselNativeMethods native_methods = {morsel_to_cxx, cxx_to_morsel};

// An m_size of -1 marks a module with process-wide state: the static type and the imported Vector
// table.
PyModuleDef morsel_module = {
    PyModuleDef_HEAD_INIT,
    "brisel.morsels.morsel",
    "brisel morsels.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Imports the Vector type and reads its method table from its type dict. PyCapsule_GetPointer
// raises if the capsule's name differs from kVectorMethodsCapsule. The globals are set only when
// every step succeeds.
bool import_vector_type() {
  PyRef module(PyImport_ImportModule("brisel.vectors.vector"));
  if (!module) return false;
  PyRef type(PyObject_GetAttrString(module.get(), "Vector"));
  if (!type) return false;
  if (!PyType_Check(type.get())) {
    PyErr_SetString(PyExc_TypeError, "brisel.vectors.vector.Vector is not a type");
    return false;
  }
  // PyDict_GetItemString returns a borrowed reference and sets no error when the key is missing,
  // so the ImportError below is the only error raised on a miss.
  PyObject* table = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type.get())->tp_dict,
                                         kNativeMethodsKey);  // borrowed
  if (table == nullptr) {
    PyErr_SetString(PyExc_ImportError, "brisel.vectors.vector.Vector has no native method table");
    return false;
  }
  vector_methods =
      static_cast<const VectorNativeMethods*>(PyCapsule_GetPointer(table, kVectorMethodsCapsule));
  if (vector_methods == nullptr) return false;
  vector_type = type.release();
  return true;
}

// One entry of the function table: the function's address under the name of
// its signature text.
bool add_function(PyObject* table, const char* name, void* address, const char* signature) {
  // The capsule's name must outlive it. The signature constants are string literals, so they do.
  // No destructor is given because the function addresses are never freed.
  PyRef capsule(PyCapsule_New(address, signature, nullptr));
  return capsule && PyDict_SetItemString(table, name, capsule.get()) == 0;
}

}  // namespace
}  // namespace brisel

// The Vector import must come first, because constructing a morsel and cxx_to_morsel both call
// through the table it installs.
PyMODINIT_FUNC PyInit_morsel() {
  using namespace brisel;
  // On a 64-bit build this is 16 bytes of header, 16 for the shared_ptr, and six 8-byte fields: 80
  // in all.
  static_assert(sizeof(MorselObject) == 80, "brisel Morsel instances are 80 bytes");
  if (!import_vector_type()) return nullptr;

  MorselType.tp_name = "brisel.morsels.morsel.Morsel";
  MorselType.tp_basicsize = sizeof(MorselObject);
  MorselType.tp_dealloc = morsel_dealloc;
  MorselType.tp_repr = morsel_repr;
  MorselType.tp_as_sequence = &morsel_as_sequence;
  MorselType.tp_as_mapping = &morsel_as_mapping;
  MorselType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  MorselType.tp_doc =
      "Morsel(columns, *, row_count=None)\n"
      "Named columns of equal length: columns is a dict of name to Vector or a list of\n"
      "(name, Vector) pairs (names may repeat); row_count is for a morsel without columns.";
  MorselType.tp_traverse = morsel_traverse;
  MorselType.tp_clear = morsel_clear;
  MorselType.tp_weaklistoffset = offsetof(MorselObject, weakrefs);
  MorselType.tp_dictoffset = offsetof(MorselObject, dict);
  MorselType.tp_methods = morsel_methods;
  MorselType.tp_getset = morsel_getset;
  MorselType.tp_new = morsel_new;
  // The static type object is zero-initialised rather than built with PyVarObject_HEAD_INIT, so
  // its type and reference count are set here before PyType_Ready.
  Py_SET_TYPE(&MorselType, &PyType_Type);
  Py_SET_REFCNT(&MorselType, 1);
  if (PyType_Ready(&MorselType) < 0) return nullptr;

  // PyCapsule_New takes a non-const pointer. The table itself stays const, and consumers only read
  // it.
  PyRef methods(PyCapsule_New(const_cast<MorselNativeMethods*>(&native_methods),
                              kMorselMethodsCapsule, nullptr));
  if (!methods || PyDict_SetItemString(MorselType.tp_dict, kNativeMethodsKey, methods.get()) < 0) {
    return nullptr;
  }
  // tp_dict was written directly after PyType_Ready, so the type's attribute cache is invalidated.
  PyType_Modified(&MorselType);

  PyRef functions(PyDict_New());
  if (!functions ||
      !add_function(functions.get(), kMorselToCxxName, reinterpret_cast<void*>(&morsel_to_cxx),
                    kMorselToCxxSignature) ||
      !add_function(functions.get(), kCxxToMorselName, reinterpret_cast<void*>(&cxx_to_morsel),
                    kCxxToMorselSignature)) {
    return nullptr;
  }

  PyRef module(PyModule_Create(&morsel_module));
  if (!module) return nullptr;
  // PyModule_AddObjectRef adds its own references, so the local PyRef still drops the one it
  // holds.
  if (PyModule_AddObjectRef(module.get(), "Morsel", reinterpret_cast<PyObject*>(&MorselType)) < 0 ||
      PyModule_AddObjectRef(module.get(), kNativeApiKey, functions.get()) < 0) {
    return nullptr;
  }
  return module.release();
}
