// One statistics tally kernel, compiled for whatever vector unit the
// including file selects before it includes this header. Include it from one
// .cpp only per kernel: everything here has internal linkage, so the two
// builds of each function never meet. That holds only for what this file
// defines: an inline function of another header that the kernel calls at
// run time (std::numeric_limits<T>::min(), DenseTally's implicit
// constructor) is emitted in an unoptimised build as a weak definition that
// the linker may keep from the AVX2 object for every caller. So the kernel
// calls none: limits are taken as constants, and tallies are initialised as
// aggregates. A test checks the AVX2 object's symbols.
//
// The kernel works on GCC's generic vectors of the unit's own width, which
// the compiler maps onto its registers: items are widened to 32-bit lanes
// (narrow integers) or 64-bit lanes (everything else) holding their
// ordinals, a row's validity bit becomes an all-ones or all-zeros lane, and
// a null row is masked to the neutral value instead of branched around.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "core/index/tally_kernels.h"

// The kernel's vectors never cross a call with external linkage, so the
// note that their calling convention depends on the vector unit is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace korvo {
namespace {

// Wider generic vectors than the unit's registers are split by the compiler
// through memory, which costs more than the scalar loop.
#if defined(__AVX2__)
constexpr size_t kVectorBytes = 32;
#else
constexpr size_t kVectorBytes = 16;
#endif

template <typename T, size_t kCount>
struct VectorOf {
  typedef T type __attribute__((vector_size(kCount * sizeof(T))));
};
// kCount values of T side by side.
template <typename T, size_t kCount>
using Vector = typename VectorOf<T, kCount>::type;

// The same bits seen as another vector type of the same size.
template <typename To, typename From>
To bits_as(From from) {
  static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// ---- Item kinds -------------------------------------------------------------
//
// Each says how a vector of items becomes a vector of ordinals in its lane
// type, how one item does (for the rows past the last full vector), and how
// the masked items add into two vectors of partial sums, `high` and `low`,
// whose exact total is high * 2^kHighShift + low. The ordinals are those
// statistics.cpp gives.

constexpr int64_t kLow32 = 0xFFFFFFFF;

// Integers of up to 32 bits, whose ordinal is the value: 32-bit lanes. The
// sums are split at bit 16, so neither half overflows a 32-bit lane within
// kLargestDenseTally rows.
template <typename T>
struct NarrowInteger {
  using Item = T;
  using Lane = int32_t;
  static constexpr bool kIntegral = true;
  static constexpr int kHighShift = 16;
  template <size_t N>
  static Vector<int32_t, N> ordinals(Vector<T, N> items) {
    return __builtin_convertvector(items, Vector<int32_t, N>);
  }
  static int64_t ordinal(T item) { return item; }
  template <size_t N>
  static void add(Vector<T, N> /*items*/, Vector<int32_t, N> masked_ordinals,
                  Vector<int32_t, N> /*valid*/, Vector<int32_t, N>& high, Vector<int32_t, N>& low) {
    high += masked_ordinals >> 16;
    low += masked_ordinals & 0xFFFF;
  }
  static void add_one(T item, int64_t& /*high*/, int64_t& low) { low += item; }
};

struct Uint32Items {
  using Item = uint32_t;
  using Lane = int64_t;
  static constexpr bool kIntegral = true;
  static constexpr int kHighShift = 32;
  template <size_t N>
  static Vector<int64_t, N> ordinals(Vector<uint32_t, N> items) {
    return __builtin_convertvector(items, Vector<int64_t, N>);
  }
  static int64_t ordinal(uint32_t item) { return item; }
  template <size_t N>
  static void add(Vector<uint32_t, N> /*items*/, Vector<int64_t, N> masked_ordinals,
                  Vector<int64_t, N> /*valid*/, Vector<int64_t, N>& /*high*/,
                  Vector<int64_t, N>& low) {
    low += masked_ordinals;
  }
  static void add_one(uint32_t item, int64_t& /*high*/, int64_t& low) { low += item; }
};

// The upper 32 bits of a signed item, shifted arithmetically, are its
// logical upper bits less 2^32 when it is negative: the comparison's
// all-ones lane masks -2^32 in. (The vector unit of the baseline and of AVX2
// has no arithmetic shift of 64-bit lanes.)
constexpr int64_t kMinus2To32 = -(int64_t{1} << 32);

struct Int64Items {
  using Item = int64_t;
  using Lane = int64_t;
  static constexpr bool kIntegral = true;
  static constexpr int kHighShift = 32;
  template <size_t N>
  static Vector<int64_t, N> ordinals(Vector<int64_t, N> items) {
    return items;
  }
  static int64_t ordinal(int64_t item) { return item; }
  template <size_t N>
  static void add(Vector<int64_t, N> /*items*/, Vector<int64_t, N> masked,
                  Vector<int64_t, N> /*valid*/, Vector<int64_t, N>& high, Vector<int64_t, N>& low) {
    const Vector<uint64_t, N> upper = bits_as<Vector<uint64_t, N>>(masked) >> 32;
    high += bits_as<Vector<int64_t, N>>(upper) + ((masked < Vector<int64_t, N>{}) & kMinus2To32);
    low += masked & kLow32;
  }
  static void add_one(int64_t item, int64_t& high, int64_t& low) {
    high += item >> 32;
    low += item & kLow32;
  }
};

struct Uint64Items {
  using Item = uint64_t;
  using Lane = int64_t;
  static constexpr bool kIntegral = true;
  static constexpr int kHighShift = 32;
  template <size_t N>
  static Vector<int64_t, N> ordinals(Vector<uint64_t, N> items) {
    return bits_as<Vector<int64_t, N>>(items) ^ INT64_MIN;
  }
  static int64_t ordinal(uint64_t item) { return static_cast<int64_t>(item ^ (1ull << 63)); }
  template <size_t N>
  static void add(Vector<uint64_t, N> items, Vector<int64_t, N> /*masked_ordinals*/,
                  Vector<int64_t, N> valid, Vector<int64_t, N>& high, Vector<int64_t, N>& low) {
    const Vector<uint64_t, N> masked = items & bits_as<Vector<uint64_t, N>>(valid);
    high += bits_as<Vector<int64_t, N>>(masked >> 32);
    low += bits_as<Vector<int64_t, N>>(masked) & kLow32;
  }
  static void add_one(uint64_t item, int64_t& high, int64_t& low) {
    high += static_cast<int64_t>(item >> 32);
    low += static_cast<int64_t>(item & 0xFFFFFFFFu);
  }
};

// Floating items: the ordinal of the double's bits, without a branch on the
// sign; a float is widened to double first. No sum.
template <typename T>
struct FloatingItems {
  using Item = T;
  using Lane = int64_t;
  static constexpr bool kIntegral = false;
  static constexpr int kHighShift = 32;
  template <size_t N>
  static Vector<int64_t, N> ordinals(Vector<T, N> items) {
    const Vector<double, N> wide = __builtin_convertvector(items, Vector<double, N>);
    const Vector<int64_t, N> bits = bits_as<Vector<int64_t, N>>(wide);
    return bits ^ ((bits < Vector<int64_t, N>{}) & INT64_MAX);
  }
  static int64_t ordinal(T item) {
    const double wide = static_cast<double>(item);
    int64_t bits;
    std::memcpy(&bits, &wide, sizeof bits);
    return bits ^ ((bits >> 63) & INT64_MAX);
  }
  template <size_t N>
  static void add(Vector<T, N>, Vector<int64_t, N>, Vector<int64_t, N>, Vector<int64_t, N>&,
                  Vector<int64_t, N>&) {}
  static void add_one(T, int64_t&, int64_t&) {}
};

// ---- The pass ---------------------------------------------------------------

bool row_valid(const uint8_t* validity, uint32_t row) {
  return ((validity[row >> 3] >> (row & 7)) & 1) != 0;
}

// The pass of kind K over vectors of kLanes rows. kParts vectors are taken
// side by side, each with accumulators of its own, so that the
// compare-and-select chains of one do not wait for those of another; a
// part's rows lie within one validity byte.
template <typename K, bool kValidity, bool kRange, bool kSum>
class DensePass {
 public:
  using L = typename K::Lane;
  using T = typename K::Item;
  static constexpr size_t kLanes = kVectorBytes / sizeof(L);
  static constexpr size_t kParts = kLanes >= 8 ? 2 : 8 / kLanes;
  static constexpr uint32_t kStep = static_cast<uint32_t>(kLanes * kParts);
  using Lanes = Vector<L, kLanes>;
  using Items = Vector<T, kLanes>;
  static_assert(8 % kLanes == 0 || kLanes % 8 == 0, "a vector's rows share validity bytes");
  static_assert(kLanes <= 8, "a vector's rows lie within one validity byte");

  DensePass() {
#pragma GCC unroll 8
    for (size_t p = 0; p < kParts; ++p) {
      min_[p] = Lanes{} + kHighest;
      max_[p] = Lanes{} + kLowest;
      high_[p] = Lanes{};
      low_[p] = Lanes{};
      for (size_t k = 0; k < kLanes; ++k) bits_[p][k] = L{1} << ((p * kLanes + k) % 8);
    }
  }

  // Rows [row, row + kStep).
  void step(const uint8_t* values, const uint8_t* validity, uint32_t row) {
#pragma GCC unroll 8
    for (size_t p = 0; p < kParts; ++p) {
      const uint32_t first = row + static_cast<uint32_t>(p * kLanes);
      Items items;
      std::memcpy(&items, values + size_t{first} * sizeof(T), sizeof items);
      const Lanes ordinals = K::template ordinals<kLanes>(items);
      Lanes valid = ~Lanes{};
      if constexpr (kValidity) valid = ((validity[first >> 3] + Lanes{}) & bits_[p]) == bits_[p];
      if constexpr (kRange) {
        Lanes low = ordinals;
        Lanes high = ordinals;
        if constexpr (kValidity) {
          low = valid ? ordinals : Lanes{} + kHighest;
          high = valid ? ordinals : Lanes{} + kLowest;
        }
        min_[p] = low < min_[p] ? low : min_[p];
        max_[p] = high > max_[p] ? high : max_[p];
      }
      if constexpr (kSum)
        K::template add<kLanes>(items, ordinals & valid, valid, high_[p], low_[p]);
    }
  }

  // The tally of the rows stepped over and then of rows [row, count) one by one.
  DenseTally finish(const uint8_t* values, const uint8_t* validity, uint32_t row,
                    uint32_t count) const {
    L lowest = kHighest;
    L highest = kLowest;
    int64_t high = 0;
    int64_t low = 0;
    for (size_t p = 0; p < kParts; ++p) {
      for (size_t k = 0; k < kLanes; ++k) {
        lowest = min_[p][k] < lowest ? min_[p][k] : lowest;
        highest = max_[p][k] > highest ? max_[p][k] : highest;
        high += high_[p][k];
        low += low_[p][k];
      }
    }
    // No valid row leaves every lane at its empty value.
    int64_t min = lowest <= highest ? lowest : INT64_MAX;
    int64_t max = lowest <= highest ? highest : INT64_MIN;
    for (; row < count; ++row) {
      if (kValidity && !row_valid(validity, row)) continue;
      T item;
      std::memcpy(&item, values + size_t{row} * sizeof(T), sizeof item);
      if constexpr (kRange) {
        const int64_t ordinal = K::ordinal(item);
        min = ordinal < min ? ordinal : min;
        max = ordinal > max ? ordinal : max;
      }
      if constexpr (kSum) K::add_one(item, high, low);
    }
    DenseTally out{};
    if (kRange) {
      out.min = min;
      out.max = max;
    }
    if (kSum) out.sum = static_cast<__int128>(high) * (__int128{1} << K::kHighShift) + low;
    return out;
  }

 private:
  static constexpr L kHighest = std::numeric_limits<L>::max();
  static constexpr L kLowest = std::numeric_limits<L>::min();
  Lanes min_[kParts];
  Lanes max_[kParts];
  Lanes high_[kParts];
  Lanes low_[kParts];
  Lanes bits_[kParts];
};

template <typename K, bool kValidity, bool kRange, bool kSum>
DenseTally tally_rows(const void* values, const uint8_t* validity, uint32_t count) {
  using Pass = DensePass<K, kValidity, kRange, kSum>;
  const uint8_t* bytes = static_cast<const uint8_t*>(values);
  Pass pass;
  uint32_t row = 0;
  for (; count - row >= Pass::kStep; row += Pass::kStep) pass.step(bytes, validity, row);
  return pass.finish(bytes, validity, row, count);
}

template <typename K, bool kRange, bool kSum>
DenseTally tally_with(const void* values, const uint8_t* validity, uint32_t count) {
  if (validity != nullptr) return tally_rows<K, true, kRange, kSum>(values, validity, count);
  return tally_rows<K, false, kRange, kSum>(values, validity, count);
}

template <typename K>
DenseTally tally_kind(bool range, bool sum, const void* values, const uint8_t* validity,
                      uint32_t count) {
  if (!K::kIntegral) sum = false;
  if (range && sum) return tally_with<K, true, K::kIntegral>(values, validity, count);
  if (range) return tally_with<K, true, false>(values, validity, count);
  if (sum) return tally_with<K, false, K::kIntegral>(values, validity, count);
  return DenseTally{};
}

DenseTally kernel_tally(ItemKind kind, bool range, bool sum, const void* values,
                        const uint8_t* validity, uint32_t count) {
  switch (kind) {
    case ItemKind::INT8:
      return tally_kind<NarrowInteger<int8_t>>(range, sum, values, validity, count);
    case ItemKind::INT16:
      return tally_kind<NarrowInteger<int16_t>>(range, sum, values, validity, count);
    case ItemKind::INT32:
      return tally_kind<NarrowInteger<int32_t>>(range, sum, values, validity, count);
    case ItemKind::UINT8:
      return tally_kind<NarrowInteger<uint8_t>>(range, sum, values, validity, count);
    case ItemKind::UINT16:
      return tally_kind<NarrowInteger<uint16_t>>(range, sum, values, validity, count);
    case ItemKind::UINT32:
      return tally_kind<Uint32Items>(range, sum, values, validity, count);
    case ItemKind::INT64:
      return tally_kind<Int64Items>(range, sum, values, validity, count);
    case ItemKind::UINT64:
      return tally_kind<Uint64Items>(range, sum, values, validity, count);
    case ItemKind::FLOAT32:
      return tally_kind<FloatingItems<float>>(range, sum, values, validity, count);
    case ItemKind::FLOAT64:
      return tally_kind<FloatingItems<double>>(range, sum, values, validity, count);
    default:
      return DenseTally{};
  }
}

constexpr TallyKernels kTallyKernels = {kernel_tally};

}  // namespace
}  // namespace korvo
