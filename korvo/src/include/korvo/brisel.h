// The pieces of the brisel vector model that the korvo format stores and
// rebuilds. These records are exchanged by pointer with the brisel morsel
// module, so their layouts (field order, widths, natural alignment) are fixed:
// do not add, remove or reorder members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {

// ---- Vectors ---------------------------------------------------------------

typedef uint32_t BriselType;

// Every physical type code the system knows. Codes the format describes by
// their stored values alone are named for them; the type table
// (core/format/type_table.h) gives each its item width, storage class and traits.
enum BriselTypeCode : uint32_t {
  BRISEL_INT8 = 1,
  BRISEL_INT16 = 2,
  BRISEL_INT32 = 3,
  BRISEL_INT64 = 4,
  BRISEL_LOGICAL_INT64_SUMMED = 5,  // signed 64-bit, meaning given by its LogicalType; summed
  BRISEL_FLOAT32 = 20,
  BRISEL_FLOAT64 = 21,
  BRISEL_INT32_UNSUMMED = 30,    // signed 32-bit, no sum kept
  BRISEL_LOGICAL_INT64_40 = 40,  // signed 64-bit, meaning given by its LogicalType
  BRISEL_LOGICAL_INT32 = 41,     // signed 32-bit, meaning given by its LogicalType
  BRISEL_LOGICAL_INT64_42 = 42,  // signed 64-bit, meaning given by its LogicalType
  BRISEL_INTERVAL = 43,          // {a, b} pairs of signed 64-bit integers
  BRISEL_BOOL = 50,
  BRISEL_STRING = 60,
  BRISEL_STRING_63 = 63,
  BRISEL_STRING_64 = 64,
  BRISEL_STRING_UNORDERED = 65,  // strings without ordinals or ordering
  BRISEL_ARRAY = 80,
  BRISEL_NULL = 101,
  BRISEL_FIXED_SIZE = 102,  // 2 * dimension bytes per value
  BRISEL_INT128 = 103,
  BRISEL_UINT8 = 104,
  BRISEL_UINT16 = 105,
  BRISEL_UINT32 = 106,
  BRISEL_UINT64 = 107,
};

enum VectorFlags : uint8_t {
  SEL_IDENTITY = 0x01,     // row i shows stored value i
  SEL_PERMUTATION = 0x02,  // every stored value is shown by exactly one row
  // 0x04 | 0x08: set together by value ordering (sorted distinct values).
  // 0x10, 0x20: carried from input vectors, not produced here.
};

struct BriselVector {
  const void* data;           // stored values; StringBody* for strings; i32 offsets for ARRAY
  const uint32_t* selection;  // one code per row; never null when length > 0
  uint32_t data_length;       // number of stored values
  uint32_t length;            // number of rows
  const uint8_t* validity;    // bit i%8 of byte i/8 set = row i valid; null = all valid
  uint32_t type;              // BriselType
  uint8_t flags;              // VectorFlags
  // three bytes of padding carry nothing
};

struct StringSlot {
  uint32_t length;
  uint8_t
      bytes[12];  // inline bytes (length <= 12), or prefix[4], 4 carried bytes, u32 arena offset
};

// Arena offset stored in a long string's slot when its payload was left out.
constexpr uint32_t kElidedArenaOffset = 0xFFFFFFFFu;
constexpr uint32_t kInlineStringBytes = 12;

struct StringBody {
  StringSlot* slots;
  uint8_t* arena;
  uint64_t slot_count;
  uint64_t arena_used;
  uint64_t arena_capacity;
  uint8_t* validity;
  uint8_t reserved;         // 0 in bodies this system builds
  uint8_t payloads_elided;  // 1: long strings hold kElidedArenaOffset, arena_used 0
  uint32_t type;            // 60, 63, 64 or 65
};

#pragma pack(push, 1)
struct LogicalType {
  uint8_t kind;
  uint8_t unit;
  int16_t offset_minutes;
  uint8_t precision;
  uint8_t scale;
  uint8_t reserved[2];  // written 0, not part of identity
  uint32_t dimension;   // item width of type 102 is 2 * dimension
};
#pragma pack(pop)

// The brisel morsel module's build uses exactly these offsets.
static_assert(sizeof(BriselVector) == 40, "BriselVector layout is shared with brisel");
static_assert(alignof(BriselVector) == 8, "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, data) == 0, "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, selection) == 8, "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, data_length) == 16,
              "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, length) == 20, "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, validity) == 24, "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, type) == 32, "BriselVector layout is shared with brisel");
static_assert(offsetof(BriselVector, flags) == 36, "BriselVector layout is shared with brisel");

