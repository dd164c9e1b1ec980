// Running one library call with the interpreter lock released.
#pragma once

#include <Python.h>

#include <exception>
#include <utility>

#include "errors.h"
#include "korvo/status.h"

namespace korvo_binding {

// Releases the interpreter lock, runs `call` (which returns a korvo::Status)
// and retakes the lock. A native exception thrown by the call is caught
// without the lock and translated into a Python exception after it is
// retaken, so none ever reaches the interpreter. Returns false with that
// exception set; otherwise *status holds the call's result.
template <typename Call>
bool call_without_lock(Call&& call, korvo::Status* status) {
  std::exception_ptr failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    *status = std::forward<Call>(call)();
  } catch (...) {
    failure = std::current_exception();
  }
  Py_END_ALLOW_THREADS
  if (!failure) return true;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    translate_native_exception();
  }
  return false;
}

// call_without_lock, then _check of the status: true when the call
// succeeded, false with a Python exception set otherwise.
template <typename Call>
bool run_without_lock(Call&& call) {
  korvo::Status status;
  if (!call_without_lock(std::forward<Call>(call), &status)) return false;
  return check(status) == 0;
}

}  // namespace korvo_binding
