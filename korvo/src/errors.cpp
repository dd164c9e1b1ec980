// KorvoError, _check and the mapping of native exceptions to Python ones.
#include "errors.h"

#include <frameobject.h>

#include <exception>
#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "arguments.h"
#include "module_state.h"
#include "py_ref.h"

namespace korvo_binding {
namespace {

constexpr const char* kKorvoErrorDoc =
    "A korvo read or write failed. `code` is the Status code name.";

// The text of a value inside a KorvoError message: a str as it is, an int or
// a float by its repr, anything else through format(value, "").
PyObject* message_part(PyObject* value) {
  if (PyUnicode_CheckExact(value)) return Py_NewRef(value);
  if (PyLong_CheckExact(value) || PyFloat_CheckExact(value)) return PyObject_Repr(value);
  PyRef empty(PyUnicode_FromString(""));
  if (!empty) return nullptr;
  return PyObject_Format(value, empty.get());
}

// KorvoError.__init__(self, code, message)
PyObject* korvo_error_init(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"self", "code", "message"};
  static const Signature signature = {"__init__", names, 3, 3, 3};
  PyObject* values[3];
  if (!take_arguments(signature, args, nargs, kwnames, nullptr, values)) return nullptr;
  PyObject* self = values[0];
  PyObject* code = values[1];
  PyObject* message = values[2];

  if (PyObject_SetAttrString(self, "code", code) < 0) return nullptr;
  PyRef super(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                           state.korvo_error, self, nullptr));
  if (!super) return nullptr;
  PyRef code_text(message_part(code));
  if (!code_text) return nullptr;
  PyRef message_text(message_part(message));
  if (!message_text) return nullptr;
  PyRef text(PyUnicode_FromFormat("%U: %U", code_text.get(), message_text.get()));
  if (!text) return nullptr;
  PyRef result(PyObject_CallMethod(super.get(), "__init__", "O", text.get()));
  if (!result) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef korvo_error_init_def = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(korvo_error_init)),
    METH_FASTCALL | METH_KEYWORDS, "__init__(self, code, message)\n--\n\n"};

// KorvoError.__reduce__(self): the exception's __init__ takes (code, message)
// while its args hold the one formatted text, so the default reduction of
// exceptions, which calls the class with args, cannot rebuild it. Instead the
// object is rebuilt the way pickle rebuilds a plain instance: a bare object of
// the same class (copyreg.__newobj__), then its state, which carries the
// instance dict (`code` included) and the args, restored by
// BaseException.__setstate__. The copy thus has the same class, `code`, args
// and text, and no __init__ runs (a subclass with its own __init__ works too).
PyObject* korvo_error_reduce(PyObject*, PyObject* self) {
  PyRef copyreg(PyImport_ImportModule("copyreg"));
  if (!copyreg) return nullptr;
  PyRef new_object(PyObject_GetAttrString(copyreg.get(), "__newobj__"));
  if (!new_object) return nullptr;
  PyRef instance_dict(PyObject_GetAttrString(self, "__dict__"));
  if (!instance_dict) return nullptr;
  PyRef state(PyDict_Copy(instance_dict.get()));
  if (!state) return nullptr;
  PyRef args(PyObject_GetAttrString(self, "args"));
  if (!args || PyDict_SetItemString(state.get(), "args", args.get()) < 0) return nullptr;
  PyRef class_only(PyTuple_Pack(1, reinterpret_cast<PyObject*>(Py_TYPE(self))));
  if (!class_only) return nullptr;
  return PyTuple_Pack(3, new_object.get(), class_only.get(), state.get());
}

PyMethodDef korvo_error_reduce_def = {"__reduce__", korvo_error_reduce, METH_O, nullptr};

// A name from the module's namespace, then from the builtins.
PyObject* lookup_name(const char* name) {
  if (state.module_namespace != nullptr) {
    PyObject* value = PyDict_GetItemString(state.module_namespace, name);  // borrowed
    if (value != nullptr) return Py_NewRef(value);
  }
  PyObject* builtins = PyEval_GetBuiltins();  // borrowed
  if (builtins != nullptr) {
    PyObject* value = PyDict_GetItemString(builtins, name);
    if (value != nullptr) return Py_NewRef(value);
  }
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  return nullptr;
}

void raise_instance(PyObject* error_class, PyObject* args) {
  PyRef error(PyObject_Call(error_class, args, nullptr));
  if (!error) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

}  // namespace

