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

// The interpreter lock of one thread, released around a library call and
// lent back for a moment to code inside that call that needs Python (growing
// the bytes object an image is written into). Held when made.
class LockLender {
 public:
  LockLender() = default;
  LockLender(const LockLender&) = delete;
  LockLender& operator=(const LockLender&) = delete;

  bool released() const { return saved_ != nullptr; }
  void release() { saved_ = PyEval_SaveThread(); }
  void retake() {
    PyEval_RestoreThread(saved_);
    saved_ = nullptr;
  }

 private:
  PyThreadState* saved_ = nullptr;
};

// Holds the interpreter lock for its life: takes it back from `lender` when
// the lender has released it, and releases it again at the end. With a null
// lender, or one that holds the lock, the caller already holds it.
class BorrowedLock {
 public:
  explicit BorrowedLock(LockLender* lender)
      : lender_(lender != nullptr && lender->released() ? lender : nullptr) {
    if (lender_ != nullptr) lender_->retake();
  }
  BorrowedLock(const BorrowedLock&) = delete;
  BorrowedLock& operator=(const BorrowedLock&) = delete;
  ~BorrowedLock() {
    if (lender_ != nullptr) lender_->release();
  }

 private:
  LockLender* lender_;
};

// Runs `call` (returning a korvo::Status) with the lock released through
// `lender` and stores its result in *status. Returns false, with a Python
// exception set, when a native exception escaped the call.
template <typename Call>
bool call_unlocked(Call&& call, korvo::Status* status, LockLender& lender) {
  std::exception_ptr escaped;
  lender.release();
  try {
    *status = call();
  } catch (...) {
    escaped = std::current_exception();
  }
  lender.retake();
  if (!escaped) return true;
  try {
    std::rethrow_exception(escaped);
  } catch (...) {
    translate_native_exception();
  }
  return false;
}

template <typename Call>
bool call_unlocked(Call&& call, korvo::Status* status) {
  LockLender lender;
  return call_unlocked(std::forward<Call>(call), status, lender);
}

// call_unlocked, then _check of the status: true when the call succeeded,
// false with a Python exception set otherwise.
template <typename Call>
bool run_without_lock(Call&& call) {
  korvo::Status status;
  if (!call_unlocked(std::forward<Call>(call), &status)) return false;
  return check(status) == 0;
}

template <typename Call>
bool run_without_lock(Call&& call, LockLender& lender) {
  korvo::Status status;
  if (!call_unlocked(std::forward<Call>(call), &status, lender)) return false;
  return check(status) == 0;
}

}  // namespace korvo_binding
