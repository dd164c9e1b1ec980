// Library calls made without the interpreter lock. No native exception may
// leave a binding entry point (it would abort the interpreter), so one that
// escapes the call is caught while the lock is released, carried across, and
// translated into a Python exception once the lock is held again.
//
// At interpreter exit CPython ends a thread that tries to take the lock back
// by unwinding its stack (a forced unwind, abi::__forced_unwind), without
// the lock. The binding's one catch-all, catch_native (errors.h), lets that
// unwind through, and every destructor that would touch Python on the way asks lock_held() first
// and leaks what it holds when the lock is not there.
#pragma once

#include <Python.h>

#include <exception>
#include <utility>

#include "errors.h"
#include "korvo/status.h"

namespace korvo_binding {

namespace unlocked_detail {
// True from the release of the lock before a library call until the retake
// after it has returned; still true while a thread is unwound out of that
// retake.
inline thread_local bool lock_released = false;
}  // namespace unlocked_detail

// Whether this thread holds the interpreter lock. Binding code holds it
// everywhere but inside call_unlocked; only a destructor run by the forced
// unwind out of the retake sees false outside the call.
inline bool lock_held() { return !unlocked_detail::lock_released; }

// Runs `call` (returning a korvo::Status) with the lock released and stores
// its result in *status. Returns false, with a Python exception set, when a
// native exception escaped the call.
template <typename Call>
bool call_unlocked(Call&& call, korvo::Status* status) {
  std::exception_ptr escaped;
  PyThreadState* saved = PyEval_SaveThread();
  unlocked_detail::lock_released = true;
  // Without the lock nothing may be translated yet: the exception is kept.
  const bool returned =
      catch_native([&] { *status = call(); }, [&] { escaped = std::current_exception(); });
  PyEval_RestoreThread(saved);  // at interpreter exit this ends the thread
  unlocked_detail::lock_released = false;
  if (returned) return true;
  return guard_native([&] { std::rethrow_exception(escaped); });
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