PyObject* create_korvo_error_class() {
  PyRef bases(PyTuple_Pack(1, PyExc_Exception));
  if (!bases) return nullptr;
  // The metaclass comes from the bases, as in a class statement.
  PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(PyExc_Exception));
  PyRef name(PyUnicode_FromString("KorvoError"));
  if (!name) return nullptr;
  PyRef namespace_(PyObject_CallMethod(metaclass, "__prepare__", "OO", name.get(), bases.get()));
  if (!namespace_) return nullptr;
  PyRef module_name(PyUnicode_FromString(kModuleName));
  PyRef doc(PyUnicode_FromString(kKorvoErrorDoc));
  PyRef function(PyCFunction_NewEx(&korvo_error_init_def, nullptr, module_name.get()));
  PyRef reduce_function(PyCFunction_NewEx(&korvo_error_reduce_def, nullptr, module_name.get()));
  if (!module_name || !doc || !function || !reduce_function) return nullptr;
  // An instance method binds like a Python function, so __init__ gets self.
  PyRef method(PyInstanceMethod_New(function.get()));
  PyRef reduce_method(PyInstanceMethod_New(reduce_function.get()));
  if (!method || !reduce_method) return nullptr;
  if (PyMapping_SetItemString(namespace_.get(), "__module__", module_name.get()) < 0 ||
      PyMapping_SetItemString(namespace_.get(), "__qualname__", name.get()) < 0 ||
      PyMapping_SetItemString(namespace_.get(), "__doc__", doc.get()) < 0 ||
      PyMapping_SetItemString(namespace_.get(), "__init__", method.get()) < 0 ||
      PyMapping_SetItemString(namespace_.get(), "__reduce__", reduce_method.get()) < 0) {
    return nullptr;
  }
  return PyObject_CallFunctionObjArgs(metaclass, name.get(), bases.get(), namespace_.get(),
                                      nullptr);
}

int check(const korvo::Status& status) {
  if (status.code == korvo::Ok) return 0;
  [&] {
    PyRef error_class(lookup_name("KorvoError"));
    if (!error_class) return;
    PyRef code_names(lookup_name("_CODE_NAMES"));
    if (!code_names) return;
    PyRef get(PyObject_GetAttrString(code_names.get(), "get"));
    if (!get) return;
    PyRef code(PyLong_FromLong(status.code));
    if (!code) return;
    PyRef code_text(PyObject_Str(code.get()));
    if (!code_text) return;
    PyRef name(PyObject_CallFunctionObjArgs(get.get(), code.get(), code_text.get(), nullptr));
    if (!name) return;
    PyRef message(PyUnicode_DecodeUTF8(status.message.data(),
                                       static_cast<Py_ssize_t>(status.message.size()), "replace"));
    if (!message) return;
    PyRef args(PyTuple_Pack(2, name.get(), message.get()));
    if (!args) return;
    raise_instance(error_class.get(), args.get());
  }();
  add_traceback("korvo.korvo_native._check");
  return -1;
}

void raise_korvo_error(PyObject* code_and_message) {
  PyRef error_class(lookup_name("KorvoError"));
  if (error_class) raise_instance(error_class.get(), code_and_message);
}

void translate_native_exception() {
  if (PyErr_Occurred()) return;
  try {
    throw;
  } catch (const std::bad_alloc& e) {  // bad_array_new_length included
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_cast& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const std::bad_typeid& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const std::domain_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::ios_base::failure& e) {
    PyErr_SetString(PyExc_IOError, e.what());
  } catch (const std::out_of_range& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (const std::overflow_error& e) {
    PyErr_SetString(PyExc_OverflowError, e.what());
  } catch (const std::range_error& e) {
    PyErr_SetString(PyExc_ArithmeticError, e.what());
  } catch (const std::underflow_error& e) {
    PyErr_SetString(PyExc_ArithmeticError, e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Unknown exception");
  }
}

void add_traceback(const char* function) {
  if (!PyErr_Occurred()) return;
  // The entry is made with the exception set aside, then recorded on it.
  PyObject* exception = PyErr_GetRaisedException();
  PyCodeObject* code = PyCode_NewEmpty("korvo_native", function, 0);
  PyRef globals(state.module_namespace != nullptr ? Py_NewRef(state.module_namespace)
                                                  : PyDict_New());
  PyFrameObject* frame = nullptr;
  if (code != nullptr && globals) {
    frame = PyFrame_New(PyThreadState_Get(), code, globals.get(), nullptr);
  }
  PyErr_Clear();  // a failure to make the entry must not replace the exception
  PyErr_SetRaisedException(exception);
  if (frame != nullptr) PyTraceBack_Here(frame);
  Py_XDECREF(frame);
  Py_XDECREF(reinterpret_cast<PyObject*>(code));
}

}  // namespace korvo_binding
