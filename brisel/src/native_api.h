// The native interface of the brisel stand-in: the method tables that its two
// types carry in their type dicts, and the function table of the morsel
// module. Consumers (the korvo extension module, the test helper) include this
// header; the records exchanged are those of korvo/brisel.h.
//
//   Vector.__dict__["__native_methods__"]   capsule of VectorNativeMethods
//   Morsel.__dict__["__native_methods__"]   capsule of MorselNativeMethods
//   brisel.morsels.morsel.__native_api__    dict: function name -> capsule whose
//                                           pointer is the function and whose
//                                           name is its signature text
//   Vector.__dict__["__buffer_provider__"]  capsule (korvo::kBufferProviderCapsule)
//                                           of the vector module's
//                                           korvo::BufferProvider: the one set of
//                                           shared buffers and page cache that
//                                           every extension in the process uses
#pragma once

#include <Python.h>

#include <memory>

#include "core/vector/buffer_provider.h"
#include "korvo/brisel.h"

namespace brisel {

inline constexpr const char* kNativeMethodsKey = "__native_methods__";
inline constexpr const char* kNativeApiKey = "__native_api__";
inline constexpr const char* kBufferProviderKey = "__buffer_provider__";

inline constexpr const char* kVectorMethodsCapsule =
    "brisel.vectors.vector.Vector.__native_methods__";
inline constexpr const char* kMorselMethodsCapsule =
    "brisel.morsels.morsel.Morsel.__native_methods__";

inline constexpr const char* kMorselToCxxName = "morsel_to_cxx";
inline constexpr const char* kCxxToMorselName = "cxx_to_morsel";
inline constexpr const char* kMorselToCxxSignature = "std::shared_ptr<CxxMorsel> (PyObject *)";
inline constexpr const char* kCxxToMorselSignature = "PyObject *(std::shared_ptr<CxxMorsel>)";

// A Morsel in, its shared CxxMorsel out; an empty pointer with a Python error
// set on failure. Never throws. The CxxMorsel is immutable while any holder
// keeps the pointer.
using MorselToCxxFunction = std::shared_ptr<CxxMorsel> (*)(PyObject* morsel);
// A shared CxxMorsel in (kept, not copied), a new Morsel reference out; null
// with a Python error set on failure. Never throws.
using CxxToMorselFunction = PyObject* (*)(std::shared_ptr<CxxMorsel> morsel);

struct VectorNativeMethods {
  // The column a Vector presents: its view and the owner of its buffers.
  // The Vector must be alive and of the Vector type.
  const MorselColumn* (*column)(PyObject* vector);
  // A new Vector presenting `column` (its owner is shared, nothing copied);
  // null with a Python error set on failure. Never throws.
  PyObject* (*from_column)(const MorselColumn& column);
};

struct MorselNativeMethods {
  MorselToCxxFunction to_cxx;
  CxxToMorselFunction from_cxx;
};

// Makes this extension's copy of the library use the buffer provider that
// `vector_type` (brisel.vectors.vector.Vector) publishes. A type without one
// (another brisel build) leaves the copy on its own buffers, which is correct,
// only slower. Never fails and leaves no Python error.
inline void use_vector_module_buffers(PyTypeObject* vector_type) {
  PyObject* dict = vector_type->tp_dict;
  PyObject* capsule =
      dict == nullptr ? nullptr : PyDict_GetItemString(dict, kBufferProviderKey);  // borrowed
  if (capsule == nullptr || !PyCapsule_IsValid(capsule, korvo::kBufferProviderCapsule)) return;
  korvo::install_buffer_provider(static_cast<const korvo::BufferProvider*>(
      PyCapsule_GetPointer(capsule, korvo::kBufferProviderCapsule)));
}

}  // namespace brisel
