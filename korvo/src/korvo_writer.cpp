// The streaming writer type KorvoWriter: one korvo file of one or more row
// groups, built a row group at a time into an image that the object owns, in
// the library's own storage (a malloc block that keeps its bytes when a
// growth fails); write_to() writes it from there and finish() moves it into
// a bytes object.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "arguments.h"
#include "brisel_interface.h"
#include "errors.h"
#include "functions.h"
#include "image_bytes.h"
#include "korvo/file_io.h"
#include "korvo/writer.h"
#include "module_state.h"
#include "morsel_argument.h"
#include "unlocked_call.h"
#include "write_options.h"

namespace korvo_binding {
namespace {

struct KorvoWriterObject {
  PyObject_HEAD korvo::FileWriter* writer;  // owned; null until construction succeeds
  korvo::ImageBuffer* out;                  // owned, with `writer`: the file image it appends to
  int finished;                             // 1 once a finish handed the file out (or wrote it)
  // 1 once the FileWriter has appended the footer and the tail: the image is
  // whole, but not handed out while a copy of it into bytes has failed.
  int completed;
  // 1 while a method runs. The FileWriter and `out` are used with the
  // interpreter lock released, so a second thread calling into the same
  // writer meanwhile would corrupt the image; it is refused instead.
  int busy;
};

KorvoWriterObject* as_writer(PyObject* self) { return reinterpret_cast<KorvoWriterObject*>(self); }

// Refuses a writer that another call is using. Checked with the interpreter
// lock held, so two threads cannot both pass it.
bool refuse_busy(KorvoWriterObject* writer) {
  if (writer->busy == 0) return true;
  PyErr_SetString(
      PyExc_RuntimeError,
      "this KorvoWriter is in use by another call; use one writer from one thread at a time");
  return false;
}

// The methods that drive the FileWriter also refuse an object that has none
// (allocated without its constructor, which only native code can do).
bool refuse_unusable(KorvoWriterObject* writer) {
  if (!refuse_busy(writer)) return false;
  if (writer->writer != nullptr) return true;
  PyErr_SetString(PyExc_RuntimeError, "this KorvoWriter was not constructed");
  return false;
}

// The start of every method that drives the FileWriter: its one argument,
// if it takes one, is taken by position or by the keyword `parameter`, then
// the writer is refused as refuse_unusable refuses it, and otherwise marked
// busy for the life of the call. A thread ended at interpreter exit inside the call is unwound
// without the lock and leaves the object alone: it stays busy, as it stays
// referenced, for good.
class WriterCall {
 public:
  explicit WriterCall(PyObject* self) : writer_(as_writer(self)) { enter(); }
  WriterCall(PyObject* self, const char* method, const char* parameter, PyObject* const* args,
             Py_ssize_t nargs, PyObject* kwnames)
      : writer_(as_writer(self)) {
    const char* const names[] = {parameter};
    const Signature signature = {method, names, 1, 1, 1};
    if (take_arguments(signature, args, nargs, kwnames, nullptr, &argument_)) enter();
  }
  WriterCall(const WriterCall&) = delete;
  WriterCall& operator=(const WriterCall&) = delete;
  ~WriterCall() {
    if (entered_ && lock_held()) writer_->busy = 0;
  }

  // False, with a Python exception set, when the call was refused.
  bool entered() const { return entered_; }
  KorvoWriterObject* writer() const { return writer_; }
  PyObject* argument() const { return argument_; }  // borrowed

 private:
  void enter() {
    if (!refuse_unusable(writer_)) return;
    writer_->busy = 1;
    entered_ = true;
  }

  KorvoWriterObject* writer_;
  PyObject* argument_ = nullptr;
  bool entered_ = false;
};

PyObject* writer_new_body(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* values[kWriteOptionCount];
  if (!take_arguments(kKorvoWriterSignature, args, kwargs, state.constants.write_option_defaults,
                      values)) {
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  KorvoWriterObject* writer = as_writer(self);
  writer->writer = nullptr;
  writer->out = nullptr;
  writer->finished = 0;
  writer->completed = 0;
  writer->busy = 0;

  // From here a failure releases the object, whose deallocation deletes the
  // FileWriter and the image if they were made.
  korvo::WriteOptions options;
  if (!fill_write_options(&options, values)) {
    Py_DECREF(self);
    return nullptr;
  }
  if (!guard_native([writer] {
        writer->writer = new korvo::FileWriter();
        writer->out = new korvo::ImageBuffer();
      })) {
    Py_DECREF(self);
    return nullptr;
  }
  // begin only checks and copies the options and writes the 16-byte head:
  // the lock is kept.
  korvo::Status status;
  if (!guard_native([&] { status = writer->writer->begin(options, writer->out); })) {
    Py_DECREF(self);
    return nullptr;
  }
  if (check(status) < 0) {
    Py_DECREF(self);
    return nullptr;
  }
  return self;
}

PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry_point("korvo.korvo_native.KorvoWriter",
                         [&] { return writer_new_body(type, args, kwargs); });
}

void writer_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_finalize != nullptr) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  }
  KorvoWriterObject* writer = as_writer(self);
  // Deleting the FileWriter runs no Python code, but an exception pending
  // from the caller must come through unchanged. An unfinished image is
  // discarded: nothing is ever written on deallocation.
  PyObject* pending = PyErr_GetRaisedException();
  delete writer->writer;
  writer->writer = nullptr;
  delete writer->out;
  writer->out = nullptr;
  PyErr_SetRaisedException(pending);
  type->tp_free(self);
}

