// Importing the brisel types and the two native morsel functions.
#include "brisel_interface.h"

#include <cstring>

#include "brisel/native_api.h"
#include "errors.h"
#include "korvo/brisel.h"
#include "module_state.h"
#include "py_ref.h"

namespace korvo_binding {
namespace {

constexpr Py_ssize_t kVectorInstanceBytes = 40;
constexpr Py_ssize_t kMorselInstanceBytes = 80;

PyTypeObject* import_type(const char* module_name, const char* type_name, Py_ssize_t expected) {
  PyRef module(PyImport_ImportModule(module_name));
  if (!module) return nullptr;
  PyRef object(PyObject_GetAttrString(module.get(), type_name));
  if (!object) return nullptr;
  if (!PyType_Check(object.get())) {
    PyErr_Format(PyExc_TypeError, "%s.%s is not a type object", module_name, type_name);
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(object.get());
  if (type->tp_basicsize < expected) {
    PyErr_Format(PyExc_ValueError,
                 "%s.%s has an instance size of %zd bytes but korvo.korvo_native expects %zd; "
                 "the brisel package is incompatible with this build",
                 module_name, type_name, type->tp_basicsize, expected);
    return nullptr;
  }
  if (type->tp_basicsize > expected &&
      PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                       "%s.%s has an instance size of %zd bytes, "
                       "larger than the %zd that korvo.korvo_native was built against",
                       module_name, type_name, type->tp_basicsize, expected) < 0) {
    return nullptr;
  }
  PyObject* table = type->tp_dict == nullptr
                        ? nullptr
                        : PyDict_GetItemString(type->tp_dict, brisel::kNativeMethodsKey);
  if (table == nullptr || !PyCapsule_CheckExact(table)) {
    PyErr_Format(PyExc_ImportError, "%s.%s carries no native method table", module_name, type_name);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(object.release());
}

void* import_function(PyObject* table, const char* name, const char* signature) {
  PyObject* capsule = PyDict_GetItemString(table, name);  // borrowed
  if (capsule == nullptr) {
    PyErr_Format(PyExc_ImportError, "brisel.morsels.morsel does not export the native function %s",
                 name);
    return nullptr;
  }
  const char* published = PyCapsule_CheckExact(capsule) ? PyCapsule_GetName(capsule) : nullptr;
  if (published == nullptr || std::strcmp(published, signature) != 0) {
    PyErr_Format(PyExc_TypeError,
                 "native function brisel.morsels.morsel.%s has the signature '%s', expected '%s'",
                 name, published == nullptr ? "(none)" : published, signature);
    return nullptr;
  }
  return PyCapsule_GetPointer(capsule, signature);
}

// Makes this extension's copy of the library hand out, and recognise, the
// shared buffers that `vector_type` (brisel.vectors.vector.Vector) publishes,
// and allocate and release vector memory with its allocator. A type without
// them, or with a table of another layout (another brisel build), leaves the
// copy on its own, which is correct, only slower, and keeps a cache of freed
// blocks of its own. Never fails and leaves no Python error.
void use_vector_module_buffers(PyTypeObject* vector_type) {
  PyObject* dict = vector_type->tp_dict;
  PyObject* capsule = dict == nullptr
                          ? nullptr
                          : PyDict_GetItemString(dict, brisel::kBufferProviderKey);  // borrowed
  if (capsule == nullptr || !PyCapsule_IsValid(capsule, brisel::kBufferProviderCapsule)) return;
  const auto* table = static_cast<const brisel::SharedBufferMethods*>(
      PyCapsule_GetPointer(capsule, brisel::kBufferProviderCapsule));
  if (table->record_bytes != sizeof(brisel::SharedBufferMethods)) return;
  korvo::install_buffer_provider({table->identity_sel, table->zero_sel, table->zero_validity,
                                  table->is_identity_sel, table->is_zero_sel, table->malloc,
                                  table->free});
}

}  // namespace

bool import_brisel_types() {
  PyTypeObject* vector = import_type("brisel.vectors.vector", "Vector", kVectorInstanceBytes);
  if (vector == nullptr) return false;
  Py_XSETREF(state.vector_type, vector);
  // Before this copy of the library hands out any buffer or block: one set
  // of shared buffers for every extension, so the writer recognises the
  // identity selections of the stand-in's vectors without reading them, and
  // one allocator, so the process keeps one cache of freed vector blocks.
  use_vector_module_buffers(vector);
  PyTypeObject* morsel = import_type("brisel.morsels.morsel", "Morsel", kMorselInstanceBytes);
  if (morsel == nullptr) return false;
  Py_XSETREF(state.morsel_type, morsel);
  return true;
}

bool import_morsel_functions() {
  PyRef module(PyImport_ImportModule("brisel.morsels.morsel"));
  if (!module) return false;
  PyRef table(PyObject_GetAttrString(module.get(), brisel::kNativeApiKey));
  if (!table) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    PyErr_SetString(PyExc_ImportError, "brisel.morsels.morsel has no native function table");
    return false;
  }
  if (!PyDict_Check(table.get())) {
    PyErr_SetString(PyExc_ImportError,
                    "the native function table of brisel.morsels.morsel is not a dict");
    return false;
  }
  void* to_cxx =
      import_function(table.get(), brisel::kMorselToCxxName, brisel::kMorselToCxxSignature);
  if (to_cxx == nullptr) return false;
  void* to_morsel =
      import_function(table.get(), brisel::kCxxToMorselName, brisel::kCxxToMorselSignature);
  if (to_morsel == nullptr) return false;
  state.morsel_to_cxx = reinterpret_cast<brisel::MorselToCxxFunction>(to_cxx);
  state.cxx_to_morsel = reinterpret_cast<brisel::CxxToMorselFunction>(to_morsel);
  return true;
}

std::shared_ptr<CxxMorsel> morsel_to_cxx(PyObject* morsel) {
  std::shared_ptr<CxxMorsel> cxx;
  if (!guard_native([&] { cxx = state.morsel_to_cxx(morsel); })) return {};
  if (PyErr_Occurred()) return {};
  if (!cxx) PyErr_SetString(PyExc_SystemError, "morsel_to_cxx returned no morsel and set no error");
  return cxx;
}

PyObject* cxx_to_morsel(std::shared_ptr<CxxMorsel> morsel) {
  PyObject* result = nullptr;
  if (!guard_native([&] { result = state.cxx_to_morsel(std::move(morsel)); })) return nullptr;
  if (result == nullptr && !PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "cxx_to_morsel returned no object and set no error");
  }
  return result;
}

}  // namespace korvo_binding
