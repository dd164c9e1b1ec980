// read_morsel(file, row_group, columns=None).
#include <memory>

#include "argument_conversion.h"
#include "arguments.h"
#include "brisel_interface.h"
#include "errors.h"
#include "functions.h"
#include "korvo/reader.h"
#include "module_state.h"
#include "unlocked_call.h"

namespace korvo_binding {
namespace {

// Each item's UTF-8 encoding, in order, appended to options->columns.
bool collect_column_names(PyObject* columns, korvo::ReadOptions* options) {
  // `name` is a fresh string on each item and is moved into the options, so each name is appended
  // in iteration order.
  return for_each_item(columns, true, [options](PyObject* item) {
    std::string name;
    if (!encode_utf8(item, &name)) return false;
    // push_back can throw, so it runs inside guard_native. A false result stops the iteration and
    // the read returns null.
    return guard_native([&] { options->columns.push_back(std::move(name)); });
  });
}

PyObject* read_morsel_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file", "row_group", "columns"};
  static const Signature signature = {"read_morsel", names, 3, 3, 2};
  // The module's constant supplies the default for the omitted third parameter, so `values[2]` is
  // the columns default (None) when `columns` is not given.
  PyObject* const defaults[] = {state.constants.default_columns};
  PyObject* values[3];
  if (!take_arguments(signature, args, nargs, kwnames, defaults, values)) return nullptr;
  ByteBuffer file;
  if (!convert_optional_buffer(values[0], &file)) return nullptr;
  uint32_t row_group = 0;
  if (!convert_u32(values[1], &row_group)) return nullptr;
  if (!file.held()) return refuse_none_buffer("read_morsel", "file");
  PyObject* columns = values[2];

  korvo::ReadOptions options;
  std::shared_ptr<CxxMorsel> morsel;
  // The morsel is allocated before the read through a shared pointer, so an allocation failure is
  // reported before any parsing. The same pointer is later handed to cxx_to_morsel.
  if (!guard_native([&] { morsel = std::make_shared<CxxMorsel>(); })) return nullptr;
  if (!refuse_empty_buffer(file)) return nullptr;
  // Names are encoded before the lock is released, so the library runs
  // without touching any Python object.
  if (columns != Py_None && !collect_column_names(columns, &options)) return nullptr;

  // The library fills `*morsel` through the raw pointer with the lock released; the shared pointer
  // stays the owner.
  if (!run_without_lock([&] {
        return korvo::read_morsel(file.data(), file.size(), row_group, options, morsel.get());
      })) {
    return nullptr;
  }
  // The decoded buffers pass to the Python morsel by shared pointer, uncopied.
  return cxx_to_morsel(morsel);
}

// `self` is unused, and the body runs under the qualified name "korvo.korvo_native.read_morsel".
PyObject* read_morsel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.read_morsel",
                         [&] { return read_morsel_body(args, nargs, kwnames); });
}

}  // namespace

// The registration uses fastcall with keywords, and the text signature shows `columns` defaulting
// to None.
PyMethodDef read_morsel_def = {
    "read_morsel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_morsel)),
    METH_FASTCALL | METH_KEYWORDS,
    "read_morsel(file, row_group, columns=None)\n--\n\n"
    "Reconstruct ONE row group as a Morsel. `columns` narrows to those\n"
    "    identities (a missing name is an error, not a silently absent column).\n"
    "\n"
    "    `row_group` is required and has no default: a default of 0 would silently\n"
    "    read one row group of a packed file and hand back a perfectly well-formed\n"
    "    morsel holding a fraction of the data.\n"
    "    "};

}  // namespace korvo_binding
