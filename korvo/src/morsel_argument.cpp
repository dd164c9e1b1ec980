// Taking a brisel Morsel argument for the writers.
#include "morsel_argument.h"

#include "module_state.h"

namespace korvo_binding {

bool check_morsel_argument(const char* function, PyObject* object) {
  if (PyObject_TypeCheck(object, state.morsel_type)) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument 'morsel' must be %s, not %.200s", function,
               state.morsel_type->tp_name, Py_TYPE(object)->tp_name);
  return false;
}

}  // namespace korvo_binding
