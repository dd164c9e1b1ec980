// The eight keyword-only write options shared by write_morsel and
// KorvoWriter, converted into the library's WriteOptions.
#pragma once

#include <Python.h>

#include "korvo/options.h"

namespace korvo_binding {

// The option names in the order the functions take them.
inline constexpr const char* kWriteOptionNames[] = {
    "read_acceleration",         "codec",     "zstd_level",         "bloom_columns",
    "bloom_false_positive_rate", "field_ids", "created_at_unix_us", "writer_tag"};
inline constexpr int kWriteOptionCount = 8;

// Fills *options (a fresh default WriteOptions) from the Python objects given,
// examining them in a fixed order: codec, read_acceleration, zstd_level,
// bloom_false_positive_rate, created_at_unix_us, writer_tag, bloom_columns,
// field_ids. The first refusal stops it: returns false with a Python
// exception set, and the caller discards *options. Nothing touches
// file_uuid, which stays all zero.
bool _fill_write_options(korvo::WriteOptions* options, PyObject* read_acceleration, PyObject* codec,
                         PyObject* zstd_level, PyObject* bloom_columns,
                         PyObject* bloom_false_positive_rate, PyObject* field_ids,
                         PyObject* created_at_unix_us, PyObject* writer_tag);

// The same, with the eight objects in kWriteOptionNames order.
bool fill_write_options_from(korvo::WriteOptions* options, PyObject* const* values);

}  // namespace korvo_binding
