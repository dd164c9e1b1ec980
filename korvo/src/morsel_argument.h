// The brisel Morsel argument of the write calls, and room for its image.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "korvo/brisel.h"

namespace korvo_binding {

// True when `object` is a brisel Morsel or an instance of a subclass; else a
// TypeError naming the function's argument `morsel`, the expected type and
// the type given, and false.
bool check_morsel_argument(const char* function, PyObject* object);

// Makes room in *image for the sections of `morsel` beyond what it holds,
// from a guess based on the views' counts alone (nothing they point to is
// read), so that a large image is allocated once instead of doubling, and
// copying, its way up. Capacity grows at least geometrically, so a stream of
// small row groups still appends in amortised constant time. Only a hint: a
// failed allocation is ignored and the vector simply grows later. Runs
// without the interpreter lock; never throws.
void reserve_for_morsel(const CxxMorsel& morsel, std::vector<uint8_t>* image);

// A new bytes object holding the image (null with the Python error set when
// it cannot be allocated); a large one is asked to sit on huge pages before
// the copy touches them. Needs the interpreter lock.
PyObject* image_to_bytes(const std::vector<uint8_t>& image);

}  // namespace korvo_binding
