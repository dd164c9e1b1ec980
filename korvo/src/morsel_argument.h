// A brisel Morsel given to a write call, and its CxxMorsel.
#pragma once

#include <Python.h>

#include <memory>

#include "korvo/brisel.h"

namespace korvo_binding {

// True when `object` is a brisel Morsel or an instance of a subclass; else a
// TypeError naming the function's argument `morsel`, the expected type and
// the type given, and false.
bool check_morsel_argument(const char* function, PyObject* object);

// The shared CxxMorsel of a Morsel through the brisel module's morsel_to_cxx.
// Empty with a Python exception set when that failed (a pointer returned
// alongside a pending error is released).
std::shared_ptr<CxxMorsel> cxx_morsel_of(PyObject* morsel);

}  // namespace korvo_binding
