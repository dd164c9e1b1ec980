// probe_version(head) and footer_extent(tail, file_bytes).
#include "argument_conversion.h"
#include "arguments.h"
#include "errors.h"
#include "functions.h"
#include "korvo/probe.h"

namespace korvo_binding {
namespace {

// Unlike the metadata bodies, this body receives `self` and ignores it.
PyObject* probe_version_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static const char* const names[] = {"head"};
  static const Signature signature = {"probe_version", names, 1, 1, 1};
  PyObject* values[1];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  ByteBuffer head;
  if (!convert_optional_buffer(values[0], &head)) return nullptr;
  // convert_optional_buffer accepts None, so the refusal for None is raised here with the function
  // and parameter named.
  if (!head.held()) return refuse_none_buffer("probe_version", "head");
  if (!refuse_empty_buffer(head)) return nullptr;
  // A constant amount of work (8 bytes): the lock is kept.
  uint16_t version = 0;
  // check() returns a negative value when the library status is an error, with a Python exception
  // already raised; the result is then null.
  if (check(korvo::probe_version(head.data(), head.size(), &version)) < 0) return nullptr;
  return PyLong_FromUnsignedLong(version);
}

// The argument handling has the same shape as probe_version, with a second, 64-bit integer for the
// object's total size.
PyObject* footer_extent_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static const char* const names[] = {"tail", "file_bytes"};
  static const Signature signature = {"footer_extent", names, 2, 2, 2};
  PyObject* values[2];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  ByteBuffer tail;
  if (!convert_optional_buffer(values[0], &tail)) return nullptr;
  uint64_t file_bytes = 0;
  // A total size that does not fit in 64 unsigned bits, or is negative, fails conversion here.
  if (!convert_u64(values[1], &file_bytes)) return nullptr;
  if (!tail.held()) return refuse_none_buffer("footer_extent", "tail");
  if (!refuse_empty_buffer(tail)) return nullptr;
  // The library examines only the last 24 bytes: the lock is kept.
  uint64_t offset = 0;
  uint64_t nbytes = 0;
  if (check(korvo::footer_extent(tail.data(), tail.size(), file_bytes, &offset, &nbytes)) < 0) {
    return nullptr;
  }
  // "(KK)" builds an (offset, nbytes) tuple from two unsigned long long values, so the full 64-bit
  // range is kept.
  return Py_BuildValue("(KK)", static_cast<unsigned long long>(offset),
                       static_cast<unsigned long long>(nbytes));
}

// The wrapper passes `self` through to the body under the function's qualified name.
PyObject* probe_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.probe_version",
                         [&] { return probe_version_body(self, args, nargs, kwnames); });
}

PyObject* footer_extent(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.footer_extent",
                         [&] { return footer_extent_body(self, args, nargs, kwnames); });
}

}  // namespace

// The registration uses the same cast and fastcall flags as the other entry points.
PyMethodDef probe_version_def = {
    "probe_version", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(probe_version)),
    METH_FASTCALL | METH_KEYWORDS,
    "probe_version(head)\n--\n\n"
    "Format/version probe on the first bytes of a file (needs >= 8 bytes).\n"
    "\n"
    "    Succeeds for versions this build cannot read — dispatch on the result.\n"
    "    Raises KorvoError(NotKorvo) when the bytes are not a korvo file.\n"
    "    "};

PyMethodDef footer_extent_def = {
    "footer_extent", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(footer_extent)),
    METH_FASTCALL | METH_KEYWORDS,
    "footer_extent(tail, file_bytes)\n--\n\n"
    "Given the last kFileTailBytes of an object and its total size, return\n"
    "    (offset, nbytes) of the footer — the tail-then-footer remote read path."};

}  // namespace korvo_binding
