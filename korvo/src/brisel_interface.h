// The brisel types and native morsel functions that the module takes from
// the brisel package at start-up.
#pragma once

#include <Python.h>

#include <memory>

#include "korvo/brisel.h"

namespace korvo_binding {

// Vector from brisel.vectors.vector (40 bytes), then Morsel from
// brisel.morsels.morsel (80 bytes): each must be a type (else TypeError) of
// at least that instance size (smaller: ValueError; larger: RuntimeWarning)
// carrying its native method table (else ImportError). Returns false with an
// error set.
bool import_brisel_types();

// morsel_to_cxx, then cxx_to_morsel, from the function table of
// brisel.morsels.morsel: a missing name gives ImportError, another signature
// text TypeError.
bool import_morsel_functions();

// The imported morsel_to_cxx, held to its contract: the CxxMorsel of a brisel
// Morsel, or an empty pointer with a Python error set (a pending error
// always means failure; an empty pointer without one becomes SystemError).
// Called with the lock held; never throws.
std::shared_ptr<CxxMorsel> morsel_to_cxx(PyObject* morsel);

// The imported cxx_to_morsel: a new Morsel reference over `morsel` (kept, not
// copied), or null with a Python error set. Called with the lock held; never
// throws.
PyObject* cxx_to_morsel(std::shared_ptr<CxxMorsel> morsel);

}  // namespace korvo_binding
