// The library's metadata records as new plain Python dicts, with fixed key
// sets and orders. Every function returns a new reference, or null with a
// Python exception set (a name that is not valid UTF-8 raises
// UnicodeDecodeError); nothing of the records is kept.
#pragma once

#include <Python.h>

#include "korvo/metadata.h"

namespace korvo_binding {

// name, field_id, type, logical, children (recursive).
PyObject* _schema_to_dict(const korvo::SchemaEntry& entry);
// row_count, first_row, byte_offset, byte_bytes, footer_offset, footer_bytes,
// column_statistics (one entry per schema node in pre-order).
PyObject* _row_group_to_dict(const korvo::RowGroupEntry& entry);
// None when the record is absent, else flags, min_ordinal, max_ordinal,
// null_count, sum (the signed 128-bit sum as one int).
PyObject* _statistics_to_dict(const korvo::OptionalStatistics& statistics);
// The fifteen keys of one column of a row group (recursive over children).
PyObject* _column_to_dict(const korvo::ColumnMetadata& column);

// The whole dicts that read_metadata and read_row_group_metadata return.
PyObject* file_metadata_to_dict(const korvo::FileMetadata& metadata);
PyObject* row_group_metadata_to_dict(const korvo::RowGroupMetadata& metadata);

}  // namespace korvo_binding
