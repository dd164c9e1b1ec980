// The Vector constructors: dense vectors from Python values or buffers,
// constants, dictionaries, arrays, strings, and vectors from raw parts.
// Every buffer a vector points to is a brisel_malloc block owned by its
// VectorOwner (or a process-wide shared selection), sized as the view says.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "py_ref.h"
#include "vector_object.h"

namespace brisel {

namespace {

using OwnerPtr = std::shared_ptr<VectorOwner>;
using OptionalBytes = std::optional<std::string>;

// Runs a constructor body, turning native exceptions into Python ones so that
// none leaves the module.
template <typename Body>
PyObject* guarded(Body body) {
  // Exceptions that derive from std::exception are turned into Python errors: bad_alloc into
  // MemoryError, and the rest into RuntimeError carrying what().
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

// ---- Argument conversions ------------------------------------------------------

// A tuple of the items of a sequence argument. Converting an item runs user
// code (__index__, __bool__, __buffer__), which could resize or empty the
// caller's own list under a borrowed view of it; a private tuple holds strong
// references that nothing else can change.
PyObject* item_snapshot(PyObject* sequence, const char* message) {
  // Always a tuple, so callers can use the PySequence_Fast macros on it. Only a TypeError is
  // replaced with the caller's message. Errors raised while iterating pass through as they are.
  PyObject* items = PySequence_Tuple(sequence);
  if (items == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_SetString(PyExc_TypeError, message);
  }
  return items;
}

// PyNumber_Index accepts ints and objects with __index__, but not floats. A negative value
// overflows the unsigned conversion and, like a value above `max`, is reported with the range. For
// example, with max 255, both 256 and -1 read "outside 0 to 255".
bool to_u64(PyObject* value, const char* what, uint64_t max, uint64_t* out) {
  PyRef index(PyNumber_Index(value));
  if (!index) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_OverflowError, "%s %R is outside 0 to %llu", what, value,
                   static_cast<unsigned long long>(max));
    }
    return false;
  }
  if (v > max) {
    PyErr_Format(PyExc_OverflowError, "%s %R is outside 0 to %llu", what, value,
                 static_cast<unsigned long long>(max));
    return false;
  }
  *out = v;
  return true;
}

