// How failures reach Python: KorvoError, _check for library statuses, and the
// translation of native exceptions caught at the binding's edges.
#pragma once

#include <Python.h>

#include "korvo/status.h"

namespace korvo_binding {

// Creates the class KorvoError (base Exception) as a class statement would.
// New reference, or null with an error set.
PyObject* create_korvo_error_class();

// Code 0: returns 0 at once. Otherwise raises KorvoError (looked up by name in
// the module's namespace, then among the builtins) with the code's name from
// _CODE_NAMES (or its decimal text) and the message decoded leniently, and
// returns -1.
int check(const korvo::Status& status);

// Raises the binding's own KorvoError with a constant (code, message) pair.
void raise_korvo_error(PyObject* code_and_message);

// Inside a catch handler, with the interpreter lock held: sets the Python
// exception that matches the native one being handled, unless a Python
// exception is already pending (that one stays).
void translate_native_exception();

// Adds a traceback entry for a binding function (a dotted name such as
// "korvo.korvo_native._check") to the pending exception.
void add_traceback(const char* function);

// Passes a function's result through, adding the traceback entry for
// `function` when it is null (the function failed).
inline PyObject* with_traceback(const char* function, PyObject* result) {
  if (result == nullptr) add_traceback(function);
  return result;
}

}  // namespace korvo_binding
