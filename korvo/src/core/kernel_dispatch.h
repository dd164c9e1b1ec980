// Kernels built for vector units wider than the target's baseline, and the
// one way every family of them is chosen. A family (the checksum, the
// statistics tally, the bloom bits, the short-string hashes) is a table of
// function pointers with one table per level: the portable table, built for
// the baseline, is always there; a wide table exists only in a build that
// includes the wide kernels (KORVO_WIDE_KERNELS) and runs only on a
// processor that has its instructions. Each family resolves its table once
// per process, the widest that the processor runs and that the environment
// variable KORVO_KERNELS allows, so a test run can take the portable paths
// on any machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/made_once.h"

namespace korvo {

// Narrowest first: a level's processors run every level below it.
enum class KernelLevel : uint8_t { PORTABLE, AVX2 };
constexpr size_t kKernelLevels = 2;

// Whether this processor, and the operating system that saves its
// registers, runs code built for `level`.
bool processor_runs(KernelLevel level);

// Whether the library was built with its wide kernels (KORVO_WIDE_KERNELS).
bool build_has_wide_kernels();

// The widest level that a value of KORVO_KERNELS allows: "portable" or
// "avx2"; null or empty (the variable unset) allows every level, and any
// other text only the portable one, so that a misspelt setting does not
// leave a test run on the wide kernels.
KernelLevel kernel_level_allowed_by(const char* setting);

// The widest level that KORVO_KERNELS allows, read at the first call.
KernelLevel allowed_kernel_level();

// A family's tables by level; null where the build has none.
template <typename Table>
using KernelTables = std::array<const Table*, kKernelLevels>;

// The table of `level`, or null when the build has none or the processor
// does not run it.
template <typename Table>
const Table* kernels_at(const KernelTables<Table>& tables, KernelLevel level) {
  const Table* table = tables[static_cast<size_t>(level)];
  return table != nullptr && processor_runs(level) ? table : nullptr;
}

// The widest table that kernels_at gives at or below `widest`: the portable
// one at the least.
template <typename Table>
const Table* widest_kernels(const KernelTables<Table>& tables, KernelLevel widest) {
  for (size_t level = static_cast<size_t>(widest); level > 0; --level) {
    const Table* table = kernels_at(tables, static_cast<KernelLevel>(level));
    if (table != nullptr) return table;
  }
  return tables[0];
}

template <typename Table, KernelTables<Table> (*tables)()>
const Table* resolve_kernels() {
  return widest_kernels(tables(), allowed_kernel_level());
}

// The table a family runs, chosen at the first call and kept for the process.
template <typename Table, KernelTables<Table> (*tables)()>
const Table& dispatched_kernels() {
  return *made_once<const Table*, resolve_kernels<Table, tables>>();
}

}  // namespace korvo

// The table that a wide kernel object hands out through its entry point
// `entry`, or null in a build that leaves the wide kernels out: there the
// object, and so `entry`, does not exist.
#if defined(KORVO_WIDE_KERNELS) && KORVO_WIDE_KERNELS
#define KORVO_WIDE_TABLE(entry) (entry())
#else
#define KORVO_WIDE_TABLE(entry) nullptr
#endif
