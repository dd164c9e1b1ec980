// probe_version(head) and footer_extent(tail, file_bytes).
#include "arguments.h"
#include "functions.h"

namespace korvo_binding {
namespace {

PyObject* probe_version(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"head"};
  static const Signature signature = {"probe_version", names, 1, 1, 1};
  PyObject* values[1];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  return not_implemented("probe_version");
}

PyObject* footer_extent(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"tail", "file_bytes"};
  static const Signature signature = {"footer_extent", names, 2, 2, 2};
  PyObject* values[2];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  return not_implemented("footer_extent");
}

}  // namespace

PyMethodDef probe_version_def = {
    "probe_version", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(probe_version)),
    METH_FASTCALL | METH_KEYWORDS,
    "Format/version probe on the first bytes of a file (needs >= 8 bytes).\n"
    "\n"
    "    Succeeds for versions this build cannot read — dispatch on the result.\n"
    "    Raises KorvoError(NotKorvo) when the bytes are not a korvo file.\n"
    "    "};

PyMethodDef footer_extent_def = {
    "footer_extent", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(footer_extent)),
    METH_FASTCALL | METH_KEYWORDS,
    "Given the last kFileTailBytes of an object and its total size, return\n"
    "    (offset, nbytes) of the footer — the tail-then-footer remote read path."};

}  // namespace korvo_binding