bool to_u32(PyObject* value, const char* what, uint32_t* out) {
  uint64_t v = 0;
  if (!to_u64(value, what, UINT32_MAX, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Guards a count before it is narrowed to the 32-bit row counts of a view. For example, 2**32
// entries are refused.
bool count_to_u32(Py_ssize_t count, const char* what, uint32_t* out) {
  if (count < 0 || static_cast<uint64_t>(count) > UINT32_MAX) {
    PyErr_Format(PyExc_ValueError, "%s: %zd entries do not fit a 32-bit count", what, count);
    return false;
  }
  *out = static_cast<uint32_t>(count);
  return true;
}

// A read-only byte view of any buffer, released on scope exit.
class ByteView {
 public:
  // The buffer is released only if open succeeded, so a ByteView that never opened, or failed to
  // open, is harmless to destroy.
  ~ByteView() {
    if (held_) PyBuffer_Release(&view_);
  }
  // PyBUF_SIMPLE asks for plain contiguous bytes of any format. data() and size() stay valid until
  // the ByteView is destroyed.
  bool open(PyObject* object, const char* what) {
    if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like buffer, not %s", what,
                     Py_TYPE(object)->tp_name);
      }
      return false;
    }
    held_ = true;
    return true;
  }
  // Before a successful open, data() is null and size() is 0, because the view is
  // zero-initialised.
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  uint64_t size() const { return static_cast<uint64_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// A brisel_malloc copy of `bytes` bytes from `source` (zero-filled beyond
// `available`).
void* copy_block(const uint8_t* source, uint64_t available, uint64_t bytes) {
  // Sizes above PY_SSIZE_T_MAX are refused as MemoryError before the cast to size_t. A null
  // `source` is allowed when `available` is 0, which makes this the zero-filled allocator. For
  // example, available 3 and bytes 8 copies 3 bytes and zeroes 5.
  if (bytes > PY_SSIZE_T_MAX) {
    PyErr_NoMemory();
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(allocate_block(static_cast<size_t>(bytes)));
  if (block == nullptr) return nullptr;
  const uint64_t copied = available < bytes ? available : bytes;
  if (copied > 0) std::memcpy(block, source, static_cast<size_t>(copied));
  if (copied < bytes) std::memset(block + copied, 0, static_cast<size_t>(bytes - copied));
  return block;
}

bool is_vector(PyObject* object) { return PyObject_TypeCheck(object, &VectorType); }

bool require_vector(PyObject* object, const char* what) {
  if (is_vector(object)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be a Vector, not %s", what, Py_TYPE(object)->tp_name);
  return false;
}

// One bit per row, rounded up, computed in 64 bits. For example, 9 rows need 2 bytes, and
// UINT32_MAX rows need 536870912 bytes without wrapping.
uint64_t validity_bytes(uint32_t rows) { return (static_cast<uint64_t>(rows) + 7) / 8; }

// A copy of a caller's validity bitmap for `rows` rows, or null for None.
bool copy_validity(PyObject* validity, uint32_t rows, uint8_t** out) {
  *out = nullptr;
  // A longer buffer is accepted and only the bytes the rows need are copied. For example, 10 rows
  // copy the first 2 bytes of a 3-byte buffer.
  if (validity == nullptr || validity == Py_None) return true;
  ByteView bytes;
  if (!bytes.open(validity, "validity")) return false;
  const uint64_t needed = validity_bytes(rows);
  if (bytes.size() < needed) {
    PyErr_Format(PyExc_ValueError, "validity holds %llu bytes but %u rows need %llu",
                 static_cast<unsigned long long>(bytes.size()), rows,
                 static_cast<unsigned long long>(needed));
    return false;
  }
  *out = static_cast<uint8_t*>(copy_block(bytes.data(), bytes.size(), needed));
  return *out != nullptr;
}

// Selection codes from a list of ints (None allowed when `nulls` is given,
// which then records the null rows) or from a buffer of u32 values.
bool read_codes(PyObject* codes, std::vector<uint32_t>& out, std::vector<bool>* nulls) {
  // str takes the sequence path, where each character then fails the int conversion with
  // TypeError.
  if (PyObject_CheckBuffer(codes) && !PyUnicode_Check(codes)) {
    Py_buffer view;
    if (PyObject_GetBuffer(codes, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return false;
    // Raw bytes are taken as packed u32 values; typed buffers must hold u32.
    const std::string format = view.format == nullptr ? "B" : view.format;
    // An itemsize of 1, whatever its format, is read as packed 4-byte codes. For example, 8 bytes
    // give 2 codes and 6 bytes are refused. A 4-byte buffer must be an unsigned 'I' format, so a
    // signed 'i' buffer is refused.
    const bool raw = view.itemsize == 1;
    const bool u32 =
        view.itemsize == 4 && (format == "I" || format == "=I" || format == "<I" || format == "@I");
    if ((!raw && !u32) || view.len % 4 != 0) {
      PyErr_Format(PyExc_ValueError, "a code buffer holds u32 values; got %zd bytes of format '%s'",
                   view.len, format.c_str());
      PyBuffer_Release(&view);
      return false;
    }
    // The codes are copied in host byte order.
    out.resize(static_cast<size_t>(view.len) / 4);
    if (!out.empty()) std::memcpy(out.data(), view.buf, static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    // A buffer cannot express None, so no row is null.
    if (nulls != nullptr) nulls->assign(out.size(), false);
    return true;
  }
  PyRef sequence(item_snapshot(codes, "codes must be a list of ints or a u32 buffer"));
  if (!sequence) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
  out.resize(static_cast<size_t>(count));
  if (nulls != nullptr) nulls->assign(out.size(), false);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
    // None is a null row only when `nulls` is given. Otherwise it reaches to_u32 and fails as a
    // non-integer.
    if (item == Py_None && nulls != nullptr) {
      (*nulls)[static_cast<size_t>(i)] = true;
      out[static_cast<size_t>(i)] = 0;
      continue;
    }
    if (!to_u32(item, "selection code", &out[static_cast<size_t>(i)])) return false;
  }
  return true;
}

// ---- Single values ------------------------------------------------------------

bool signed_value(PyObject* value, uint64_t width, uint8_t* dest) {
  // For a width of 1, bits is 8 and the range is -128 to 127, so 128 is refused. Values beyond
  // long long set `overflow` instead of an error. The 64-bit case uses the limits directly,
  // because 1LL << 63 would overflow.
  PyRef index(PyNumber_Index(value));
  if (!index) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  const int bits = static_cast<int>(width * 8);
  const long long high = bits == 64 ? INT64_MAX : (1LL << (bits - 1)) - 1;
  const long long low = bits == 64 ? INT64_MIN : -(1LL << (bits - 1));
  if (overflow != 0 || v < low || v > high) {
    PyErr_Format(PyExc_OverflowError, "%R does not fit a signed %d-bit integer", value, bits);
    return false;
  }
  // memcpy stores the value in host byte order at any alignment, since `dest` can be any offset
  // into the data block. Any width other than 1, 2 or 4 writes 8 bytes.
  switch (width) {
    case 1: {
      int8_t x = static_cast<int8_t>(v);
      std::memcpy(dest, &x, 1);
      break;
    }
    case 2: {
      int16_t x = static_cast<int16_t>(v);
      std::memcpy(dest, &x, 2);
      break;
    }
    case 4: {
      int32_t x = static_cast<int32_t>(v);
      std::memcpy(dest, &x, 4);
      break;
    }
    default: {
      int64_t x = v;
      std::memcpy(dest, &x, 8);
      break;
    }
  }
  return true;
}

// Negative values and values above 64 bits both raise OverflowError in the conversion, and that
// error is replaced with the range message. The shift test runs only below 64 bits, because
// shifting by 64 is undefined. For example, with width 2, 65536 >> 16 is 1, so 65536 is refused.
bool unsigned_value(PyObject* value, uint64_t width, uint8_t* dest) {
  const int bits = static_cast<int>(width * 8);
  PyRef index(PyNumber_Index(value));
  if (!index) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  const bool failed = v == static_cast<unsigned long long>(-1) && PyErr_Occurred();
  if (failed && !PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  if (failed || (bits < 64 && v >> bits != 0)) {
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "%R does not fit an unsigned %d-bit integer", value, bits);
    return false;
  }
  switch (width) {
    case 1: {
      uint8_t x = static_cast<uint8_t>(v);
      std::memcpy(dest, &x, 1);
      break;
    }
    case 2: {
      uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(dest, &x, 2);
      break;
    }
    case 4: {
      uint32_t x = static_cast<uint32_t>(v);
      std::memcpy(dest, &x, 4);
      break;
    }
    default: {
      uint64_t x = v;
      std::memcpy(dest, &x, 8);
      break;
    }
  }
  return true;
}

// Splits the value with Python arithmetic: low is v & (2**64 - 1), and high is v >> 64, a flooring
// shift. For example, -1 gives low 2**64 - 1 and high -1, all 16 bytes 0xFF in two's complement.
// High must fit a signed 64-bit value, which limits the input to -2**127 through 2**127 - 1.
bool int128_value(PyObject* value, uint8_t* dest) {
  PyRef index(PyNumber_Index(value));
  if (!index) return false;
  PyRef mask(PyLong_FromUnsignedLongLong(UINT64_MAX));
  PyRef shift(PyLong_FromLong(64));
  if (!mask || !shift) return false;
  PyRef low(PyNumber_And(index.get(), mask.get()));
  PyRef high(PyNumber_Rshift(index.get(), shift.get()));
  if (!low || !high) return false;
  const uint64_t lo = PyLong_AsUnsignedLongLong(low.get());
  // An error check is needed here because `lo` can legitimately be UINT64_MAX, which matches the
  // error sentinel.
  if (PyErr_Occurred()) return false;
  int overflow = 0;
  const long long hi = PyLong_AsLongLongAndOverflow(high.get(), &overflow);
  if (hi == -1 && PyErr_Occurred()) return false;
  if (overflow != 0) {
    PyErr_Format(PyExc_OverflowError, "%R does not fit a signed 128-bit integer", value);
    return false;
  }
  // The low 8 bytes come first, then the high 8 bytes.
  std::memcpy(dest, &lo, 8);
  std::memcpy(dest + 8, &hi, 8);
  return true;
}

// Accepts any two-item iterable and stores two signed 64-bit integers, 16 bytes in all. A
// non-integer item, or an item out of range, fails through signed_value.
bool pair_value(PyObject* value, uint8_t* dest) {
  PyRef pair(item_snapshot(value, "type 43 values are (a, b) pairs of ints"));
  if (!pair) return false;
  if (PySequence_Fast_GET_SIZE(pair.get()) != 2) {
    PyErr_Format(PyExc_ValueError, "type 43 values are (a, b) pairs, got %R", value);
    return false;
  }
  return signed_value(PySequence_Fast_GET_ITEM(pair.get(), 0), 8, dest) &&
         signed_value(PySequence_Fast_GET_ITEM(pair.get(), 1), 8, dest + 8);
}

// The value must be exactly `width` bytes. Shorter and longer values are both refused, with no
// padding or truncation.
bool fixed_bytes_value(PyObject* value, uint64_t width, uint8_t* dest) {
  ByteView bytes;
  if (!bytes.open(value, "a type 102 value")) return false;
  if (bytes.size() != width) {
    PyErr_Format(PyExc_ValueError, "type 102 values are %llu bytes (2 x dimension), got %llu",
                 static_cast<unsigned long long>(width),
                 static_cast<unsigned long long>(bytes.size()));
    return false;
  }
  std::memcpy(dest, bytes.data(), static_cast<size_t>(width));
  return true;
}

bool float_value(PyObject* value, uint64_t width, uint8_t* dest) {
  // PyFloat_AsDouble also accepts ints and objects with __float__. An int too large for a double
  // raises OverflowError there.
  const double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) return false;
  if (width == 4) {
    // A finite double outside float range has no float value (the cast would
    // be undefined); refuse it as Python refuses an out-of-range double.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) {
      PyErr_Format(PyExc_OverflowError, "%R is out of range for a 32-bit float", value);
      return false;
    }
    const float f = static_cast<float>(v);
    std::memcpy(dest, &f, 4);
  } else {
    std::memcpy(dest, &v, 8);
  }
  return true;
}

// Stores one non-null value of a fixed-width kind at `dest` (width bytes).
bool store_fixed(ValueKind kind, uint64_t width, PyObject* value, uint8_t* dest) {
  switch (kind) {
    case ValueKind::Signed:
      return signed_value(value, width, dest);
    case ValueKind::Unsigned:
      return unsigned_value(value, width, dest);
    case ValueKind::Float:
      return float_value(value, width, dest);
    case ValueKind::Int128:
      return int128_value(value, dest);
    case ValueKind::Pair:
      return pair_value(value, dest);
    case ValueKind::FixedBytes:
      return fixed_bytes_value(value, width, dest);
    default:
      break;
  }
  PyErr_SetString(PyExc_SystemError, "store_fixed called for a kind without fixed width");
  return false;
}

// Exactly the kinds that store_fixed handles. Bool, String, Array, Null and Unknown are built by
// other paths.
bool is_fixed_kind(ValueKind kind) {
  return kind == ValueKind::Signed || kind == ValueKind::Unsigned || kind == ValueKind::Float ||
         kind == ValueKind::Int128 || kind == ValueKind::Pair || kind == ValueKind::FixedBytes;
}

// The width of a fixed-width kind, with the errors for types that need more.
bool fixed_width_for(uint32_t type, const LogicalType* logical, uint64_t* width) {
  *width = item_width(type, logical);
  // item_width reports 0 for a type with no fixed width. Type 102 gets its own message because its
  // width comes from the logical type's dimension.
  if (*width != 0) return true;
  if (type == BRISEL_FIXED_SIZE) {
    PyErr_SetString(
        PyExc_ValueError,
        "type 102 needs a logical type with a dimension above 0 (its width is 2 x dimension)");
  } else {
    PyErr_Format(PyExc_ValueError, "type %u has no fixed item width", type);
  }
  return false;
}

// ---- Owners -------------------------------------------------------------------

// A validity bitmap with every one of `rows` bits set except those in `nulls`.
uint8_t* validity_from_nulls(const std::vector<bool>& nulls) {
  // Bit i, counted from the least significant bit of byte i / 8, is set when row i is valid. For
  // example, nulls [false, true, false] give the byte 0b101, which is 5.
  const uint32_t rows = static_cast<uint32_t>(nulls.size());
  auto* bits = static_cast<uint8_t*>(allocate_block(static_cast<size_t>(validity_bytes(rows))));
  if (bits == nullptr) return nullptr;
  std::memset(bits, 0, static_cast<size_t>(validity_bytes(rows)));
  for (uint32_t i = 0; i < rows; ++i) {
    if (!nulls[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bits;
}

// Lets a builder leave validity null, meaning every row is valid, when no row is null.
bool any_true(const std::vector<bool>& flags) {
  for (bool flag : flags) {
    if (flag) return true;
  }
  return false;
}

// The selection a builder got from a shared buffer: null only on failure.
bool check_selection(const BriselVector& view) {
  // The brisel_vector_from_* builders take their selection from a shared buffer. A null selection
  // with rows means that buffer could not be had, and this is reported as MemoryError. An empty
  // vector may have no selection.
  if (view.selection != nullptr || view.length == 0) return true;
  PyErr_NoMemory();
  return false;
}

// A copy of an owner tree for use as an ARRAY's element owner. The copy owns
// nothing itself: `keep` (the original column's owner) keeps every buffer of
// the tree alive.
std::unique_ptr<VectorOwner> shadow_owner(const VectorOwner& source, const BriselVector& view,
                                          const std::shared_ptr<void>& keep) {
  // Recursion mirrors the chain of nested children. Every level holds the same `keep`, which is
  // the top-level owner of the original column.
  auto shadow = std::make_unique<VectorOwner>();
  shadow->view = view;
  shadow->logical_type = source.logical_type;
  shadow->keep_alive = keep;
  if (source.child) shadow->child = shadow_owner(*source.child, source.child->view, keep);
  return shadow;
}

// A column without an owner yields a single node carrying only its view, with no logical type,
// child or keep_alive.
std::unique_ptr<VectorOwner> element_owner(const MorselColumn& column) {
  if (!column.owner) {
    auto shadow = std::make_unique<VectorOwner>();
    shadow->view = column.view;
    return shadow;
  }
  return shadow_owner(*column.owner, column.view, column.owner);
}

// ---- Strings ------------------------------------------------------------------

// Reads str/bytes/None values; `nulls` records the None rows.
bool read_strings(PyObject* values, std::vector<OptionalBytes>& out) {
  // A None item leaves its entry empty, and that empty entry later marks a null row. Every other
  // item goes through string_bytes, and the first failure stops the loop with its error.
  PyRef sequence(item_snapshot(values, "values must be a list"));
  if (!sequence) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
  out.resize(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
    if (item == Py_None) continue;
    std::string bytes;
    if (!string_bytes(item, bytes)) return false;
    out[static_cast<size_t>(i)] = std::move(bytes);
  }
  return true;
}

// One block holding the StringBody, its slots and its arena, like the bodies
// the reader builds. Long strings go to the arena unless `elide` is set.
void* build_string_block(uint32_t type, const std::vector<OptionalBytes>& values, bool elide,
                         uint8_t* validity) {
  // The first pass sizes the arena. For example, two strings of 20 and 30 bytes, both longer than
  // kInlineStringBytes, need 50 arena bytes and are given offsets 0 and 20 by the second pass.
  // With `elide` set, the arena stays empty.
  uint64_t arena_bytes = 0;
  for (const OptionalBytes& value : values) {
    if (!value) continue;
    if (value->size() > UINT32_MAX) {
      PyErr_SetString(PyExc_ValueError, "a string longer than 4 GiB does not fit a slot");
      return nullptr;
    }
    if (value->size() > kInlineStringBytes && !elide) arena_bytes += value->size();
  }
  // Arena offsets are u32 and 0xFFFFFFFF is the elided trap value.
  if (arena_bytes >= kElidedArenaOffset) {
    PyErr_SetString(PyExc_ValueError, "the strings need more than 4 GiB of arena");
    return nullptr;
  }
  // The layout is the body, then one StringSlot per row, then the arena, all in one block. That
  // block is the vector's data and is freed as one unit.
  const uint64_t slot_bytes = static_cast<uint64_t>(values.size()) * sizeof(StringSlot);
  const uint64_t total = sizeof(StringBody) + slot_bytes + arena_bytes;
  auto* block = static_cast<uint8_t*>(allocate_block(static_cast<size_t>(total)));
  if (block == nullptr) return nullptr;
  // Zero-filling leaves the slot of a null row with length 0 and empty bytes.
  std::memset(block, 0, static_cast<size_t>(total));

  auto* body = reinterpret_cast<StringBody*>(block);
  body->slots = reinterpret_cast<StringSlot*>(block + sizeof(StringBody));
  // With no long strings, or with `elide` set, the arena pointer is null.
  body->arena = arena_bytes == 0 ? nullptr : block + sizeof(StringBody) + slot_bytes;
  body->slot_count = values.size();
  body->arena_used = arena_bytes;
  body->arena_capacity = arena_bytes;
  // The body points at the same validity bitmap as the view. The owner frees that bitmap
  // separately.
  body->validity = validity;
  body->reserved = 0;
  body->payloads_elided = elide ? 1 : 0;
  body->type = type;

  uint32_t offset = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    const std::string& value = *values[i];
    StringSlot& slot = body->slots[i];
    slot.length = static_cast<uint32_t>(value.size());
    // A short string lives entirely in the slot. A long string keeps its first 4 bytes as a prefix
    // and its u32 arena offset at bytes 8 to 11. Bytes 4 to 7 stay zero.
    if (value.size() <= kInlineStringBytes) {
      std::memcpy(slot.bytes, value.data(), value.size());
      continue;
    }
    std::memcpy(slot.bytes, value.data(), 4);  // the prefix
    // An elided string records the trap offset in place of a real one and stores no payload.
    const uint32_t stored_offset = elide ? kElidedArenaOffset : offset;
    std::memcpy(slot.bytes + 8, &stored_offset, 4);
    if (!elide) {
      std::memcpy(body->arena + offset, value.data(), value.size());
      // The running offset stays within u32, because the arena total was checked against
      // kElidedArenaOffset.
      offset += static_cast<uint32_t>(value.size());
    }
  }
  return block;
}

// Validity is built before the string block so the body can point at it. The view then treats the
// whole block as its dense data.
PyObject* dense_strings(uint32_t type, PyObject* values, bool elide, const LogicalType* logical) {
  std::vector<OptionalBytes> strings;
  if (!read_strings(values, strings)) return nullptr;
  uint32_t rows = 0;
  if (!count_to_u32(static_cast<Py_ssize_t>(strings.size()), "values", &rows)) return nullptr;
  std::vector<bool> nulls(rows);
  for (uint32_t i = 0; i < rows; ++i) nulls[i] = !strings[i];

  auto owner = std::make_shared<VectorOwner>();
  owner->logical_type = logical;
  if (any_true(nulls)) {
    owner->owned_validity = validity_from_nulls(nulls);
    if (owner->owned_validity == nullptr) return nullptr;
  }
  auto* validity = static_cast<uint8_t*>(owner->owned_validity);
  owner->owned_data = build_string_block(type, strings, elide, validity);
  if (owner->owned_data == nullptr) return nullptr;
  owner->view = brisel_vector_from_dense(owner->owned_data, rows, type, validity);
  if (!check_selection(owner->view)) return nullptr;
  return vector_from_owner(std::move(owner));
}

// ---- Dense vectors from Python values -----------------------------------------------

PyObject* dense_values(uint32_t type, PyObject* values, const LogicalType* logical) {
  // Strings, arrays and unknown types are sorted out before the values are read. Only Null, Bool
  // and the fixed-width kinds continue below.
  const ValueKind kind = value_kind(type);
  if (kind == ValueKind::String) return dense_strings(type, values, false, logical);
  if (kind == ValueKind::Array) {
    PyErr_SetString(PyExc_ValueError, "type 80 vectors are built with Vector.array");
    return nullptr;
  }
  if (kind == ValueKind::Unknown) {
    PyErr_Format(PyExc_ValueError, "type %u has no value conversion; use Vector.from_parts", type);
    return nullptr;
  }
  PyRef sequence(item_snapshot(values, "values must be a list"));
  if (!sequence) return nullptr;
  uint32_t rows = 0;
  if (!count_to_u32(PySequence_Fast_GET_SIZE(sequence.get()), "values", &rows)) return nullptr;
  // The item pointer reads the private snapshot tuple. Conversions that run user code therefore
  // cannot move or free the items under it.
  PyObject** items = PySequence_Fast_ITEMS(sequence.get());

  auto owner = std::make_shared<VectorOwner>();
  owner->logical_type = logical;
  // For the Null kind every row starts null and no data is allocated, so the validity built below
  // is all zeros.
  std::vector<bool> nulls(rows, kind == ValueKind::Null);
  // Bool data is itself a bitmap, one bit per row holding the truth value. A None row keeps data
  // bit 0 and becomes null. For example, [True, None, False] gives data byte 1 and validity byte
  // 0b101.
  if (kind == ValueKind::Bool) {
    auto* bits = static_cast<uint8_t*>(allocate_block(static_cast<size_t>(validity_bytes(rows))));
    if (bits == nullptr) return nullptr;
    owner->owned_data = bits;
    std::memset(bits, 0, static_cast<size_t>(validity_bytes(rows)));
    for (uint32_t i = 0; i < rows; ++i) {
      if (items[i] == Py_None) {
        nulls[i] = true;
        continue;
      }
      // PyObject_IsTrue runs __bool__. On an error, the owner is dropped and frees the blocks made
      // so far.
      const int truth = PyObject_IsTrue(items[i]);
      if (truth < 0) return nullptr;
      if (truth) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
  } else if (kind != ValueKind::Null) {
    uint64_t width = 0;
    if (!fixed_width_for(type, logical, &width)) return nullptr;
    // The product is checked in 128 bits before width * rows is formed in 64 bits. For example,
    // width 16 with UINT32_MAX rows fails here as MemoryError.
    if (static_cast<unsigned __int128>(width) * rows > PY_SSIZE_T_MAX) return PyErr_NoMemory();
    // A zero-filled block, so null rows keep zero bytes in their slots.
    auto* data = static_cast<uint8_t*>(copy_block(nullptr, 0, width * rows));
    if (data == nullptr) return nullptr;
    owner->owned_data = data;
    for (uint32_t i = 0; i < rows; ++i) {
      if (items[i] == Py_None) {
        nulls[i] = true;
        continue;
      }
      // Row i starts at byte width * i. For example, with width 8, row 3 starts at byte 24.
      if (!store_fixed(kind, width, items[i], data + width * i)) return nullptr;
    }
  }
  // The null type has no data and every row null.
  if (any_true(nulls)) {
    owner->owned_validity = validity_from_nulls(nulls);
    if (owner->owned_validity == nullptr) return nullptr;
  }
  owner->view = brisel_vector_from_dense(owner->owned_data, rows, type,
                                         static_cast<uint8_t*>(owner->owned_validity));
  if (!check_selection(owner->view)) return nullptr;
  return vector_from_owner(std::move(owner));
}

bool parse_type(PyObject* object, uint32_t* type) { return to_u32(object, "type", type); }

}  // namespace

// Vector(type, values, *, logical=None)
PyObject* vector_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  // Both `type` and `values` are required. `logical` is keyword-only, and None leaves the vector
  // without a logical type.
  static const char* keywords[] = {"type", "values", "logical", nullptr};
  PyObject* type_object = nullptr;
  PyObject* values = nullptr;
  PyObject* logical_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:Vector", const_cast<char**>(keywords),
                                   &type_object, &values, &logical_object)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    uint32_t type = 0;
    const LogicalType* logical = nullptr;
    if (!parse_type(type_object, &type) || !parse_logical(logical_object, &logical)) return nullptr;
    return dense_values(type, values, logical);
  });
}

// Vector.from_buffer(type, data, *, length=None, validity=None, logical=None)
PyObject* vector_from_buffer(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"type", "data", "length", "validity", "logical", nullptr};
  PyObject* type_object = nullptr;
  PyObject* data_object = nullptr;
  PyObject* length_object = Py_None;
  PyObject* validity_object = Py_None;
  PyObject* logical_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OOO:from_buffer",
                                   const_cast<char**>(keywords), &type_object, &data_object,
                                   &length_object, &validity_object, &logical_object)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    uint32_t type = 0;
    const LogicalType* logical = nullptr;
    if (!parse_type(type_object, &type) || !parse_logical(logical_object, &logical)) return nullptr;
    const ValueKind kind = value_kind(type);
    // Only fixed-width and bool types can be read from raw bytes. A string or array body has
    // pointers that a flat buffer cannot carry.
    if (!is_fixed_kind(kind) && kind != ValueKind::Bool) {
      PyErr_Format(PyExc_ValueError, "from_buffer builds fixed-width and bool vectors, not type %u",
                   type);
      return nullptr;
    }
    uint64_t width = 0;
    // Bool keeps width 0, because its data is measured in bits.
    if (kind != ValueKind::Bool && !fixed_width_for(type, logical, &width)) return nullptr;
    ByteView bytes;
    if (!bytes.open(data_object, "data")) return nullptr;

    uint32_t rows = 0;
    if (length_object != Py_None) {
      if (!to_u32(length_object, "length", &rows)) return nullptr;
    } else {
      // Without `length`, rows are inferred from the buffer. For example, a 3-byte bool buffer
      // gives 24 rows, a 12-byte buffer of 4-byte items gives 3 rows, and a 10-byte buffer of
      // 4-byte items is refused.
      const uint64_t fit = kind == ValueKind::Bool ? bytes.size() * 8 : bytes.size() / width;
      if (kind != ValueKind::Bool && bytes.size() % width != 0) {
        PyErr_Format(PyExc_ValueError, "%llu bytes are not a whole number of %llu-byte values",
                     static_cast<unsigned long long>(bytes.size()),
                     static_cast<unsigned long long>(width));
        return nullptr;
      }
      if (fit > UINT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "the buffer holds more than 2^32 - 1 values");
        return nullptr;
      }
      rows = static_cast<uint32_t>(fit);
    }
    // Computed in 128 bits so that width * rows cannot wrap. A bool vector needs one bit per row,
    // so 10 rows need 2 bytes.
    const unsigned __int128 wide_needed = kind == ValueKind::Bool
                                              ? validity_bytes(rows)
                                              : static_cast<unsigned __int128>(width) * rows;
    const uint64_t needed = static_cast<uint64_t>(wide_needed);
    if (bytes.size() < wide_needed) {
      PyErr_Format(PyExc_ValueError, "data holds %llu bytes but %u values need %llu",
                   static_cast<unsigned long long>(bytes.size()), rows,
                   static_cast<unsigned long long>(needed));
      return nullptr;
    }
    auto owner = std::make_shared<VectorOwner>();
    owner->logical_type = logical;
    // A longer buffer is accepted, but only the bytes the rows need are copied. For example,
    // length 2 of 4-byte items copies 8 bytes of a 12-byte buffer.
    owner->owned_data = copy_block(bytes.data(), needed, needed);
    if (owner->owned_data == nullptr) return nullptr;
    uint8_t* validity = nullptr;
    // None leaves validity null, which means every row is valid. Otherwise the bitmap must cover
    // `rows`.
    if (!copy_validity(validity_object, rows, &validity)) return nullptr;
    owner->owned_validity = validity;
    owner->view = brisel_vector_from_dense(owner->owned_data, rows, type, validity);
    if (!check_selection(owner->view)) return nullptr;
    return vector_from_owner(std::move(owner));
  });
}

