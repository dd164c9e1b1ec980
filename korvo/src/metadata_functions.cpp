// read_metadata(file) and read_row_group_metadata(file, row_group).
#include "arguments.h"
#include "functions.h"

namespace korvo_binding {
namespace {

PyObject* read_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file"};
  static const Signature signature = {"read_metadata", names, 1, 1, 1};
  PyObject* values[1];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  return not_implemented("read_metadata");
}

PyObject* read_row_group_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  static const char* const names[] = {"file", "row_group"};
  static const Signature signature = {"read_row_group_metadata", names, 2, 2, 2};
  PyObject* values[2];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  return not_implemented("read_row_group_metadata");
}

}  // namespace

PyMethodDef read_metadata_def = {
    "read_metadata", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_metadata)),
    METH_FASTCALL | METH_KEYWORDS,
    "Parse the FILE footer only — cheap; touches no data region and no row\n"
    "    group footer.\n"
    "\n"
    "    Returns a dict: version, row_count (the file TOTAL), file_uuid,\n"
    "    created_at_unix_us, writer_tag, columns (the schema: identity and type),\n"
    "    and row_groups — each carrying its row count, its byte extents, and its\n"
    "    per-column statistics.\n"
    "\n"
    "    Those statistics are what makes this the pruning call: a reader decides\n"
    "    which row groups it wants from this one read, then pays for only their\n"
    "    directories via read_row_group_metadata().\n"
    "    "};

PyMethodDef read_row_group_metadata_def = {
    "read_row_group_metadata",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_row_group_metadata)),
    METH_FASTCALL | METH_KEYWORDS,
    "Parse ONE row group's own footer: per-column lengths, encoding shape,\n"
    "    byte extents, zone maps and blooms.\n"
    "\n"
    "    Separate from read_metadata() because it is the expensive half — a row group\n"
    "    directory is tens of kilobytes on a wide schema, and a pruning reader should\n"
    "    never pay it for a row group it has already excluded.\n"
    "    "};

}  // namespace korvo_binding
