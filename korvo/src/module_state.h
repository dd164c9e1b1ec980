// Process-wide state of the extension module, written once by start-up while
// the interpreter lock is held and only read afterwards. The module keeps no
// per-module state, which is why it refuses a second interpreter.
#pragma once

#include <Python.h>

#include "brisel/native_api.h"

namespace korvo_binding {

inline constexpr const char* kModuleName = "korvo.korvo_native";

// Texts and objects built once at start-up.
struct Constants {
  PyObject* module_name = nullptr;  // "korvo.korvo_native"
  // The defaults of the write options, in signature order (write_options.h).
  PyObject* const* write_option_defaults = nullptr;
  PyObject* default_columns = nullptr;  // None (read_morsel)
  // The arguments of the binding's own two KorvoErrors.
  PyObject* empty_buffer_error = nullptr;  // ("Truncated", "empty buffer")
  PyObject* already_finished_error =
      nullptr;  // ("Malformed", "this KorvoWriter is already finished")
};

struct ModuleState {
  int64_t first_interpreter_id = -1;
  PyObject* module = nullptr;            // strong reference to the one module object
  PyObject* module_namespace = nullptr;  // its dict (borrowed from the module)
  bool constants_built = false;
  Constants constants;
  PyTypeObject* vector_type = nullptr;
  PyTypeObject* morsel_type = nullptr;
  brisel::MorselToCxxFunction morsel_to_cxx = nullptr;
  brisel::CxxToMorselFunction cxx_to_morsel = nullptr;
  PyObject* korvo_error = nullptr;  // the class created at start-up
};

extern ModuleState state;

}  // namespace korvo_binding