// Vector.constant(type, value, length, *, logical=None)
PyObject* vector_constant(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"type", "value", "length", "logical", nullptr};
  PyObject* type_object = nullptr;
  PyObject* value = nullptr;
  PyObject* length_object = nullptr;
  PyObject* logical_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$O:constant", const_cast<char**>(keywords),
                                   &type_object, &value, &length_object, &logical_object)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    uint32_t type = 0;
    uint32_t rows = 0;
    const LogicalType* logical = nullptr;
    if (!parse_type(type_object, &type) || !to_u32(length_object, "length", &rows) ||
        !parse_logical(logical_object, &logical)) {
      return nullptr;
    }
    const ValueKind kind = value_kind(type);
    // A None value stores a zeroed payload and marks the one value null. The Null kind is null
    // whatever value is passed.
    const bool is_null = value == Py_None || kind == ValueKind::Null;
    auto owner = std::make_shared<VectorOwner>();
    owner->logical_type = logical;
    // A string constant is a one-entry body with no validity yet. The body is pointed at the
    // bitmap once that bitmap exists.
    if (kind == ValueKind::String) {
      std::vector<OptionalBytes> one(1);
      if (value != Py_None) {
        one[0].emplace();
        if (!string_bytes(value, *one[0])) return nullptr;
      }
      owner->owned_data = build_string_block(type, one, false, nullptr);
    } else if (kind == ValueKind::Bool) {
      // A single zeroed byte whose bit 0 holds the value. A null constant leaves it 0.
      auto* bits = static_cast<uint8_t*>(copy_block(nullptr, 0, 1));
      owner->owned_data = bits;
      if (bits != nullptr && !is_null) {
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return nullptr;
        bits[0] = truth ? 1 : 0;
      }
    } else if (is_fixed_kind(kind)) {
      uint64_t width = 0;
      if (!fixed_width_for(type, logical, &width)) return nullptr;
      // A zeroed block of one item width. The value is stored only when the constant is not null.
      auto* data = static_cast<uint8_t*>(copy_block(nullptr, 0, width));
      owner->owned_data = data;
      if (data != nullptr && !is_null && !store_fixed(kind, width, value, data)) return nullptr;
    } else if (kind != ValueKind::Null) {
      PyErr_Format(PyExc_ValueError, "constant vectors of type %u are not supported", type);
      return nullptr;
    }
    // Any kind other than Null must have data by this point, so a null pointer here means an
    // allocation failed.
    if (kind != ValueKind::Null && owner->owned_data == nullptr) return nullptr;
    if (is_null) {
      // Every row shows the one stored value, which is null.
      owner->owned_validity = copy_block(nullptr, 0, validity_bytes(rows));
      if (owner->owned_validity == nullptr) return nullptr;
    }
    auto* validity = static_cast<uint8_t*>(owner->owned_validity);
    if (kind == ValueKind::String) static_cast<StringBody*>(owner->owned_data)->validity = validity;
    // Every row of a constant vector reads the single stored value, with its single validity
    // state.
    owner->view = brisel_vector_from_constant(owner->owned_data, rows, type, validity);
    if (!check_selection(owner->view)) return nullptr;
    return vector_from_owner(std::move(owner));
  });
}

