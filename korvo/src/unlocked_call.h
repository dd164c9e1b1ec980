// Library calls made without the interpreter lock. No native exception may
// leave a binding entry point (it would abort the interpreter), so one that
// escapes the call is caught while the lock is released, carried across, and
// translated into a Python exception once the lock is held again.
#pragma once

#include <Python.h>

#include <exception>
#include <utility>

#include "errors.h"
#include "korvo/status.h"

namespace korvo_binding {

// Runs `call` (returning a korvo::Status) with the lock released and stores
// its result in *status. Returns false, with a Python exception set, when a
// native exception escaped the call.
template <typename Call>
bool call_unlocked(Call&& call, korvo::Status* status) {
  std::exception_ptr escaped;
  Py_BEGIN_ALLOW_THREADS
  try {
    *status = call();
  } catch (...) {
    escaped = std::current_exception();
  }
  Py_END_ALLOW_THREADS
  if (!escaped) return true;
  try {
    std::rethrow_exception(escaped);
  } catch (...) {
    translate_native_exception();
  }
  return false;
}

// call_unlocked, then _check of the status: true when the call succeeded,
// false with a Python exception set otherwise.
template <typename Call>
bool run_without_lock(Call&& call) {
  korvo::Status status;
  if (!call_unlocked(std::forward<Call>(call), &status)) return false;
  return check(status) == 0;
}

}  // namespace korvo_binding
