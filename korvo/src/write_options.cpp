// The write options table: keywords, defaults and conversions into WriteOptions.
#include "write_options.h"

#include <array>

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
    return guard_native([&] { out->push_back(std::move(name)); });
  });
}

bool convert_field_ids(PyObject* object, std::vector<uint32_t>* out) {
  if (object == Py_None) return true;
  return for_each_item(object, false, [out](PyObject* item) {
    uint32_t id = 0;
    if (!convert_u32(item, &id)) return false;
    return guard_native([&] { out->push_back(id); });
  });
}

// Stores an option's Python object into its WriteOptions field through the
// option's conversion.
template <auto Field, auto Convert>
bool store(PyObject* value, korvo::WriteOptions* options) {
  return Convert(value, &(options->*Field));
}

// The defaults, each a new reference.
PyObject* make_false() { return Py_NewRef(Py_False); }
PyObject* make_none() { return Py_NewRef(Py_None); }
PyObject* make_zero() { return PyLong_FromLong(0); }
PyObject* make_codec_none() { return PyUnicode_InternFromString("none"); }
PyObject* make_default_rate() { return PyFloat_FromDouble(0.05); }
PyObject* make_empty_text() { return PyUnicode_InternFromString(""); }

struct WriteOption {
  const char* keyword;
  PyObject* (*make_default)();
  bool (*store)(PyObject* value, korvo::WriteOptions* options);
  // Place in the order of examination. That order is part of the interface
  // (it decides which of two refused options a caller hears about) and is not
  // the signature's: the codec name comes first, the two lists last.
  int examined;
};

using Options = korvo::WriteOptions;

// In signature order: keyword, default, conversion into its field, place in
// the order of examination.
constexpr WriteOption kWriteOptions[kWriteOptionCount] = {
    {"read_acceleration", make_false, store<&Options::read_acceleration, convert_truth>, 1},
    {"codec", make_codec_none, store<&Options::codec, convert_codec>, 0},
    {"zstd_level", make_zero, store<&Options::zstd_level, convert_i32>, 2},
    {"bloom_columns", make_none, store<&Options::bloom_columns, convert_bloom_columns>, 6},
    {"bloom_false_positive_rate", make_default_rate,
     store<&Options::bloom_false_positive_rate, convert_double>, 3},
    {"field_ids", make_none, store<&Options::field_ids, convert_field_ids>, 7},
    {"created_at_unix_us", make_zero, store<&Options::created_at_unix_us, convert_u64>, 4},
    {"writer_tag", make_empty_text, store<&Options::writer_tag, encode_utf8>, 5},
};

// Indices into kWriteOptions in the order of examination.
constexpr std::array<int, kWriteOptionCount> examination_order() {
  std::array<int, kWriteOptionCount> order{};
  for (int& index : order) index = -1;
  for (int i = 0; i < kWriteOptionCount; ++i) order[kWriteOptions[i].examined] = i;
  return order;
}
constexpr std::array<int, kWriteOptionCount> kExaminationOrder = examination_order();

constexpr bool examines_every_option_once() {
  for (int index : kExaminationOrder) {
    if (index < 0) return false;
  }
  return true;
}
static_assert(examines_every_option_once(), "each write option needs its own place in the order");

// "morsel", then the option keywords: write_morsel's parameters. The
// constructor's are the same without the morsel.
constexpr std::array<const char*, 1 + kWriteOptionCount> write_morsel_parameters() {
  std::array<const char*, 1 + kWriteOptionCount> names{};
  names[0] = "morsel";
  for (int i = 0; i < kWriteOptionCount; ++i) names[1 + i] = kWriteOptions[i].keyword;
  return names;
}
constexpr std::array<const char*, 1 + kWriteOptionCount> kWriteMorselParameters =
    write_morsel_parameters();

}  // namespace

const Signature kWriteMorselSignature = {"write_morsel", kWriteMorselParameters.data(),
                                         1 + kWriteOptionCount, 1, 1};
const Signature kKorvoWriterSignature = {"KorvoWriter", kWriteMorselParameters.data() + 1,
                                         kWriteOptionCount, 0, 0};

PyObject* const* make_write_option_defaults() {
  static PyObject* defaults[kWriteOptionCount] = {};
  for (int i = 0; i < kWriteOptionCount; ++i) {
    defaults[i] = kWriteOptions[i].make_default();
    if (defaults[i] == nullptr) return nullptr;
  }
  return defaults;
}

bool fill_write_options(korvo::WriteOptions* options, PyObject* const* values) {
  for (int index : kExaminationOrder) {
    if (!kWriteOptions[index].store(values[index], options)) return false;
  }
  return true;
}

}  // namespace korvo_binding
