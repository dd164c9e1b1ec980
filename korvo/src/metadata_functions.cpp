// read_metadata(file) and read_row_group_metadata(file, row_group).
#include "argument_conversion.h"
#include "arguments.h"
#include "errors.h"
#include "functions.h"
#include "korvo/reader.h"
#include "metadata_dicts.h"
#include "unlocked_call.h"

namespace korvo_binding {
namespace {

PyObject* read_metadata_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file"};
  static const Signature signature = {"read_metadata", names, 1, 1, 1};
  PyObject* values[1];
  // The vectorcall arguments are matched to `names` into `values`. Passing nullptr for the
  // defaults means every parameter must be supplied.
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  ByteBuffer file;
  // None is accepted here and leaves `file` not held. The test after it then raises the specific
  // None refusal naming the function and parameter.
  if (!convert_optional_buffer(values[0], &file)) return nullptr;
  if (!file.held()) return refuse_none_buffer("read_metadata", "file");

  korvo::FileMetadata metadata;
  // An empty buffer is refused before the library is called, so the library never sees zero bytes.
  if (!refuse_empty_buffer(file)) return nullptr;
  // The library call runs with the interpreter lock released. The lambda touches only the buffer's
  // bytes and `metadata`, never a Python object. The dict is built only after run_without_lock
  // returns.
  if (!run_without_lock(
          [&] { return korvo::read_metadata(file.data(), file.size(), &metadata); })) {
    return nullptr;
  }
  return file_metadata_to_dict(metadata);
}

PyObject* read_row_group_metadata_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file", "row_group"};
  static const Signature signature = {"read_row_group_metadata", names, 2, 2, 2};
  PyObject* values[2];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  ByteBuffer file;
  if (!convert_optional_buffer(values[0], &file)) return nullptr;
  uint32_t row_group = 0;
  // The row group index is converted before the None check on `file`. A bad `row_group` therefore
  // raises even when `file` is None.
  if (!convert_u32(values[1], &row_group)) return nullptr;
  if (!file.held()) return refuse_none_buffer("read_row_group_metadata", "file");

  korvo::RowGroupMetadata metadata;
  if (!refuse_empty_buffer(file)) return nullptr;
  if (!run_without_lock([&] {
        return korvo::read_row_group_metadata(file.data(), file.size(), row_group, &metadata);
      })) {
    return nullptr;
  }
  return row_group_metadata_to_dict(metadata);
}

// `self` (the module) is unused. run_entry_point runs the body under the function's qualified
// name.
PyObject* read_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.read_metadata",
                         [&] { return read_metadata_body(args, nargs, kwnames); });
}

PyObject* read_row_group_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.read_row_group_metadata",
                         [&] { return read_row_group_metadata_body(args, nargs, kwnames); });
}

}  // namespace

// The fastcall function is cast through `void (*)(void)` to the PyCFunction slot type.
// METH_FASTCALL | METH_KEYWORDS makes Python call it with an argument array, a count and a
// keyword-name tuple. The "--" line in the docstring supplies the text signature.
PyMethodDef read_metadata_def = {
    "read_metadata", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_metadata)),
    METH_FASTCALL | METH_KEYWORDS,
    "read_metadata(file)\n--\n\n"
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

// The registration is the same as for read_metadata, and the docstring gives the two-parameter
// text signature.
PyMethodDef read_row_group_metadata_def = {
    "read_row_group_metadata",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_row_group_metadata)),
    METH_FASTCALL | METH_KEYWORDS,
    "read_row_group_metadata(file, row_group)\n--\n\n"
    "Parse ONE row group's own footer: per-column lengths, encoding shape,\n"
    "    byte extents, zone maps and blooms.\n"
    "\n"
    "    Separate from read_metadata() because it is the expensive half — a row group\n"
    "    directory is tens of kilobytes on a wide schema, and a pruning reader should\n"
    "    never pay it for a row group it has already excluded.\n"
    "    "};

}  // namespace korvo_binding