static_assert(sizeof(StringSlot) == 16, "StringSlot layout is shared with brisel");
static_assert(offsetof(StringSlot, length) == 0, "StringSlot layout is shared with brisel");
static_assert(offsetof(StringSlot, bytes) == 4, "StringSlot layout is shared with brisel");

static_assert(sizeof(StringBody) == 56, "StringBody layout is shared with brisel");
static_assert(alignof(StringBody) == 8, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, slots) == 0, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, arena) == 8, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, slot_count) == 16, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, arena_used) == 24, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, arena_capacity) == 32,
              "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, validity) == 40, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, reserved) == 48, "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, payloads_elided) == 49,
              "StringBody layout is shared with brisel");
static_assert(offsetof(StringBody, type) == 52, "StringBody layout is shared with brisel");

static_assert(sizeof(LogicalType) == 12, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, kind) == 0, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, unit) == 1, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, offset_minutes) == 2, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, precision) == 4, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, scale) == 5, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, reserved) == 6, "LogicalType is stored as 12 bytes");
static_assert(offsetof(LogicalType, dimension) == 8, "LogicalType is stored as 12 bytes");

// ---- Shared buffers and builders ---------------------------------------------

// Process-wide, read-only, grow-only buffers: the identity selection
// (entry i holds i) and the zero selection hold at least n u32 entries; the
// zero validity holds at least ((n + 7) / 8 + 7) rounded down to a multiple
// of 8 zero bytes. n = 0 gives one static zero area (16 bytes). A pointer
// stays valid, with its contents, for the life of the process; safe to call
// from any thread.
//
// nullptr means the buffer could not be provided: the allocation failed, or
// n lies beyond what the buffer can hold (above 2^31 for the selections,
// above 2^32 - 8 for the validity). Callers report that as OutOfMemory; the
// result is never smaller than asked for.
const uint32_t* brisel_identity_sel(uint32_t n);
const uint32_t* brisel_zero_sel(uint32_t n);
const uint8_t* brisel_zero_validity(uint32_t n);

// Vector builders: they allocate nothing beyond the shared buffers and check
// nothing. Dense: identity selection, data_length = length, flags
// SEL_IDENTITY | SEL_PERMUTATION. Constant: zero selection, data_length 1
// (even for 0 rows), flags 0. Dict: the caller's selection, flags 0.
// When the shared selection cannot be provided (see above) the dense and
// constant views carry a null selection with length > 0; callers test for
// that and report OutOfMemory.
BriselVector brisel_vector_from_dense(const void* data, uint32_t length, uint32_t type,
                                      const uint8_t* validity);
BriselVector brisel_vector_from_constant(const void* data, uint32_t length, uint32_t type,
                                         const uint8_t* validity);
BriselVector brisel_vector_from_dict(const void* data, uint32_t data_length,
                                     const uint32_t* selection, uint32_t length, uint32_t type,
                                     const uint8_t* validity);

// ---- Traced allocator ---------------------------------------------------------

// malloc and free, with the optional allocation trace (allocator.cpp).
// brisel_malloc returns null when malloc does; brisel_free ignores null.
void* brisel_malloc(size_t size);
void brisel_free(void* ptr);

}  // extern "C"

// ---- Ownership records (C++) ---------------------------------------------------

struct VectorOwner {
  BriselVector view{};
  void* owned_data = nullptr;
  void* owned_validity = nullptr;
  void* owned_selection = nullptr;
  void* owned_extra = nullptr;
  const LogicalType* logical_type = nullptr;  // interned, not owned
  std::unique_ptr<VectorOwner> child;         // ARRAY element vector
  void* owned_extra2 = nullptr;
  std::shared_ptr<void> keep_alive;

  VectorOwner() = default;
  VectorOwner(const VectorOwner&) = delete;
  VectorOwner& operator=(const VectorOwner&) = delete;
  ~VectorOwner();
};

struct MorselColumn {
  BriselVector view{};
  std::shared_ptr<VectorOwner> owner;
};

struct CxxMorsel {
  std::vector<MorselColumn> columns;
  std::vector<std::string> names;
  uint32_t row_count = 0;
  uint32_t reserved = 0;
};

// The owner and morsel records cross into the brisel morsel module as well.
// Their standard-library members keep them standard-layout with the library
// this builds with, so offsetof is defined for them.
static_assert(sizeof(VectorOwner) == 112, "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, view) == 0, "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, owned_data) == 40, "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, owned_validity) == 48,
              "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, owned_selection) == 56,
              "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, owned_extra) == 64, "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, logical_type) == 72,
              "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, child) == 80, "VectorOwner layout is shared with brisel");