// Vector.dictionary(values, codes): rows show values' stored values by code;
// a None code, or a code naming a null value, is a null row.
PyObject* vector_dictionary(PyObject*, PyObject* args, PyObject* kwargs) {
  // Builds a view over the dictionary's stored values, which are referenced rather than copied,
  // with one code per row.
  static const char* keywords[] = {"values", "codes", nullptr};
  PyObject* values = nullptr;
  PyObject* codes_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:dictionary", const_cast<char**>(keywords),
                                   &values, &codes_object)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    if (!require_vector(values, "values")) return nullptr;
    const MorselColumn& source = column_of(values);
    const BriselVector& dense = source.view;
    // The values must be dense: their selection must be the identity, and the stored count must
    // equal the length.
    if ((dense.flags & SEL_IDENTITY) == 0 || dense.data_length != dense.length) {
      PyErr_SetString(PyExc_ValueError, "values must be a dense vector (identity selection)");
      return nullptr;
    }
    if (dense.type == BRISEL_ARRAY) {
      PyErr_SetString(PyExc_ValueError, "an ARRAY cannot be the values of a dictionary");
      return nullptr;
    }
    std::vector<uint32_t> codes;
    std::vector<bool> nulls;
    if (!read_codes(codes_object, codes, &nulls)) return nullptr;
    uint32_t rows = 0;
    if (!count_to_u32(static_cast<Py_ssize_t>(codes.size()), "codes", &rows)) return nullptr;
    // Codes must name stored values. A code that points at a null value makes its row null. For
    // example, values [10, None, 30] with codes [2, 1, None] read 30, null, null, which gives
    // validity 0b001.
    for (uint32_t i = 0; i < rows; ++i) {
      if (nulls[i]) continue;
      if (codes[i] >= dense.data_length) {
        PyErr_Format(PyExc_ValueError, "code %u of row %u is out of range for %u values", codes[i],
                     i, dense.data_length);
        return nullptr;
      }
      const uint32_t code = codes[i];
      if (dense.validity != nullptr && (dense.validity[code / 8] >> (code % 8) & 1) == 0) {
        nulls[i] = true;
      }
    }
    auto owner = std::make_shared<VectorOwner>();
    // The new owner keeps the source owner alive, because the view below points into the source's
    // data.
    owner->keep_alive = source.owner;  // the stored values stay where they are
    owner->logical_type = source.owner ? source.owner->logical_type : nullptr;
    // The codes are copied as they are, including the 0 that stands in for a None code.
    owner->owned_selection = copy_block(reinterpret_cast<const uint8_t*>(codes.data()),
                                        codes.size() * 4, codes.size() * 4);
    if (owner->owned_selection == nullptr) return nullptr;
    if (any_true(nulls)) {
      owner->owned_validity = validity_from_nulls(nulls);
      if (owner->owned_validity == nullptr) return nullptr;
    }
    // The selection is this owner's own copy, not a shared buffer, so no check_selection call
    // follows.
    owner->view = brisel_vector_from_dict(dense.data, dense.data_length,
                                          static_cast<uint32_t*>(owner->owned_selection), rows,
                                          dense.type, static_cast<uint8_t*>(owner->owned_validity));
    return vector_from_owner(std::move(owner));
  });
}

