// How failures reach Python: KorvoError, _check for library statuses, and the
// translation of native exceptions caught at the binding's edges.
#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <utility>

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

// Inside guard_native's handler, with the interpreter lock held: sets the
// Python exception that matches the native one being handled, unless a
// Python exception is already pending (that one stays). The handler has let a
// forced unwind pass, so the exception handled is never one.
void translate_native_exception();

// Runs `body`. A native exception that escapes it is handed, inside its
// handler, to `on_exception`, and false is returned. At interpreter exit
// CPython ends a thread by unwinding its stack (a forced unwind,
// abi::__forced_unwind), which must not be stopped: it passes through.
template <typename Body, typename OnException>
bool catch_native(Body&& body, OnException&& on_exception) {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    std::forward<OnException>(on_exception)();
    return false;
  }
}

// The binding's one guard around native code run with the interpreter lock
// held (no native exception may leave a binding entry point: it would abort
// the interpreter): true when `body` returned, false with the matching
// Python exception set (translate_native_exception) when a native exception
// escaped it.
template <typename Body>
bool guard_native(Body&& body) {
  return catch_native(std::forward<Body>(body), translate_native_exception);
}

// Adds a traceback entry for a binding function (a dotted name such as
// "korvo.korvo_native._check") to the pending exception.
void add_traceback(const char* function);

// A binding entry point: runs `body` (returning a new reference, or null
// with a Python exception set) through guard_native, and adds the traceback
// entry for `function` when it fails.
template <typename Body>
PyObject* run_entry_point(const char* function, Body&& body) {
  PyObject* result = nullptr;
  guard_native([&] { result = std::forward<Body>(body)(); });
  if (result == nullptr) add_traceback(function);
  return result;
}

}  // namespace korvo_binding
