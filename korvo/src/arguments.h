// Argument taking for the module's functions, methods and constructor:
// positional arguments and keywords matched against parameter names, with the
// interpreter's usual TypeErrors naming the function.
#pragma once

#include <Python.h>

namespace korvo_binding {

struct Signature {
  const char* function;      // name used in error texts, e.g. "read_morsel"
  const char* const* names;  // parameter names, in order
  int count;                 // number of parameters
  int positional;            // the first `positional` may be given by position
  int required;              // the first `required` have no default
};

// Fills values[0..count) with borrowed references: the argument given, or
// defaults[i - required] for a parameter not given. Returns false with a
// TypeError set on a wrong count, an unknown or repeated keyword, or a
// missing required argument.
//
// The fast-call form: nargs positional arguments in args, followed by one
// value for each name in the tuple kwnames (which may be null).
bool take_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject* const* defaults, PyObject** values);

// The same rules for the tuple-and-dict form that a type's tp_new receives
// (kwargs may be null).
bool take_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    PyObject* const* defaults, PyObject** values);

}  // namespace korvo_binding
