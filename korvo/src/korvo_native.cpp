// Start-up of the extension module korvo.korvo_native: the init function, the
// module definition and the two slots of multi-phase initialisation.
//
// All of the module's state is process-wide (module_state.h): one interpreter
// per process, one module object, filled once. A later import gets the same
// object back and runs nothing again.
#include <Python.h>

#include "brisel_interface.h"
#include "errors.h"
#include "functions.h"
#include "module_state.h"
#include "py_ref.h"
#include "write_options.h"

namespace korvo_binding {
namespace {

constexpr int kBuiltForMajor = 3;
constexpr int kBuiltForMinor = 14;

// ---- create_module ----------------------------------------------------------------

// Copies spec.<attribute> to the module as <name>; None is skipped unless allowed.
bool copy_spec_attribute(PyObject* spec, PyObject* module, const char* attribute, const char* name,
                         bool allow_none) {
  // A spec without the attribute is not an error and leaves the module as it is. Any other failure
  // to read it propagates.
  PyRef value(PyObject_GetAttrString(spec, attribute));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  // For a module that is not a package, submodule_search_locations is None, so no __path__ is set.
  if (value.get() == Py_None && !allow_none) return true;
  return PyObject_SetAttrString(module, name, value.get()) == 0;
}

// Loads into only one interpreter per process. The first call records its interpreter's id, where
// -1 means none has yet. A call from another interpreter raises ImportError. A later call from the
// same one returns the module already filled, and exec_module then sees that object and returns 0
// without running anything again.
PyObject* create_module(PyObject* spec, PyModuleDef*) {
  const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) return nullptr;
  if (state.first_interpreter_id == -1) {
    state.first_interpreter_id = id;
  } else if (id != state.first_interpreter_id) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - "
                    "this module can only be loaded into one interpreter per process.");
    return nullptr;
  }
  if (state.module != nullptr) return Py_NewRef(state.module);

  // Creates a plain module from the spec's name. The spec attributes below give it the usual
  // dunder attributes.
  PyRef name(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  PyRef module(PyModule_NewObject(name.get()));
  if (!module) return nullptr;
  if (!copy_spec_attribute(spec, module.get(), "loader", "__loader__", true) ||
      !copy_spec_attribute(spec, module.get(), "origin", "__file__", true) ||
      !copy_spec_attribute(spec, module.get(), "parent", "__package__", true) ||
      !copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", false)) {
    return nullptr;
  }
  return module.release();
}

// ---- exec_module ------------------------------------------------------------------

bool warn_on_other_version() {
  // Py_Version packs the major version in bits 24 to 31 and the minor in bits 16 to 23. For
  // example, 0x030D00F0 gives 3.13, which differs from 3.14 and draws the warning.
  const int major = static_cast<int>((Py_Version >> 24) & 0xFF);
  const int minor = static_cast<int>((Py_Version >> 16) & 0xFF);
  if (major == kBuiltForMajor && minor == kBuiltForMinor) return true;
  // The warning is only a failure when a warnings filter turns it into an exception, and then the
  // import fails.
  return PyErr_WarnFormat(
             PyExc_RuntimeWarning, 1,
             "korvo.korvo_native was built for Python %d.%d but is running on Python %d.%d",
             kBuiltForMajor, kBuiltForMinor, major, minor) == 0;
}

bool build_constants() {
  if (state.constants_built) return true;
  Constants& c = state.constants;
  c.module_name = PyUnicode_InternFromString(kModuleName);
  c.default_columns = Py_NewRef(Py_None);
  c.empty_buffer_error = Py_BuildValue("(ss)", "Truncated", "empty buffer");
  c.already_finished_error =
      Py_BuildValue("(ss)", "Malformed", "this KorvoWriter is already finished");
  // Short-circuit order matters: write_option_defaults is made only once the first three constants
  // exist. constants_built is set only after all four succeed.
  if (c.module_name == nullptr || c.empty_buffer_error == nullptr ||
      c.already_finished_error == nullptr ||
      (c.write_option_defaults = make_write_option_defaults()) == nullptr) {
    return false;
  }
  state.constants_built = true;
  return true;
}

// The table of loaded modules must hold the module under its full name.
bool register_in_sys_modules(PyObject* module) {
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  // PyDict_Contains yields 1, 0 or -1. An entry already under the full name is left as it is.
  const int present = PyDict_Contains(modules, state.constants.module_name);
  if (present < 0) return false;
  return present == 1 || PyDict_SetItem(modules, state.constants.module_name, module) == 0;
}

