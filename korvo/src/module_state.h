// Process-wide state of the extension module, written once by start-up while
// the interpreter lock is held and only read afterwards. The module keeps no
// per-module state, which is why it refuses a second interpreter.
#pragma once

#include <Python.h>

#include "native_api.h"

namespace korvo_binding {

inline constexpr const char* kModuleName = "korvo.korvo_native";

// Texts and objects built once at start-up.
struct Constants {
  PyObject* module_name = nullptr;  // "korvo.korvo_native"
  // The defaults of the eight write options, in order.
  PyObject* default_read_acceleration = nullptr;          // False
  PyObject* default_codec = nullptr;                      // "none"
  PyObject* default_zstd_level = nullptr;                 // 0
  PyObject* default_bloom_columns = nullptr;              // None
  PyObject* default_bloom_false_positive_rate = nullptr;  // 0.05
  PyObject* default_field_ids = nullptr;                  // None
  PyObject* default_created_at_unix_us = nullptr;         // 0
  PyObject* default_writer_tag = nullptr;                 // ""
  PyObject* default_columns = nullptr;                    // None (read_morsel)
  // The arguments of the binding's own two KorvoErrors.
  PyObject* empty_buffer_error = nullptr;     // ("Truncated", "empty buffer")
  PyObject* already_finished_error = nullptr; // ("Malformed", "this KorvoWriter is already finished")
};

struct ModuleState {
  int64_t first_interpreter_id = -1;
  PyObject* module = nullptr;     // strong reference to the one module object
  PyObject* namespace_ = nullptr; // its dict (borrowed from the module)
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
