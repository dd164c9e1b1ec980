// The native interface that the brisel stand-in publishes, as a brisel
// package ships it for the extensions that exchange vectors and morsels with
// it: the method tables that its two types carry in their type dicts, the
// function table of the morsel module, and the shared buffers of its vector
// module. It is the only thing that crosses between the stand-in and the
// korvo extensions; neither includes the other's sources.
//
//   Vector.__dict__["__native_methods__"]   capsule of VectorNativeMethods
//   Morsel.__dict__["__native_methods__"]   capsule of MorselNativeMethods
//   brisel.morsels.morsel.__native_api__    dict: function name -> capsule whose
//                                           pointer is the function and whose
//                                           name is its signature text
//   Vector.__dict__["__buffer_provider__"]  capsule of SharedBufferMethods: the
//                                           identity selection, zero selection
//                                           and zero validity that the vector
//                                           module's vectors show, and the
//                                           allocator of their memory
//
// The records exchanged by pointer (MorselColumn, CxxMorsel and the
// BriselVector views inside them) are named here only; their layouts are the
// ones fixed in korvo/brisel.h, which both sides include to use them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct MorselColumn;
struct CxxMorsel;

namespace brisel {

inline constexpr const char* kNativeMethodsKey = "__native_methods__";
inline constexpr const char* kNativeApiKey = "__native_api__";
inline constexpr const char* kBufferProviderKey = "__buffer_provider__";

inline constexpr const char* kVectorMethodsCapsule =
    "brisel.vectors.vector.Vector.__native_methods__";
inline constexpr const char* kMorselMethodsCapsule =
    "brisel.morsels.morsel.Morsel.__native_methods__";
inline constexpr const char* kBufferProviderCapsule =
    "brisel.vectors.vector.Vector.__buffer_provider__";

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

// The process-wide buffers that the vector module's vectors share instead of
// owning one each, with the contracts of brisel_identity_sel, brisel_zero_sel
// and brisel_zero_validity. An extension that builds vectors too hands out
// these same buffers, so a consumer that knows a selection by its address
// (the writer skips reading the codes of the identity and zero selections)
// knows the vectors of every extension in the process. With them, the
// allocator of vector memory, with the contracts of brisel_malloc and
// brisel_free: the blocks of a vector are released by whichever extension
// drops it last, and an extension that allocates through this one keeps no
// freed blocks of its own. Safe to call from any thread.
struct SharedBufferMethods {
  // sizeof(SharedBufferMethods) of the build that publishes the table; a
  // consumer built against another layout leaves the table alone.
  uint32_t record_bytes;
  const uint32_t* (*identity_sel)(uint32_t n);
  const uint32_t* (*zero_sel)(uint32_t n);
  const uint8_t* (*zero_validity)(uint32_t n);
  // True when `selection` is one of these buffers holding at least `length`
  // codes, so its first `length` codes are known without reading them. False
  // says nothing: the codes must then be read.
  bool (*is_identity_sel)(const uint32_t* selection, uint32_t length);
  bool (*is_zero_sel)(const uint32_t* selection, uint32_t length);
  void* (*malloc)(size_t size);
  void (*free)(void* block);
};

}  // namespace brisel
