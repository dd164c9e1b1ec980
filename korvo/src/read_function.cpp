// read_morsel(file, row_group, columns=None).
#include "arguments.h"
#include "functions.h"
#include "module_state.h"

namespace korvo_binding {
namespace {

PyObject* read_morsel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file", "row_group", "columns"};
  static const Signature signature = {"read_morsel", names, 3, 3, 2};
  PyObject* const defaults[] = {state.constants.default_columns};
  PyObject* values[3];
  if (!take_arguments(signature, args, nargs, kwnames, defaults, values)) return nullptr;
  return not_implemented("read_morsel");
}

}  // namespace

PyMethodDef read_morsel_def = {
    "read_morsel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_morsel)),
    METH_FASTCALL | METH_KEYWORDS,
    "Reconstruct ONE row group as a Morsel. `columns` narrows to those\n"
    "    identities (a missing name is an error, not a silently absent column).\n"
    "\n"
    "    `row_group` is required and has no default: a default of 0 would silently\n"
    "    read one row group of a packed file and hand back a perfectly well-formed\n"
    "    morsel holding a fraction of the data.\n"
    "    "};

}  // namespace korvo_binding
