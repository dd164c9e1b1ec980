// The brisel Morsel argument of the write calls, and the guess of the room
// its image takes.
#pragma once

#include <Python.h>

#include <cstdint>

#include "korvo/brisel.h"
#include "korvo/image_buffer.h"

namespace korvo_binding {

// True when `object` is a brisel Morsel or an instance of a subclass; else a
// TypeError naming the function's argument `morsel`, the expected type and
// the type given, and false.
bool check_morsel_argument(const char* function, PyObject* object);

// A guess of the bytes that the sections of `morsel` add to an image, from
// the counts of its views and string bodies (no value is read), capped at
// 4 GiB: enough for the stored values of every kind, with room for
// selections, validity and index sections.
uint64_t estimated_section_bytes(const CxxMorsel& morsel);

// Makes room in `image` for the guess above beyond what it holds, so that a
// large image is allocated once instead of growing its way up. Only a hint:
// an allocation that fails leaves the image as it was (a failed growth never
// costs it its bytes) and the image grows later as it must. Never throws.
void reserve_for_morsel(const CxxMorsel& morsel, korvo::ImageBuffer* image);

}  // namespace korvo_binding