static_assert(sizeof(VectorOwner::child) == 8, "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, owned_extra2) == 88,
              "VectorOwner layout is shared with brisel");
static_assert(offsetof(VectorOwner, keep_alive) == 96, "VectorOwner layout is shared with brisel");
static_assert(sizeof(VectorOwner::keep_alive) == 16, "VectorOwner layout is shared with brisel");

static_assert(sizeof(MorselColumn) == 56, "MorselColumn layout is shared with brisel");
static_assert(offsetof(MorselColumn, view) == 0, "MorselColumn layout is shared with brisel");
static_assert(offsetof(MorselColumn, owner) == 40, "MorselColumn layout is shared with brisel");

static_assert(sizeof(CxxMorsel) == 56, "CxxMorsel layout is shared with brisel");
static_assert(offsetof(CxxMorsel, columns) == 0, "CxxMorsel layout is shared with brisel");
static_assert(offsetof(CxxMorsel, names) == 24, "CxxMorsel layout is shared with brisel");
static_assert(offsetof(CxxMorsel, row_count) == 48, "CxxMorsel layout is shared with brisel");
static_assert(offsetof(CxxMorsel, reserved) == 52, "CxxMorsel layout is shared with brisel");

namespace korvo {

// Type table and predicates, total over every u32 code.
uint8_t type_item_width(BriselType type);  // table width, 0 when none
bool type_is_string(BriselType type);      // 60, 63, 64, 65
bool type_has_min_max(BriselType type);
bool type_has_sum(BriselType type);
bool type_is_orderable(BriselType type);
bool type_supports_delta(BriselType type);
// 5, 40, 41, 42, 102, 103: the stored bits mean nothing without a LogicalType.
bool type_needs_logical_type(BriselType type);

// Fixed item width of a type in bytes, or 0 when it has none (bool, strings,
// ARRAY, the null type and unknown codes; type 102 uses 2 * dimension).
uint64_t fixed_item_width(BriselType type, const LogicalType* logical);

// A descriptor's identity is bytes 0 to 5 and the dimension: bytes 6 and 7
// take no part. same_logical_type compares identities; logical_type_identity
// copies one, bytes 6 and 7 zero, as files and the registry hold it.
bool same_logical_type(const LogicalType& a, const LogicalType& b);
LogicalType logical_type_identity(const LogicalType& descriptor);

// Process-wide interned copy of a descriptor; the pointer lives for the process.
const LogicalType* logical_type_intern(const LogicalType& descriptor);

// True when `selection` is the process-wide identity (or zero) selection
// holding at least `length` codes, so its first `length` codes are known
// without reading them (the writer then skips them). False says nothing: the
// codes must then be read. A module that builds vectors and publishes its
// shared buffers publishes these with them.
bool is_shared_identity_selection(const uint32_t* selection, uint32_t length);
bool is_shared_zero_selection(const uint32_t* selection, uint32_t length);

// ---- One vector model per process ------------------------------------------------

// The vector model of the module that owns it: its shared buffers, with the
// contracts of brisel_identity_sel, brisel_zero_sel, brisel_zero_validity,
// is_shared_identity_selection and is_shared_zero_selection, and its vector
// memory, with those of brisel_malloc and brisel_free.
//
// Every Python extension of the package links its own static copy of the
// library, and each copy would otherwise keep its own shared buffers and its
// own allocator with its own cache of freed blocks. A vector built by one
// copy would then carry a selection that the writer of another copy does not
// recognise, and must scan, and every copy would keep freed memory of its
// own. The vectors that reach the writer are built by the brisel vector
// module, which publishes its vector model through its native interface; the
// korvo extensions install it into their copy before it hands out any buffer
// or block, and from then on the copy forwards every request to it.
struct BufferProvider {
  const uint32_t* (*identity_sel)(uint32_t n);
  const uint32_t* (*zero_sel)(uint32_t n);
  const uint8_t* (*zero_validity)(uint32_t n);
  bool (*is_identity_selection)(const uint32_t* selection, uint32_t length);
  bool (*is_zero_selection)(const uint32_t* selection, uint32_t length);
  void* (*allocate)(size_t size);
  void (*release)(void* block);
};

// Makes this copy forward to `provider` (copied; its functions must stay
// callable for the life of the process). A provider with a missing function,
// or this copy's own functions, changes nothing; a second, different provider
// is refused. Meant for module start-up, before the copy hands out buffers or
// blocks: buffers it handed out earlier stay valid and recognised, and blocks
// it allocated earlier (plain malloc blocks) may be released through the
// provider. Returns whether `provider` is now in use (or is this copy itself).
bool install_buffer_provider(const BufferProvider& provider);

}  // namespace korvo
