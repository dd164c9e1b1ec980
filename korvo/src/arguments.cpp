// Matching arguments to parameters, for fast calls and for tuple-and-dict calls.
#include "arguments.h"

namespace korvo_binding {
namespace {

// The parameter a keyword names, or -1. A keyword that is not a str (only
// native callers can pass one) names none.
int parameter_index(const Signature& signature, PyObject* keyword) {
  if (!PyUnicode_Check(keyword)) return -1;
  for (int i = 0; i < signature.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, signature.names[i]) == 0) return i;
  }
  return -1;
}

bool wrong_count(const Signature& signature, Py_ssize_t nargs) {
  // The lower count is the smaller of required and positional. For example, positional 3 and
  // required 1 give "from 1 to 3", while required 2 and positional 2 give "exactly 2". The
  // function always returns false, so callers can return its result directly.
  const int low =
      signature.required < signature.positional ? signature.required : signature.positional;
  if (signature.positional == 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes no positional arguments (%zd given)",
                 signature.function, nargs);
  } else if (low == signature.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %d positional argument%s (%zd given)",
                 signature.function, signature.positional, signature.positional == 1 ? "" : "s",
                 nargs);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments (%zd given)",
                 signature.function, low, signature.positional, nargs);
  }
  return false;
}

bool take_positional(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                     PyObject** values) {
  // Too many positional arguments are refused before any slot of values is written.
  if (nargs > signature.positional) return wrong_count(signature, nargs);
  // Every slot starts null so that take_keyword can spot a repeat and take_defaults can spot a
  // parameter not given; values must hold count slots.
  for (int i = 0; i < signature.count; ++i) values[i] = nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  return true;
}

bool take_keyword(const Signature& signature, PyObject* keyword, PyObject* value,
                  PyObject** values) {
  const int index = parameter_index(signature, keyword);
  if (index < 0) {
    PyErr_Format(PyExc_TypeError,
                 PyUnicode_Check(keyword) ? "%s() got an unexpected keyword argument '%U'"
                                          : "%s() got an unexpected keyword argument '%S'",
                 signature.function, keyword);
    return false;
  }
  // A filled slot means a positional argument or an earlier keyword already gave this parameter.
  if (values[index] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.function,
                 signature.names[index]);
    return false;
  }
  values[index] = value;
  return true;
}

// Every parameter not given takes its default; a required one is missing.
bool take_defaults(const Signature& signature, PyObject* const* defaults, PyObject** values) {
  for (int i = 0; i < signature.count; ++i) {
    if (values[i] != nullptr) continue;
    if (i < signature.required) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)",
                   signature.function, signature.names[i], i + 1);
      return false;
    }
    // Defaults are indexed from the first optional parameter. For example, with required 2 and
    // count 4, parameter 3 takes defaults[1], so defaults must hold count - required entries.
    values[i] = defaults[i - signature.required];
  }
  return true;
}

}  // namespace

bool take_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject* const* defaults, PyObject** values) {
  // The order matters: positionals, then keywords, then defaults. Defaults fill only the slots
  // still null after the other two steps.
  if (!take_positional(signature, args, nargs, values)) return false;
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    // In the fast-call form, the value of the k-th keyword name sits after the positionals, at
    // args[nargs + k].
    if (!take_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], values)) {
      return false;
    }
  }
  return take_defaults(signature, defaults, values);
}

bool take_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    PyObject* const* defaults, PyObject** values) {
  // args must be a tuple here; PySequence_Fast_ITEMS then gives its item array without a copy.
  if (!take_positional(signature, PySequence_Fast_ITEMS(args), PyTuple_GET_SIZE(args), values)) {
    return false;
  }
  PyObject* keyword = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  // A null kwargs skips the keyword loop. PyDict_Next yields borrowed keys and values, matching
  // the borrowed references stored in values.
  while (kwargs != nullptr && PyDict_Next(kwargs, &position, &keyword, &value)) {
    if (!take_keyword(signature, keyword, value, values)) return false;
  }
  return take_defaults(signature, defaults, values);
}

}  // namespace korvo_binding