// Completes the image once: the already-finished KorvoError for a writer that
// handed its file out before; a refused finish leaves the writer open. An
// image completed by a call that could not hand it out is taken as it is:
// the FileWriter would refuse a second finish.
bool complete_once(KorvoWriterObject* writer) {
  if (writer->finished != 0) {
    raise_korvo_error(state.constants.already_finished_error);
    return false;
  }
  if (writer->completed != 0) return true;
  if (!run_without_lock([writer] { return writer->writer->finish(); })) return false;
  writer->completed = 1;
  return true;
}

PyObject* add_row_group_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  const WriterCall call(self, "add_row_group", "morsel", args, nargs, kwnames);
  if (!call.entered()) return nullptr;
  KorvoWriterObject* writer = call.writer();
  if (!check_morsel_argument("add_row_group", call.argument())) return nullptr;
  std::shared_ptr<CxxMorsel> morsel = morsel_to_cxx(call.argument());
  if (!morsel) return nullptr;
  // After a finish the library itself refuses the row group: no room is
  // made then for an image that will not grow again.
  if (writer->completed == 0) reserve_for_morsel(*morsel, writer->out);
  if (!run_without_lock([&] { return writer->writer->add_row_group(*morsel); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* add_row_group(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.KorvoWriter.add_row_group",
                         [&] { return add_row_group_body(self, args, nargs, kwnames); });
}

PyObject* finish_body(PyObject* self) {
  const WriterCall call(self);
  if (!call.entered()) return nullptr;
  KorvoWriterObject* writer = call.writer();
  if (!complete_once(writer)) return nullptr;
  // The one copy of the image. A finished writer never hands its image out
  // again (nbytes only reports its size), so the copy takes the pages of
  // `out` as it goes: the process holds about one image, not two. A bytes
  // object that cannot be had leaves the image untouched, and the writer
  // unfinished, so that a later finish() or write_to() can still hand it out.
  PyObject* image = move_into_bytes(writer->out->data(), writer->out->size());
  if (image != nullptr) writer->finished = 1;
  return image;
}

PyObject* finish(PyObject* self, PyObject*) {
  return run_entry_point("korvo.korvo_native.KorvoWriter.finish",
                         [&] { return finish_body(self); });
}

// The path as a native string: exactly a str, encoded strictly as UTF-8,
// without a NUL (which the file system would silently cut the path at).
bool take_path(PyObject* object, std::string* path) {
  if (!PyUnicode_CheckExact(object)) {
    PyErr_Format(PyExc_TypeError, "write_to() argument 'path' must be str, not %.200s",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(object, &size);
  if (bytes == nullptr) return false;
  if (std::memchr(bytes, '\0', static_cast<size_t>(size)) != nullptr) {
    PyErr_SetString(PyExc_ValueError,
                    "write_to() argument 'path' holds an embedded null character");
    return false;
  }
  return guard_native([&] { path->assign(bytes, static_cast<size_t>(size)); });
}

PyObject* write_to_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  const WriterCall call(self, "write_to", "path", args, nargs, kwnames);
  if (!call.entered()) return nullptr;
  KorvoWriterObject* writer = call.writer();
  std::string path;
  if (!take_path(call.argument(), &path)) return nullptr;
  // Finished from here on, whatever the write does.
  if (!complete_once(writer)) return nullptr;
  writer->finished = 1;
  if (!run_without_lock(
          [&] { return korvo::write_file(path, writer->out->data(), writer->out->size()); }))
    return nullptr;
  return PyLong_FromSize_t(writer->out->size());
}

PyObject* write_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point("korvo.korvo_native.KorvoWriter.write_to",
                         [&] { return write_to_body(self, args, nargs, kwnames); });
}

PyObject* refuse_pickling(PyObject*) {
  PyErr_SetString(
      PyExc_TypeError,
      "KorvoWriter cannot be pickled or copied: its native writer state has no Python form");
  return nullptr;
}

PyObject* reduce(PyObject* self, PyObject*) { return refuse_pickling(self); }
PyObject* setstate(PyObject* self, PyObject*) { return refuse_pickling(self); }

PyObject* get_nbytes(PyObject* self, void*) {
  KorvoWriterObject* writer = as_writer(self);
  if (!refuse_busy(writer)) return nullptr;
  return PyLong_FromSize_t(writer->out == nullptr ? 0 : writer->out->size());
}

PyObject* get_row_group_count(PyObject* self, void*) {
  KorvoWriterObject* writer = as_writer(self);
  if (!refuse_busy(writer)) return nullptr;
  const uint64_t count = writer->writer == nullptr ? 0 : writer->writer->row_group_count();
  return PyLong_FromUnsignedLong(static_cast<uint32_t>(count));
}

PyGetSetDef writer_getset[] = {
    {"row_group_count", get_row_group_count, nullptr, nullptr, nullptr},
    {"nbytes", get_nbytes, nullptr,
     "Bytes written so far. Meaningful before finish() as well as after —\n"
     "        it is what a caller watches to decide a file is big enough.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first line is the class's text signature, which the type keeps apart
// from __doc__: the constructor takes the write options by keyword only.
constexpr const char* kWriterDoc =
    "KorvoWriter(*, " KORVO_WRITE_OPTIONS_TEXT_SIGNATURE
    ")\n--\n\n"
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
    METH_FASTCALL | METH_KEYWORDS, "add_row_group($self, morsel)\n--\n\n"};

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
    "write_to($self, path)\n--\n\n"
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

}  // namespace korvo_binding
