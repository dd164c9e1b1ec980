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

std::shared_ptr<CxxMorsel> cxx_morsel_of(PyObject* morsel) {
  std::shared_ptr<CxxMorsel> result = state.morsel_to_cxx(morsel);
  if (PyErr_Occurred()) return nullptr;
  if (!result) {
    // The brisel interface promises a pointer or an error; keep that promise
    // for it rather than hand the library a null morsel.
    PyErr_SetString(PyExc_SystemError, "morsel_to_cxx returned no morsel and set no error");
  }
  return result;
}

}  // namespace korvo_binding
