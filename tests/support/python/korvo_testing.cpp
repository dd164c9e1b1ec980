// korvo._testing: test support for the pytest suites. It runs the binding's
// own error code (_check, the native exception translation) directly against
// the korvo.korvo_native namespace, and hands CxxMorsels across the brisel
// morsel module's native functions, including morsels built the way the
// reader builds them.
#include <malloc.h>

#include <cstring>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "brisel_interface.h"
#include "core/format/format_records.h"
#include "errors.h"
#include "korvo/brisel.h"
#include "korvo/format.h"
#include "module_state.h"
#include "py_ref.h"
#include "reader/file_footer.h"
#include "reader/row_group_footer.h"
#include "reader/tail_check.h"
#include "unlocked_call.h"

namespace korvo_binding {
namespace {

// check(code, message): _check of a Status with that code and message bytes.
PyObject* test_check(PyObject*, PyObject* args) {
  int code = 0;
  const char* message = nullptr;
  Py_ssize_t size = 0;
  if (!PyArg_ParseTuple(args, "iy#", &code, &message, &size)) return nullptr;
  if (check(korvo::Status(code, std::string(message, static_cast<size_t>(size)))) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

[[noreturn]] void throw_named(const std::string& kind) {
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "bad_array_new_length") throw std::bad_array_new_length();
  if (kind == "bad_cast") throw std::bad_cast();
  if (kind == "bad_typeid") throw std::bad_typeid();
  if (kind == "domain_error") throw std::domain_error("domain text");
  if (kind == "invalid_argument") throw std::invalid_argument("argument text");
  if (kind == "ios_failure") throw std::ios_base::failure("stream text");
  if (kind == "out_of_range") throw std::out_of_range("range text");
  if (kind == "overflow_error") throw std::overflow_error("overflow text");
  if (kind == "range_error") throw std::range_error("range error text");
  if (kind == "underflow_error") throw std::underflow_error("underflow text");
  if (kind == "length_error") throw std::length_error("length text");
  if (kind == "runtime_error") throw std::runtime_error("runtime text");
  throw 42;  // not a standard exception
}

// translate(kind, pending=False): throws the named native exception inside
// the binding's guard, which translates it; with pending, a Python
// ValueError("pending") is set first.
PyObject* test_translate(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  int pending = 0;
  if (!PyArg_ParseTuple(args, "s|p", &kind, &pending)) return nullptr;
  if (pending) PyErr_SetString(PyExc_ValueError, "pending");
  guard_native([kind] { throw_named(kind); });
  return nullptr;
}

// unlocked(kind): a library-style call without the interpreter lock that
// throws the named native exception, or returns Status(Malformed, kind) for "none".
PyObject* test_unlocked(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  if (!PyArg_ParseTuple(args, "s", &kind)) return nullptr;
  const std::string name(kind);
  korvo::Status status;
  const bool completed = call_unlocked(
      [&]() -> korvo::Status {
        if (name != "none") throw_named(name);
        return korvo::Status(korvo::Malformed, name);
      },
      &status);
  if (!completed || check(status) < 0) return nullptr;
  Py_RETURN_NONE;
}

// raise_own(code, message): the binding's own KorvoError with a constant pair.
PyObject* test_raise_own(PyObject*, PyObject* args) {
  raise_korvo_error(args);
  return nullptr;
}

// ---- Morsel hand-over ---------------------------------------------------------

PyObject* require_morsel(PyObject* object) {
  if (!PyObject_TypeCheck(object, state.morsel_type)) {
    PyErr_SetString(PyExc_TypeError, "expected a brisel Morsel");
    return nullptr;
  }
  return object;
}

// roundtrip(morsel): cxx_to_morsel(morsel_to_cxx(morsel)).
PyObject* test_roundtrip(PyObject*, PyObject* morsel) {
  if (require_morsel(morsel) == nullptr) return nullptr;
  std::shared_ptr<CxxMorsel> cxx = morsel_to_cxx(morsel);
  if (!cxx) return nullptr;
  return cxx_to_morsel(cxx);
}

// to_cxx(object): morsel_to_cxx on any object; reports whether it set an error
// and returned an empty pointer.
PyObject* test_to_cxx(PyObject*, PyObject* object) {
  std::shared_ptr<CxxMorsel> cxx = state.morsel_to_cxx(object);
  if (PyErr_Occurred()) {
    if (cxx) {
      PyErr_SetString(PyExc_AssertionError, "morsel_to_cxx set an error but returned a pointer");
    }
    return nullptr;
  }
  if (!cxx) {
    PyErr_SetString(PyExc_AssertionError, "morsel_to_cxx returned an empty pointer without error");
    return nullptr;
  }
  return PyLong_FromVoidPtr(cxx.get());
}

uint64_t declared_data_bytes(const BriselVector& view, const VectorOwner* owner) {
  if (view.type == BRISEL_BOOL) return (static_cast<uint64_t>(view.data_length) + 7) / 8;
  if (view.type == BRISEL_ARRAY) return (static_cast<uint64_t>(view.length) + 1) * 4;
  return korvo::fixed_item_width(view.type, owner ? owner->logical_type : nullptr) *
         view.data_length;
}

// Whether a buffer the owner holds is at least `bytes` large (the allocator's
// usable size of the block), or not owned at all.
bool block_holds(const void* view_pointer, const void* owned, uint64_t bytes) {
  if (view_pointer == nullptr || view_pointer != owned) return true;
  return malloc_usable_size(const_cast<void*>(owned)) >= bytes;
}

PyObject* describe_column(const MorselColumn& column) {
  const BriselVector& view = column.view;
  const VectorOwner* owner = column.owner.get();
  bool sizes_ok = true;
  if (owner != nullptr) {
    sizes_ok &= block_holds(view.selection, owner->owned_selection, uint64_t{view.length} * 4);
    sizes_ok &= block_holds(view.validity, owner->owned_validity, (uint64_t{view.length} + 7) / 8);
    if (korvo::type_is_string(view.type) && view.data != nullptr) {
      const auto* body = static_cast<const StringBody*>(view.data);
      sizes_ok &= body->slot_count >= view.data_length;
      sizes_ok &= block_holds(view.data, owner->owned_data,
                              sizeof(StringBody) + body->slot_count * sizeof(StringSlot));
    } else if (view.type != BRISEL_NULL) {
      sizes_ok &= block_holds(view.data, owner->owned_data, declared_data_bytes(view, owner));
    }
  }
  // Whether the writer knows the selection's codes without reading them.
  const char* known_selection = nullptr;
  if (korvo::is_shared_identity_selection(view.selection, view.length))
    known_selection = "identity";
  if (korvo::is_shared_zero_selection(view.selection, view.length)) known_selection = "zero";
  return Py_BuildValue(
      "{s:I,s:I,s:I,s:I,s:O,s:O,s:O,s:O,s:z}", "type", view.type, "length", view.length,
      "data_length", view.data_length, "flags", static_cast<unsigned>(view.flags), "has_owner",
      owner ? Py_True : Py_False, "has_child", owner && owner->child ? Py_True : Py_False,
      "sizes_ok", sizes_ok ? Py_True : Py_False, "shared_selection",
      owner && view.selection != nullptr && view.selection != owner->owned_selection ? Py_True
                                                                                     : Py_False,
      "known_selection", known_selection);
}

// describe(morsel): what morsel_to_cxx hands the writer.
PyObject* test_describe(PyObject*, PyObject* morsel) {
  if (require_morsel(morsel) == nullptr) return nullptr;
  std::shared_ptr<CxxMorsel> cxx = morsel_to_cxx(morsel);
  if (!cxx) return nullptr;
  PyRef columns(PyList_New(0));
  PyRef names(PyList_New(0));
  if (!columns || !names) return nullptr;
  for (size_t i = 0; i < cxx->columns.size(); ++i) {
    PyRef column(describe_column(cxx->columns[i]));
    PyRef name(PyBytes_FromStringAndSize(cxx->names[i].data(),
                                         static_cast<Py_ssize_t>(cxx->names[i].size())));
    if (!column || !name || PyList_Append(columns.get(), column.get()) < 0 ||
        PyList_Append(names.get(), name.get()) < 0) {
      return nullptr;
    }
  }
  return Py_BuildValue("{s:N,s:O,s:O,s:I,s:I,s:l}", "address", PyLong_FromVoidPtr(cxx.get()),
                       "names", names.get(), "columns", columns.get(), "row_count", cxx->row_count,
                       "reserved", cxx->reserved, "use_count", static_cast<long>(cxx.use_count()));
}

// ---- Morsels as the reader builds them ------------------------------------------

template <typename T>
T* owned_block(size_t count) {
  void* block = brisel_malloc(count * sizeof(T) + 1);
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, 0, count * sizeof(T) + 1);
  return static_cast<T*>(block);
}

MorselColumn finish_column(std::shared_ptr<VectorOwner> owner) {
  MorselColumn column;
  column.view = owner->view;
  column.owner = std::move(owner);
  return column;
}

// Three rows of i32 with the shared identity selection.
MorselColumn identity_column() {
  auto owner = std::make_shared<VectorOwner>();
  auto* data = owned_block<int32_t>(3);
  owner->owned_data = data;
  data[0] = 7;
  data[1] = -8;
  data[2] = 9;
  owner->view = brisel_vector_from_dense(data, 3, BRISEL_INT32, nullptr);
  return finish_column(owner);
}

// One i64 shown by `rows` rows through the shared zero selection.
MorselColumn constant_column(uint32_t rows) {
  auto owner = std::make_shared<VectorOwner>();
  auto* data = owned_block<int64_t>(1);
  owner->owned_data = data;
  data[0] = 42;
  owner->view = brisel_vector_from_constant(data, rows, BRISEL_INT64, nullptr);
  return finish_column(owner);
}

// The null type with null data and an all-null validity.
MorselColumn null_column(uint32_t rows) {
  auto owner = std::make_shared<VectorOwner>();
  owner->owned_validity = owned_block<uint8_t>((rows + 7) / 8);
  owner->view = brisel_vector_from_dense(nullptr, rows, BRISEL_NULL,
                                         static_cast<uint8_t*>(owner->owned_validity));
  return finish_column(owner);
}

// Strings "ab", null, and a 20-byte string in the arena; the body carries the
// view's validity, one block holds body, slots and arena.
MorselColumn string_column() {
  const std::string long_text = "abcdefghijklmnopqrst";
  auto owner = std::make_shared<VectorOwner>();
  const size_t total = sizeof(StringBody) + 3 * sizeof(StringSlot) + long_text.size();
  auto* block = owned_block<uint8_t>(total);
  owner->owned_data = block;
  auto* validity = owned_block<uint8_t>(1);
  validity[0] = 0x5;  // rows 0 and 2 valid
  owner->owned_validity = validity;
  auto* body = reinterpret_cast<StringBody*>(block);
  body->slots = reinterpret_cast<StringSlot*>(block + sizeof(StringBody));
  body->arena = block + sizeof(StringBody) + 3 * sizeof(StringSlot);
  body->slot_count = 3;
  body->arena_used = long_text.size();
  body->arena_capacity = long_text.size();
  body->validity = validity;
  body->type = BRISEL_STRING;
  body->slots[0].length = 2;
  std::memcpy(body->slots[0].bytes, "ab", 2);
  body->slots[2].length = static_cast<uint32_t>(long_text.size());
  std::memcpy(body->slots[2].bytes, long_text.data(), 4);
  const uint32_t offset = 0;
  std::memcpy(body->slots[2].bytes + 8, &offset, 4);
  std::memcpy(body->arena, long_text.data(), long_text.size());
  owner->view = brisel_vector_from_dense(block, 3, BRISEL_STRING, validity);
  return finish_column(owner);
}

// reader_morsel(variant): a CxxMorsel built like the reader's, handed to
// cxx_to_morsel; returns (morsel, address of the CxxMorsel).
PyObject* test_reader_morsel(PyObject*, PyObject* args) {
  const char* variant = nullptr;
  if (!PyArg_ParseTuple(args, "s", &variant)) return nullptr;
  std::shared_ptr<CxxMorsel> cxx;
  try {
    cxx = std::make_shared<CxxMorsel>();
    const std::string name(variant);
    if (name == "mixed") {
      cxx->columns = {identity_column(), constant_column(3), null_column(3), string_column()};
      cxx->names = {"ints", "const", std::string("\xff\xfe", 2), "text"};
    } else if (name == "empty_constant") {
      cxx->columns = {constant_column(0)};
      cxx->names = {"c"};
    } else if (name == "no_columns") {
      cxx->row_count = 7;
    } else if (name == "name_mismatch") {
      cxx->columns = {identity_column()};
    } else {
      PyErr_Format(PyExc_ValueError, "unknown variant %s", variant);
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyRef address(PyLong_FromVoidPtr(cxx.get()));
  if (!address) return nullptr;
  PyRef morsel(cxx_to_morsel(cxx));
  if (!morsel) return nullptr;
  return PyTuple_Pack(2, morsel.get(), address.get());
}

// allocate_bare(type): an instance of a native type as its allocator leaves
// it (all fields zero), without running its constructor.
PyObject* test_allocate_bare(PyObject*, PyObject* type) {
  if (!PyType_Check(type)) {
    PyErr_SetString(PyExc_TypeError, "expected a type");
    return nullptr;
  }
  auto* t = reinterpret_cast<PyTypeObject*>(type);
  return t->tp_alloc(t, 0);
}

// The required sections of every column of one row group, in the order of the
// column tree: one (column, kind, encoding, offset, stored_bytes, plain_bytes)
// tuple each, a child's under its top-level column's name. The benchmark's
// codec references decompress exactly these bytes.
korvo::Status row_group_sections(const uint8_t* data, size_t size, uint32_t row_group,
                                 korvo::RowGroupFooter* footer) {
  if (size < korvo::kSmallestFileBytes)
    return korvo::Status(korvo::Truncated, "too small for a .korvo file");
  const korvo::FileTail tail = korvo::decode_file_tail(data + size - korvo::kFileTailBytes);
  uint64_t footer_offset = 0;
  KORVO_RETURN_IF_ERROR(korvo::check_tail(tail, size, &footer_offset));
  korvo::CheckedFile file;
  KORVO_RETURN_IF_ERROR(korvo::open_checked_file(data, footer_offset, tail.footer_bytes,
                                                 korvo::FooterStatistics::CheckOnly, &file));
  korvo::RowGroupDirEntry entry;
  return korvo::parse_row_group_footer(file, row_group, footer, &entry);
}

bool append_sections(PyObject* list, const std::string& name, const korvo::ColumnNode& node,
                     const std::vector<korvo::SectionEntry>& sections) {
  const uint64_t first = node.descriptor.first_section;
  const uint64_t end = first + node.descriptor.section_count;
  for (uint64_t i = first; i < end && i < sections.size(); ++i) {
    const korvo::SectionEntry& e = sections[i];
    PyRef item(Py_BuildValue("(s#IIKKK)", name.data(), static_cast<Py_ssize_t>(name.size()),
                             static_cast<unsigned>(e.kind), static_cast<unsigned>(e.encoding),
                             static_cast<unsigned long long>(e.offset),
                             static_cast<unsigned long long>(e.stored_bytes),
                             static_cast<unsigned long long>(e.plain_bytes)));
    if (!item || PyList_Append(list, item.get()) < 0) return false;
  }
  for (const korvo::ColumnNode& child : node.children) {
    if (!append_sections(list, name, child, sections)) return false;
  }
  return true;
}

// sections(file, row_group): the row group's required sections, see above.
PyObject* test_sections(PyObject*, PyObject* args) {
  Py_buffer view;
  unsigned int row_group = 0;
  if (!PyArg_ParseTuple(args, "y*I", &view, &row_group)) return nullptr;
  korvo::RowGroupFooter footer;
  const korvo::Status status = row_group_sections(
      static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len), row_group, &footer);
  PyBuffer_Release(&view);
  if (check(status) < 0) return nullptr;
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (const korvo::ColumnNode& column : footer.columns) {
    if (!append_sections(list.get(), column.name, column, footer.sections)) return nullptr;
  }
  return list.release();
}

PyMethodDef methods[] = {
    {"check", test_check, METH_VARARGS, nullptr},
    {"translate", test_translate, METH_VARARGS, nullptr},
    {"unlocked", test_unlocked, METH_VARARGS, nullptr},
    {"raise_own", test_raise_own, METH_VARARGS, nullptr},
    {"roundtrip", test_roundtrip, METH_O, nullptr},
    {"to_cxx", test_to_cxx, METH_O, nullptr},
    {"describe", test_describe, METH_O, nullptr},
    {"reader_morsel", test_reader_morsel, METH_VARARGS, nullptr},
    {"allocate_bare", test_allocate_bare, METH_O, nullptr},
    {"sections", test_sections, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "korvo._testing",
    nullptr,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace korvo_binding

PyMODINIT_FUNC PyInit__testing() {
  using namespace korvo_binding;
  PyRef native(PyImport_ImportModule("korvo.korvo_native"));
  if (!native) return nullptr;
  // This module's copy of the binding's state looks names up where the real
  // module does.
  state.module_namespace = PyModule_GetDict(native.get());
  state.korvo_error = PyObject_GetAttrString(native.get(), "KorvoError");
  if (state.korvo_error == nullptr) return nullptr;
  if (!import_brisel_types() || !import_morsel_functions()) return nullptr;
  state.module = native.release();
  return PyModule_Create(&module_def);
}