// Places a method descriptor for `def` in the type dict of KorvoWriter.
bool add_writer_method(PyMethodDef* def) {
  // Must run after ready_korvo_writer_type, because tp_dict exists only once the type is ready.
  // PyType_Modified then drops the type's cached method lookups made stale by the direct dict
  // edit.
  PyRef method(PyDescr_NewMethod(&KorvoWriterType, def));
  if (!method) return false;
  if (PyDict_SetItemString(KorvoWriterType.tp_dict, def->ml_name, method.get()) < 0) return false;
  PyType_Modified(&KorvoWriterType);
  return true;
}

bool ready_writer(PyObject* module) {
  if (ready_korvo_writer_type() < 0) return false;
  if (PyModule_AddObjectRef(module, "KorvoWriter", reinterpret_cast<PyObject*>(&KorvoWriterType)) <
      0) {
    return false;
  }
  return add_writer_method(&reduce_def) && add_writer_method(&setstate_def);
}

bool add_function(PyObject* module, PyMethodDef* def) {
  // Has no self. The interned module name becomes each function's __module__.
  PyRef function(PyCFunction_NewEx(def, nullptr, state.constants.module_name));
  return function && PyModule_AddObjectRef(module, def->ml_name, function.get()) == 0;
}

bool register_code_names(PyObject* module) {
  PyRef names(PyDict_New());
  if (!names) return false;
  // Walks codes 1 to 11, NotKorvo through OutOfMemory. status_code_name returns a name for every
  // one of them, so the dict maps each number to its text.
  for (int32_t code = korvo::NotKorvo; code <= korvo::OutOfMemory; ++code) {
    PyRef key(PyLong_FromLong(code));
    PyRef value(PyUnicode_FromString(korvo::status_code_name(code)));
    if (!key || !value || PyDict_SetItem(names.get(), key.get(), value.get()) < 0) return false;
  }
  return PyModule_AddObjectRef(module, "_CODE_NAMES", names.get()) == 0;
}

bool fill_module(PyObject* module) {
  // Order matters: the constants come first because module_name is used by register_in_sys_modules
  // and add_function. KorvoWriter must be ready before methods are added to its dict.
  if (!warn_on_other_version()) return false;
  if (!build_constants() || !register_in_sys_modules(module)) return false;
  if (!ready_writer(module)) return false;
  if (!import_brisel_types() || !import_morsel_functions()) return false;

  PyObject* korvo_error = create_korvo_error_class();
  if (korvo_error == nullptr) return false;
  // Py_XSETREF releases any error class state held before.
  Py_XSETREF(state.korvo_error, korvo_error);
  if (PyModule_AddObjectRef(module, "KorvoError", korvo_error) < 0) return false;
  if (!register_code_names(module)) return false;

  for (PyMethodDef* def : {&probe_version_def, &footer_extent_def, &read_metadata_def,
                           &read_row_group_metadata_def, &read_morsel_def}) {
    if (!add_function(module, def)) return false;
  }
  for (PyMethodDef* def : {&add_row_group_def, &finish_def, &write_to_def}) {
    if (!add_writer_method(def)) return false;
  }
  return add_function(module, &write_morsel_def);
}

int exec_module(PyObject* module) {
  // A repeat exec of the same module object is a no-op. A different object after the first one is
  // refused.
  if (state.module != nullptr) {
    if (state.module == module) return 0;
    PyErr_SetString(
        PyExc_RuntimeError,
        "Module 'korvo_native' has already been imported. Re-initialisation is not supported.");
    return -1;
  }
  // The module is recorded before filling, so create_module on a reentrant import returns it. Any
  // failure clears the record, leaving the state as before so that a later import can try again.
  state.module = Py_NewRef(module);
  state.module_namespace = PyModule_GetDict(module);
  if (state.module_namespace != nullptr && fill_module(module)) return 0;

  add_traceback("init korvo.korvo_native");
  state.module_namespace = nullptr;
  Py_CLEAR(state.module);
  return -1;
}

// Empty on purpose: fill_module adds every function itself, with the module name as their
// __module__.
PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// m_size 0: the module keeps no per-module state, since all of it lives in the process-wide state.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "korvo_native", nullptr, 0, no_methods, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace korvo_binding

// Returns only the definition. The interpreter then runs create_module and exec_module through the
// slots.
PyMODINIT_FUNC PyInit_korvo_native() { return PyModuleDef_Init(&korvo_binding::module_def); }