// Vector.array(offsets, child, *, validity=None)
PyObject* vector_array(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"offsets", "child", "validity", nullptr};
  PyObject* offsets_object = nullptr;
  PyObject* child = nullptr;
  PyObject* validity_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:array", const_cast<char**>(keywords),
                                   &offsets_object, &child, &validity_object)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    if (!require_vector(child, "child")) return nullptr;
    const MorselColumn& element = column_of(child);
    PyRef sequence(item_snapshot(offsets_object, "offsets must be a list of ints"));
    if (!sequence) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    // N rows take N + 1 offsets. For example, [0, 2, 2, 5] gives 3 rows of 2, 0 and 3 elements
    // over a child of at least 5 rows.
    if (count < 1) {
      PyErr_SetString(PyExc_ValueError, "offsets needs length + 1 entries, at least one");
      return nullptr;
    }
    uint32_t rows = 0;
    if (!count_to_u32(count - 1, "offsets", &rows)) return nullptr;
    std::vector<int32_t> offsets(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      uint32_t value = 0;
      if (!to_u32(PySequence_Fast_GET_ITEM(sequence.get(), i), "offset", &value)) return nullptr;
      const uint32_t previous = i == 0 ? 0 : static_cast<uint32_t>(offsets[i - 1]);
      // Each offset must fit int32, must not decrease, and must lie within the child's rows. The
      // first offset only has to be at least 0, so [1, 3] is valid over a child of 3 or more rows.
      if (value > INT32_MAX || value < previous || value > element.view.length) {
        PyErr_Format(
            PyExc_ValueError,
            "offset %zd is %u; offsets must not decrease and must lie within the child's %u rows",
            i, value, element.view.length);
        return nullptr;
      }
      offsets[static_cast<size_t>(i)] = static_cast<int32_t>(value);
    }
    auto owner = std::make_shared<VectorOwner>();
    // The offsets are stored as consecutive 4-byte int32 values, which make up the array's data.
    owner->owned_data = copy_block(reinterpret_cast<const uint8_t*>(offsets.data()),
                                   offsets.size() * 4, offsets.size() * 4);
    if (owner->owned_data == nullptr) return nullptr;
    uint8_t* validity = nullptr;
    if (!copy_validity(validity_object, rows, &validity)) return nullptr;
    owner->owned_validity = validity;
    // The child is represented by a shadow of the element column's owner tree. The shadow keeps
    // that column's buffers alive.
    owner->child = element_owner(element);
    // No logical type is recorded for the array itself.
    owner->view = brisel_vector_from_dense(owner->owned_data, rows, BRISEL_ARRAY, validity);
    if (!check_selection(owner->view)) return nullptr;
    return vector_from_owner(std::move(owner));
  });
}

