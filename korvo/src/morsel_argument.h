// The brisel Morsel argument of the write calls.
#pragma once

#include <Python.h>

namespace korvo_binding {

// True when `object` is a brisel Morsel or an instance of a subclass; else a
// TypeError naming the function's argument `morsel`, the expected type and
// the type given, and false.
bool check_morsel_argument(const char* function, PyObject* object);

}  // namespace korvo_binding
