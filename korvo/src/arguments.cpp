// Matching fast-call arguments to parameters.
#include "arguments.h"

namespace korvo_binding {
namespace {

int parameter_index(const Signature& signature, PyObject* keyword) {
  for (int i = 0; i < signature.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, signature.names[i]) == 0) return i;
  }
  return -1;
}

bool wrong_count(const Signature& signature, Py_ssize_t nargs) {
  const int low = signature.required < signature.positional ? signature.required : signature.positional;
  if (low == signature.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s%d positional argument%s (%zd given)",
                 signature.function, signature.positional == 0 ? "" : "exactly ",
                 signature.positional, signature.positional == 1 ? "" : "s", nargs);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments (%zd given)",
                 signature.function, low, signature.positional, nargs);
  }
  return false;
}

}  // namespace

bool take_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject* const* defaults, PyObject** values) {
  if (nargs > signature.positional) return wrong_count(signature, nargs);
  for (int i = 0; i < signature.count; ++i) values[i] = nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];

  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    const int index = parameter_index(signature, keyword);
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                   signature.function, keyword);
      return false;
    }
    if (values[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                   signature.function, signature.names[index]);
      return false;
    }
    values[index] = args[nargs + k];
  }
  for (int i = 0; i < signature.count; ++i) {
    if (values[i] != nullptr) continue;
    if (i < signature.required) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)",
                   signature.function, signature.names[i], i + 1);
      return false;
    }
    values[i] = defaults[i - signature.required];
  }
  return true;
}

}  // namespace korvo_binding
