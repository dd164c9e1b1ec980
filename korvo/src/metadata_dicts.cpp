// Conversion of file and row-group metadata into Python dicts.
#include "metadata_dicts.h"

#include "py_ref.h"

namespace korvo_binding {
namespace {

// Stores `value` (a new reference, consumed; null means a failed build) under
// `key`. Replacing an existing key keeps its position in the dict.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // The reference is taken over before the null check, so `value` is released on every path. A
  // null `value` stops at the `&&`, leaving the exception set by the failed constructor.
  // PyDict_SetItemString adds its own reference, and `owned` drops ours when it goes out of scope.
  PyRef owned(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

// Strict decoding turns a name that is not valid UTF-8 into a UnicodeDecodeError instead of
// altering it; the writer tag at the end of this file uses "replace" instead.
PyObject* strict_name(const std::string& name) {
  return PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict");
}

PyObject* logical_to_dict(const LogicalType& logical) {
  PyRef dict(PyDict_New());
  // The `||` chain stops at the first failed store. The partly filled dict is then released by
  // `dict`, and the error of that store is left set.
  if (!dict || !set_item(dict.get(), "kind", PyLong_FromUnsignedLong(logical.kind)) ||
      !set_item(dict.get(), "unit", PyLong_FromUnsignedLong(logical.unit)) ||
      !set_item(dict.get(), "offset_minutes", PyLong_FromLong(logical.offset_minutes)) ||
      !set_item(dict.get(), "precision", PyLong_FromUnsignedLong(logical.precision)) ||
      !set_item(dict.get(), "scale", PyLong_FromUnsignedLong(logical.scale)) ||
      !set_item(dict.get(), "dimension", PyLong_FromUnsignedLong(logical.dimension))) {
    return nullptr;
  }
  return dict.release();
}

// (sum_high as signed << 64) + sum_low as unsigned: the signed 128-bit sum.
PyObject* sum_to_int(uint64_t sum_low, int64_t sum_high) {
  // A high word of zero means the sum is `sum_low` read unsigned, for example high 0 and low 7
  // give 7.
  if (sum_high == 0) return PyLong_FromUnsignedLongLong(sum_low);
  // With high -1 and the top bit of `sum_low` set, the value -2^64 + low fits in int64 and equals
  // `sum_low` reinterpreted as signed. For example, high -1 and low 0xFFFFFFFFFFFFFFFF give -1.
  // High -1 with low 0 gives -2^64, which does not fit, so it falls to the general path.
  if (sum_high == -1 && (sum_low >> 63) != 0) {
    return PyLong_FromLongLong(static_cast<int64_t>(sum_low));
  }
  // General case, built with Python integers to avoid overflow: for example, high 1 and low 5 give
  // (1 << 64) + 5 = 18446744073709551621.
  PyRef high(PyLong_FromLongLong(sum_high));
  PyRef shift(PyLong_FromLong(64));
  PyRef low(PyLong_FromUnsignedLongLong(sum_low));
  if (!high || !shift || !low) return nullptr;
  PyRef shifted(PyNumber_Lshift(high.get(), shift.get()));
  if (!shifted) return nullptr;
  return PyNumber_Add(shifted.get(), low.get());
}

PyObject* zone_map_to_dict(const korvo::ColumnMetadata& column) {
  // The list is created with NULL slots, which are filled in order below. If an early return
  // leaves later slots NULL, releasing the list still works because NULL slots are skipped.
  PyRef chunks(PyList_New(static_cast<Py_ssize_t>(column.chunks.size())));
  if (!chunks) return nullptr;
  for (size_t i = 0; i < column.chunks.size(); ++i) {
    // Each chunk becomes a (min_ordinal, max_ordinal) tuple; "L" builds each value from a long
    // long.
    PyObject* chunk = Py_BuildValue("(LL)", static_cast<long long>(column.chunks[i].min_ordinal),
                                    static_cast<long long>(column.chunks[i].max_ordinal));
    if (chunk == nullptr) return nullptr;
    // PyList_SET_ITEM steals `chunk`'s reference and is used only on the fresh NULL slots of this
    // list.
    PyList_SET_ITEM(chunks.get(), static_cast<Py_ssize_t>(i), chunk);
  }
  PyRef dict(PyDict_New());
  // `chunks.release()` hands the list to set_item, which consumes it whether or not the store
  // succeeds.
  if (!dict || !set_item(dict.get(), "chunk_rows", PyLong_FromUnsignedLong(column.chunk_rows)) ||
      !set_item(dict.get(), "chunks", chunks.release())) {
    return nullptr;
  }
  return dict.release();
}

// Appends each converted element of `items` to the list stored under `key`.
template <typename Item, typename Convert>
bool append_children(PyObject* dict, const char* key, const std::vector<Item>& items,
                     Convert convert) {
  // Precondition: the caller has already stored a list under `key`. The reference is borrowed, and
  // the dict keeps the list alive for the whole loop.
  PyObject* list = PyDict_GetItemString(dict, key);  // borrowed
  for (const Item& item : items) {
    // `convert` returns a new reference. PyList_Append takes its own reference, so `child` drops
    // ours on each pass. On the first failure the already appended children stay in the list, and
    // the caller discards the whole dict.
    PyRef child(convert(item));
    if (!child || PyList_Append(list, child.get()) < 0) return false;
  }
  return true;
}

// name, field_id, type, logical, children (recursive).
PyObject* schema_to_dict(const korvo::SchemaEntry& entry) {
  PyRef dict(PyDict_New());
  // "logical" is stored as None here so the key order stays fixed. When a logical type exists it
  // replaces None in the same position.
  if (!dict || !set_item(dict.get(), "name", strict_name(entry.name)) ||
      !set_item(dict.get(), "field_id", PyLong_FromUnsignedLong(entry.field_id)) ||
      !set_item(dict.get(), "type", PyLong_FromUnsignedLong(entry.type)) ||
      !set_item(dict.get(), "logical", Py_NewRef(Py_None)) ||
      !set_item(dict.get(), "children", PyList_New(0))) {
    return nullptr;
  }
  if (entry.has_logical && !set_item(dict.get(), "logical", logical_to_dict(entry.logical))) {
    return nullptr;
  }
  // The function recurses through the children, so the Python call depth grows with the nesting
  // depth of the schema.
  if (!append_children(dict.get(), "children", entry.children, schema_to_dict)) return nullptr;
  return dict.release();
}

// None when the record is absent, else flags, min_ordinal, max_ordinal,
// null_count, sum (the signed 128-bit sum as one int).
PyObject* statistics_to_dict(const korvo::OptionalStatistics& optional) {
  // An absent record yields a new reference to None, which matches the new-reference contract of
  // every converter.
  if (optional.present == 0) return Py_NewRef(Py_None);
  const korvo::ColumnStatistics& s = optional.statistics;
  PyRef dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "flags", PyLong_FromUnsignedLong(s.flags)) ||
      !set_item(dict.get(), "min_ordinal", PyLong_FromLongLong(s.min_ordinal)) ||
      !set_item(dict.get(), "max_ordinal", PyLong_FromLongLong(s.max_ordinal)) ||
      !set_item(dict.get(), "null_count", PyLong_FromUnsignedLongLong(s.null_count)) ||
      !set_item(dict.get(), "sum", sum_to_int(s.sum_low, s.sum_high))) {
    return nullptr;
  }
  return dict.release();
}

// row_count, first_row, byte_offset, byte_bytes, footer_offset, footer_bytes,
// column_statistics (one entry per schema node in pre-order).
PyObject* row_group_to_dict(const korvo::RowGroupEntry& entry) {
  // The list has one slot per statistics record, including absent ones, which become None. Index i
  // of the list stays aligned with index i of the record.
  PyRef statistics(PyList_New(static_cast<Py_ssize_t>(entry.column_statistics.size())));
  if (!statistics) return nullptr;
  for (size_t i = 0; i < entry.column_statistics.size(); ++i) {
    PyObject* item = statistics_to_dict(entry.column_statistics[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(statistics.get(), static_cast<Py_ssize_t>(i), item);
  }
  PyRef dict(PyDict_New());
  // On failure `statistics` has already been released into set_item, so only `dict` needs cleaning
  // up.
  if (!dict || !set_item(dict.get(), "row_count", PyLong_FromUnsignedLongLong(entry.row_count)) ||
      !set_item(dict.get(), "first_row", PyLong_FromUnsignedLongLong(entry.first_row)) ||
      !set_item(dict.get(), "byte_offset", PyLong_FromUnsignedLongLong(entry.byte_offset)) ||
      !set_item(dict.get(), "byte_bytes", PyLong_FromUnsignedLongLong(entry.byte_bytes)) ||
      !set_item(dict.get(), "footer_offset", PyLong_FromUnsignedLongLong(entry.footer_offset)) ||
      !set_item(dict.get(), "footer_bytes", PyLong_FromUnsignedLong(entry.footer_bytes)) ||
      !set_item(dict.get(), "column_statistics", statistics.release())) {
    return nullptr;
  }
  return dict.release();
}

// The fifteen keys of one column of a row group (recursive over children).
PyObject* column_to_dict(const korvo::ColumnMetadata& column) {
  // "logical", "statistics" and "zone_map" start as None so all fifteen keys exist in a fixed
  // order. The optional values replace them below without moving them.
  PyRef dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "name", strict_name(column.name)) ||
      !set_item(dict.get(), "field_id", PyLong_FromUnsignedLong(column.field_id)) ||
      !set_item(dict.get(), "type", PyLong_FromUnsignedLong(column.type)) ||
      !set_item(dict.get(), "logical", Py_NewRef(Py_None)) ||
      !set_item(dict.get(), "length", PyLong_FromUnsignedLong(column.length)) ||
      !set_item(dict.get(), "data_length", PyLong_FromUnsignedLong(column.data_length)) ||
      !set_item(dict.get(), "vector_flags", PyLong_FromUnsignedLong(column.vector_flags)) ||
      !set_item(dict.get(), "selection_kind", PyLong_FromUnsignedLong(column.selection_kind)) ||
      !set_item(dict.get(), "value_order", PyLong_FromUnsignedLong(column.value_order)) ||
      !set_item(dict.get(), "byte_offset", PyLong_FromUnsignedLongLong(column.byte_offset)) ||
      !set_item(dict.get(), "byte_bytes", PyLong_FromUnsignedLongLong(column.byte_bytes)) ||
      !set_item(dict.get(), "statistics", Py_NewRef(Py_None)) ||
      !set_item(dict.get(), "zone_map", Py_NewRef(Py_None)) ||
      !set_item(dict.get(), "has_bloom", PyBool_FromLong(!column.bloom.empty())) ||
      !set_item(dict.get(), "children", PyList_New(0))) {
    return nullptr;
  }
  if (column.has_logical != 0 &&
      !set_item(dict.get(), "logical", logical_to_dict(column.logical))) {
    return nullptr;
  }
  if (column.statistics.present != 0 &&
      !set_item(dict.get(), "statistics", statistics_to_dict(column.statistics))) {
    return nullptr;
  }
  // A zone map is built only when the chunk size is nonzero and there is at least one chunk;
  // otherwise "zone_map" stays None.
  if (column.chunk_rows != 0 && !column.chunks.empty() &&
      !set_item(dict.get(), "zone_map", zone_map_to_dict(column))) {
    return nullptr;
  }
  if (!append_children(dict.get(), "children", column.children, column_to_dict)) return nullptr;
  return dict.release();
}

}  // namespace

