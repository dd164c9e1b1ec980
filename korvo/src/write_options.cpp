// Conversion of the write options into WriteOptions.
#include "write_options.h"

#include "argument_conversion.h"
#include "errors.h"
#include "py_ref.h"

namespace korvo_binding {
namespace {

// Plain Python equality against each codec name in turn, so a str subclass
// with the same text matches and the match is case-sensitive.
bool convert_codec(PyObject* codec, korvo::SectionCodec* out) {
  static constexpr struct {
    const char* name;
    korvo::SectionCodec codec;
  } kCodecs[] = {{"none", korvo::SectionCodec::NONE},
                 {"zstd", korvo::SectionCodec::ZSTD},
                 {"lz4", korvo::SectionCodec::LZ4}};
  for (const auto& entry : kCodecs) {
    PyRef name(PyUnicode_FromString(entry.name));
    if (!name) return false;
    const int equal = PyObject_RichCompareBool(codec, name.get(), Py_EQ);
    if (equal < 0) return false;
    if (equal == 1) {
      *out = entry.codec;
      return true;
    }
  }
  PyRef repr(PyObject_Repr(codec));
  if (!repr) return false;
  // The format itself must be ASCII; the dash comes in through %s (UTF-8).
  PyErr_Format(PyExc_ValueError, "unknown section codec %U%s", repr.get(),
               " — expected 'none', 'zstd' or 'lz4'");
  return false;
}

bool convert_truth(PyObject* object, bool* out) {
  if (object == Py_True || object == Py_False || object == Py_None) {
    *out = object == Py_True;
    return true;
  }
  const int truth = PyObject_IsTrue(object);
  if (truth < 0) return false;
  *out = truth == 1;
  return true;
}

bool convert_double(PyObject* object, double* out) {
  if (PyFloat_Check(object)) {
    *out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  *out = value;
  return true;
}

bool convert_bloom_columns(PyObject* object, std::vector<std::string>* out) {
  if (object == Py_None) return true;
  return for_each_item(object, false, [out](PyObject* item) {
    std::string name;
    if (!encode_utf8(item, &name)) return false;
    try {
      out->push_back(std::move(name));
    } catch (...) {
      translate_native_exception();
      return false;
    }
    return true;
  });
}

bool convert_field_ids(PyObject* object, std::vector<uint32_t>* out) {
  if (object == Py_None) return true;
  return for_each_item(object, false, [out](PyObject* item) {
    uint32_t id = 0;
    if (!convert_u32(item, &id)) return false;
    try {
      out->push_back(id);
    } catch (...) {
      translate_native_exception();
      return false;
    }
    return true;
  });
}

}  // namespace

bool _fill_write_options(korvo::WriteOptions* options, PyObject* read_acceleration, PyObject* codec,
                         PyObject* zstd_level, PyObject* bloom_columns,
                         PyObject* bloom_false_positive_rate, PyObject* field_ids,
                         PyObject* created_at_unix_us, PyObject* writer_tag) {
  return convert_codec(codec, &options->codec) &&
         convert_truth(read_acceleration, &options->read_acceleration) &&
         convert_i32(zstd_level, &options->zstd_level) &&
         convert_double(bloom_false_positive_rate, &options->bloom_false_positive_rate) &&
         convert_u64(created_at_unix_us, &options->created_at_unix_us) &&
         encode_utf8(writer_tag, &options->writer_tag) &&
         convert_bloom_columns(bloom_columns, &options->bloom_columns) &&
         convert_field_ids(field_ids, &options->field_ids);
}

bool fill_write_options_from(korvo::WriteOptions* options, PyObject* const* values) {
  return _fill_write_options(options, values[0], values[1], values[2], values[3], values[4],
                             values[5], values[6], values[7]);
}

}  // namespace korvo_binding
