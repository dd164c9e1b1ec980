// The streaming writer type KorvoWriter: one korvo file of one or more row
// groups, built a row group at a time into a byte vector that the object owns.
#include <cstdint>
#include <vector>

#include "arguments.h"
#include "functions.h"
#include "module_state.h"

namespace korvo {
class FileWriter;
}

namespace korvo_binding {
namespace {

struct KorvoWriterObject {
  PyObject_HEAD
  korvo::FileWriter* writer;  // owned; null until construction succeeds
  std::vector<uint8_t> out;   // the file image the writer appends to
  int finished;               // 1 after the first successful finish
};

KorvoWriterObject* as_writer(PyObject* self) { return reinterpret_cast<KorvoWriterObject*>(self); }

constexpr const char* kOptionNames[] = {"read_acceleration", "codec",
                                        "zstd_level",        "bloom_columns",
                                        "bloom_false_positive_rate", "field_ids",
                                        "created_at_unix_us", "writer_tag"};

PyObject* writer_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_Format(PyExc_TypeError, "KorvoWriter() takes no positional arguments (%zd given)",
                 PyTuple_GET_SIZE(args));
    return nullptr;
  }
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      bool known = false;
      for (const char* name : kOptionNames) {
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0) known = true;
      }
      if (!known) {
        PyErr_Format(PyExc_TypeError, "KorvoWriter() got an unexpected keyword argument '%S'", key);
        return nullptr;
      }
    }
  }
  // Taking the options into WriteOptions and beginning the file arrive with
  // the streaming writer; until then no instance is made.
  return not_implemented("KorvoWriter");
}

void writer_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_finalize != nullptr) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  }
  KorvoWriterObject* writer = as_writer(self);
  // Construction does not create a FileWriter yet, so `writer` is always
  // null here and there is nothing to delete.
  writer->out.~vector();
  type->tp_free(self);
}

PyObject* add_row_group(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"morsel"};
  static const Signature signature = {"add_row_group", names, 1, 1, 1};
  PyObject* values[1];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  return not_implemented("KorvoWriter.add_row_group");
}

PyObject* finish(PyObject*, PyObject*) { return not_implemented("KorvoWriter.finish"); }

PyObject* write_to(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"path"};
  static const Signature signature = {"write_to", names, 1, 1, 1};
  PyObject* values[1];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  return not_implemented("KorvoWriter.write_to");
}

PyObject* refuse_pickling(PyObject*) {
  PyErr_SetString(PyExc_TypeError,
                  "KorvoWriter cannot be pickled or copied: its native writer state has no "
                  "Python form");
  return nullptr;
}

PyObject* reduce(PyObject* self, PyObject*) { return refuse_pickling(self); }
PyObject* setstate(PyObject* self, PyObject*) { return refuse_pickling(self); }

PyObject* get_nbytes(PyObject* self, void*) {
  return PyLong_FromSize_t(as_writer(self)->out.size());
}

PyObject* get_row_group_count(PyObject*, void*) { return not_implemented("KorvoWriter.row_group_count"); }

PyGetSetDef writer_getset[] = {
    {"row_group_count", get_row_group_count, nullptr, nullptr, nullptr},
    {"nbytes", get_nbytes, nullptr,
     "Bytes written so far. Meaningful before finish() as well as after —\n"
     "        it is what a caller watches to decide a file is big enough.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kWriterDoc =
    "Builds a .korvo file of one or more row groups, a row group at a time.\n"
    "\n"
    "    Streaming by construction: a caller decodes a row group, hands it over, and\n"
    "    drops it. Only the output buffer and a few kilobytes of per-row-group\n"
    "    metadata grow with the row group count — which is the difference between\n"
    "    writing a 16-row-group file and holding sixteen wide morsels at once.\n"
    "\n"
    "        writer = KorvoWriter(read_acceleration=True, codec=\"lz4\")\n"
    "        for morsel in row_groups:\n"
    "            writer.add_row_group(morsel)\n"
    "        writer.write_to(\"part-0000.korvo\")\n"
    "\n"
    "    Every row group must share one schema; a divergent one is rejected rather\n"
    "    than written into a file whose index does not describe it.\n"
    "    ";

bool type_readied = false;

}  // namespace

PyTypeObject KorvoWriterType;

PyMethodDef add_row_group_def = {
    "add_row_group", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(add_row_group)),
    METH_FASTCALL | METH_KEYWORDS, nullptr};

PyMethodDef finish_def = {
    "finish", finish, METH_NOARGS,
    "Complete the file and return it as bytes.\n"
    "\n"
    "        This COPIES the whole image. Prefer write_to() for anything large — a\n"
    "        packed file of a wide schema is hundreds of megabytes and this doubles\n"
    "        the peak for no reason.\n"
    "        "};

PyMethodDef write_to_def = {
    "write_to", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(write_to)),
    METH_FASTCALL | METH_KEYWORDS,
    "Complete the file and write it to `path`, with no intermediate copy.\n"
    "\n"
    "        Writes to a temporary alongside the target and renames, so a concurrent\n"
    "        reader never observes a half-written file.\n"
    "        "};

PyMethodDef reduce_def = {"__reduce__", reduce, METH_NOARGS, nullptr};
PyMethodDef setstate_def = {"__setstate__", setstate, METH_O, nullptr};

int ready_korvo_writer_type() {
  if (type_readied) return 0;
  KorvoWriterType.tp_name = "korvo.korvo_native.KorvoWriter";
  KorvoWriterType.tp_basicsize = sizeof(KorvoWriterObject);
  KorvoWriterType.tp_dealloc = writer_dealloc;
  KorvoWriterType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  KorvoWriterType.tp_doc = kWriterDoc;
  KorvoWriterType.tp_getset = writer_getset;
  KorvoWriterType.tp_new = writer_new;
  Py_SET_TYPE(&KorvoWriterType, &PyType_Type);
  Py_SET_REFCNT(&KorvoWriterType, 1);
  if (PyType_Ready(&KorvoWriterType) < 0) return -1;
  type_readied = true;
  return 0;
}

PyObject* not_implemented(const char* function) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not implemented in this build yet", function);
  return nullptr;
}

}  // namespace korvo_binding
