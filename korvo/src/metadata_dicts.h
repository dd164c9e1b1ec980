// The library's metadata records as new plain Python dicts, with fixed key
// sets and orders. Every function returns a new reference, or null with a
// Python exception set (a name that is not valid UTF-8 raises
// UnicodeDecodeError); nothing of the records is kept.
#pragma once

#include <Python.h>

#include "korvo/metadata.h"

namespace korvo_binding {

// The whole dicts that read_metadata and read_row_group_metadata return.
PyObject* file_metadata_to_dict(const korvo::FileMetadata& metadata);
PyObject* row_group_metadata_to_dict(const korvo::RowGroupMetadata& metadata);

}  // namespace korvo_binding