// The file UUID becomes bytes of exactly `file_uuid.size()` bytes. The writer tag is decoded with
// "replace", so invalid UTF-8 there yields replacement characters instead of an error.
PyObject* file_metadata_to_dict(const korvo::FileMetadata& metadata) {
  PyRef dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "version", PyLong_FromUnsignedLong(metadata.version)) ||
      !set_item(dict.get(), "row_count", PyLong_FromUnsignedLongLong(metadata.row_count)) ||
      !set_item(dict.get(), "file_uuid",
                PyBytes_FromStringAndSize(reinterpret_cast<const char*>(metadata.file_uuid.data()),
                                          static_cast<Py_ssize_t>(metadata.file_uuid.size()))) ||
      !set_item(dict.get(), "created_at_unix_us",
                PyLong_FromUnsignedLongLong(metadata.created_at_unix_us)) ||
      !set_item(
          dict.get(), "writer_tag",
          PyUnicode_DecodeUTF8(metadata.writer_tag.data(),
                               static_cast<Py_ssize_t>(metadata.writer_tag.size()), "replace")) ||
      !set_item(dict.get(), "columns", PyList_New(0)) ||
      !set_item(dict.get(), "row_groups", PyList_New(0))) {
    return nullptr;
  }
  // Columns are converted before row groups. If a column fails, the row groups are never converted
  // and the whole dict is dropped.
  if (!append_children(dict.get(), "columns", metadata.columns, schema_to_dict) ||
      !append_children(dict.get(), "row_groups", metadata.row_groups, row_group_to_dict)) {
    return nullptr;
  }
  return dict.release();
}

PyObject* row_group_metadata_to_dict(const korvo::RowGroupMetadata& metadata) {
  PyRef dict(PyDict_New());
  if (!dict ||
      !set_item(dict.get(), "row_count", PyLong_FromUnsignedLongLong(metadata.row_count)) ||
      !set_item(dict.get(), "columns", PyList_New(0))) {
    return nullptr;
  }
  // Each column becomes the fifteen-key dict built by column_to_dict, children included.
  if (!append_children(dict.get(), "columns", metadata.columns, column_to_dict)) return nullptr;
  return dict.release();
}

}  // namespace korvo_binding