// Vector.strings(values, *, type=60, elide=False)
PyObject* vector_strings(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"values", "type", "elide", nullptr};
  PyObject* values = nullptr;
  PyObject* type_object = nullptr;
  int elide = 0;
  // `type` and `elide` are keyword-only. The "p" format turns any object into a truth value.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$Op:strings", const_cast<char**>(keywords),
                                   &values, &type_object, &elide)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    uint32_t type = BRISEL_STRING;
    if (type_object != nullptr && !parse_type(type_object, &type)) return nullptr;
    if (value_kind(type) != ValueKind::String) {
      PyErr_Format(PyExc_ValueError, "type %u is not a string type (60, 63, 64, 65)", type);
      return nullptr;
    }
    return dense_strings(type, values, elide != 0, nullptr);
  });
}

namespace {

// The arguments of Vector.from_parts as given; null for a number left out.
struct RawParts {
  // Buffers and optional objects default to None. Numbers default to null, which is how
  // convert_part_numbers tells that a number was left out.
  PyObject* type = nullptr;
  PyObject* data = Py_None;
  PyObject* selection = Py_None;
  PyObject* data_length = nullptr;
  PyObject* length = nullptr;
  PyObject* validity = Py_None;
  PyObject* flags = nullptr;
  PyObject* logical = Py_None;
  PyObject* child = Py_None;
  PyObject* slots = Py_None;
  PyObject* arena = Py_None;
  PyObject* slot_count = Py_None;
  PyObject* arena_used = nullptr;
  PyObject* arena_capacity = nullptr;
  PyObject* payloads_elided = nullptr;
};

// The numbers among the parts, converted; a number left out is 0.
struct PartNumbers {
  uint32_t type = 0;
  uint32_t data_length = 0;
  uint32_t length = 0;
  uint64_t flags = 0;
  uint64_t arena_used = 0;
  uint64_t arena_capacity = 0;
  uint64_t payloads_elided = 0;
  const LogicalType* logical = nullptr;
};

bool convert_part_numbers(const RawParts& parts, PartNumbers* numbers) {
  // The conversions run in order and stop at the first failure. `flags` and `payloads_elided` are
  // limited to 0 through 255 because the view and the body store them in one byte. The arena
  // fields may take any u64 value.
  return parse_type(parts.type, &numbers->type) &&
         (!parts.data_length || to_u32(parts.data_length, "data_length", &numbers->data_length)) &&
         (!parts.length || to_u32(parts.length, "length", &numbers->length)) &&
         (!parts.flags || to_u64(parts.flags, "flags", UINT8_MAX, &numbers->flags)) &&
         (!parts.arena_used ||
          to_u64(parts.arena_used, "arena_used", UINT64_MAX, &numbers->arena_used)) &&
         (!parts.arena_capacity ||
          to_u64(parts.arena_capacity, "arena_capacity", UINT64_MAX, &numbers->arena_capacity)) &&
         (!parts.payloads_elided ||
          to_u64(parts.payloads_elided, "payloads_elided", UINT8_MAX, &numbers->payloads_elided)) &&
         parse_logical(parts.logical, &numbers->logical);
}

// A string vector's body from slots and arena, copied into one block laid
// out as the reader lays it out (the body, then its slots, then its arena).
// The slot count and the arena fields are taken as given, so the body may
// contradict its buffers; only the copies themselves are bounded by the
// bytes given.
bool copy_string_body(const RawParts& parts, const PartNumbers& numbers, VectorOwner* owner) {
  if (parts.data != Py_None) {
    PyErr_SetString(PyExc_ValueError, "string vectors take slots and arena (their body), not data");
    return false;
  }
  // If none of slots, arena or slot_count is given, the vector has no body and its data pointer
  // stays null.
  const bool has_body =
      parts.slots != Py_None || parts.arena != Py_None || parts.slot_count != Py_None;
  if (!has_body) return true;
  ByteView slots, arena;
  if (parts.slots != Py_None && !slots.open(parts.slots, "slots")) return false;
  if (parts.arena != Py_None && !arena.open(parts.arena, "arena")) return false;
  // slot_count defaults to the number of whole slots in `slots`. Without `slots` it can be any
  // value.
  uint64_t slot_count = slots.size() / sizeof(StringSlot);
  if (parts.slot_count != Py_None &&
      !to_u64(parts.slot_count, "slot_count", UINT64_MAX, &slot_count)) {
    return false;
  }
  // A slot_count above what the slots hold is refused, while a smaller one copies only that many
  // slots. For example, with 3 slots' worth of bytes, slot_count 4 fails and slot_count 2 copies 2
  // slots.
  if (parts.slots != Py_None && slots.size() / sizeof(StringSlot) < slot_count) {
    PyErr_Format(PyExc_ValueError, "slots holds %llu bytes but %llu slots need %llu",
                 static_cast<unsigned long long>(slots.size()),
                 static_cast<unsigned long long>(slot_count),
                 static_cast<unsigned long long>(slot_count * sizeof(StringSlot)));
    return false;
  }
  // Only arena_used is checked against the arena's size. arena_capacity is stored unchecked.
  if (parts.arena != Py_None && arena.size() < numbers.arena_used) {
    PyErr_Format(PyExc_ValueError, "arena holds %llu bytes but arena_used is %llu",
                 static_cast<unsigned long long>(arena.size()),
                 static_cast<unsigned long long>(numbers.arena_used));
    return false;
  }
  // Without `slots`, no slot bytes are copied and the slot pointer stays null, even if slot_count
  // says otherwise.
  const uint64_t slot_bytes = parts.slots == Py_None ? 0 : slot_count * sizeof(StringSlot);
  // The whole arena buffer is copied, not just arena_used bytes.
  const uint64_t arena_bytes = arena.size();
  auto* block =
      static_cast<uint8_t*>(copy_block(nullptr, 0, sizeof(StringBody) + slot_bytes + arena_bytes));
  if (block == nullptr) return false;
  // The owner takes the block at once, so any later failure frees it along with the owner.
  owner->owned_data = block;
  auto* body = reinterpret_cast<StringBody*>(block);
  uint8_t* slot_area = block + sizeof(StringBody);
  uint8_t* arena_area = slot_area + slot_bytes;
  if (slot_bytes > 0) std::memcpy(slot_area, slots.data(), static_cast<size_t>(slot_bytes));
  if (arena_bytes > 0) std::memcpy(arena_area, arena.data(), static_cast<size_t>(arena_bytes));
  body->slots = parts.slots == Py_None ? nullptr : reinterpret_cast<StringSlot*>(slot_area);
  body->arena = parts.arena == Py_None ? nullptr : arena_area;
  body->slot_count = slot_count;
  body->arena_used = numbers.arena_used;
  body->arena_capacity = numbers.arena_capacity;
  body->payloads_elided = static_cast<uint8_t>(numbers.payloads_elided);
  body->type = numbers.type;
  return true;
}

// The bytes that the view's own fields declare for its data: a bit per
// stored bool, length + 1 offsets for an ARRAY, the item width times the
// stored count otherwise (0 for types without a width).
unsigned __int128 declared_data_bytes(ValueKind kind, const PartNumbers& numbers) {
  // Bool counts bits of the stored values. An array counts length + 1 offsets, using length, not
  // data_length. For example, bool with data_length 9 needs 2 bytes, an array of length 3 needs 16
  // bytes, and an 8-byte type with data_length 4 needs 32 bytes.
  if (kind == ValueKind::Bool) return validity_bytes(numbers.data_length);
  if (kind == ValueKind::Array) return (static_cast<unsigned __int128>(numbers.length) + 1) * 4;
  return static_cast<unsigned __int128>(item_width(numbers.type, numbers.logical)) *
         numbers.data_length;
}

// A copy of the data buffer, which must hold at least what the view declares:
// whatever else the vector gets wrong, a reader of it never runs past its
// data. A type that declares bytes needs a buffer; one that declares none
// may go without.
bool copy_declared_data(const RawParts& parts, const PartNumbers& numbers, ValueKind kind,
                        VectorOwner* owner) {
  const bool declares_data = kind == ValueKind::Bool || kind == ValueKind::Array ||
                             item_width(numbers.type, numbers.logical) != 0;
  if (parts.data == Py_None && !declares_data) return true;
  const unsigned __int128 needed = declared_data_bytes(kind, numbers);
  ByteView data;
  // Without data, the ByteView stays at size 0. A type that declares bytes then passes only when
  // it declares 0, for example data_length 0, and is left with no data.
  if (parts.data != Py_None && !data.open(parts.data, "data")) return false;
  if (data.size() < needed) {
    PyErr_Format(PyExc_ValueError, "data holds %llu bytes but the view declares %llu",
                 static_cast<unsigned long long>(data.size()),
                 static_cast<unsigned long long>(needed));
    return false;
  }
  if (parts.data == Py_None) return true;
  // The whole given buffer is copied, including any bytes beyond what the view declares.
  owner->owned_data = copy_block(data.data(), data.size(), data.size());
  return owner->owned_data != nullptr;
}

// A copy of the selection codes, at least one per row (they are not checked
// against the stored count: a vector may name values it does not have).
bool copy_selection(PyObject* selection, uint32_t length, VectorOwner* owner) {
  // None leaves the view without a selection. More codes than `length` is allowed, and every code
  // is kept.
  if (selection == Py_None) return true;
  std::vector<uint32_t> codes;
  if (!read_codes(selection, codes, nullptr)) return false;
  if (codes.size() < length) {
    PyErr_Format(PyExc_ValueError, "selection holds %zu codes but length is %u", codes.size(),
                 length);
    return false;
  }
  owner->owned_selection = copy_block(reinterpret_cast<const uint8_t*>(codes.data()),
                                      codes.size() * 4, codes.size() * 4);
  return owner->owned_selection != nullptr;
}

PyObject* vector_of_parts(const RawParts& parts) {
  PartNumbers numbers;
  if (!convert_part_numbers(parts, &numbers)) return nullptr;
  if (parts.child != Py_None && !require_vector(parts.child, "child")) return nullptr;
  const ValueKind kind = value_kind(numbers.type);
  auto owner = std::make_shared<VectorOwner>();
  owner->logical_type = numbers.logical;
  // A string type takes its data from a body, and every other type from the data buffer, whose
  // size is checked against the declared fields.
  const bool stored = kind == ValueKind::String
                          ? copy_string_body(parts, numbers, owner.get())
                          : copy_declared_data(parts, numbers, kind, owner.get());
  if (!stored || !copy_selection(parts.selection, numbers.length, owner.get())) return nullptr;
  uint8_t* validity = nullptr;
  // The validity bitmap must cover `length` rows, not the stored count.
  if (!copy_validity(parts.validity, numbers.length, &validity)) return nullptr;
  owner->owned_validity = validity;
  // A string body carries its own pointer to the vector's validity.
  if (kind == ValueKind::String && owner->owned_data != nullptr) {
    static_cast<StringBody*>(owner->owned_data)->validity = validity;
  }
  // `child` is accepted for any type. Its owner tree is shadowed the same way Vector.array does
  // it.
  if (parts.child != Py_None) owner->child = element_owner(column_of(parts.child));

  // The view is filled in field by field instead of through a brisel_vector_from_* builder. No
  // shared selection is used, and the flags are taken as given.
  BriselVector& view = owner->view;
  view.data = owner->owned_data;
  view.selection = static_cast<uint32_t*>(owner->owned_selection);
  view.data_length = numbers.data_length;
  view.length = numbers.length;
  view.validity = validity;
  view.type = numbers.type;
  view.flags = static_cast<uint8_t>(numbers.flags);
  return vector_from_owner(std::move(owner));
}

}  // namespace

// Vector.from_parts(type, *, ...): every field raw; only buffer sizes are
// checked, so that the vector can break the model's other rules safely.
PyObject* vector_from_parts(PyObject*, PyObject* args, PyObject* kwargs) {
  // Only `type` is positional. Every other part is keyword-only and can be left out.
  static const char* keywords[] = {"type",       "data",           "selection",       "data_length",
                                   "length",     "validity",       "flags",           "logical",
                                   "child",      "slots",          "arena",           "slot_count",
                                   "arena_used", "arena_capacity", "payloads_elided", nullptr};
  RawParts parts;
  if (!PyArg_ParseTupleAndKeywords(
          args, kwargs, "O|$OOOOOOOOOOOOOO:from_parts", const_cast<char**>(keywords), &parts.type,
          &parts.data, &parts.selection, &parts.data_length, &parts.length, &parts.validity,
          &parts.flags, &parts.logical, &parts.child, &parts.slots, &parts.arena, &parts.slot_count,
          &parts.arena_used, &parts.arena_capacity, &parts.payloads_elided)) {
    return nullptr;
  }
  // The body runs inside guarded, so a C++ exception from building the parts becomes a Python
  // error.
  return guarded([&] { return vector_of_parts(parts); });
}

}  // namespace brisel
