// The brisel types and native morsel functions that the module takes from
// the brisel package at start-up.
#pragma once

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

}  // namespace korvo_binding
