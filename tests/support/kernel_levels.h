// The kernel tables of a family that this build and this processor run, for
// the tests that take every one of them.
#pragma once

#include <vector>

#include "core/kernel_dispatch.h"

namespace korvo::testing {

inline const char* kernel_level_name(KernelLevel level) {
  switch (level) {
    case KernelLevel::PORTABLE:
      return "portable";
    case KernelLevel::AVX2:
      return "avx2";
  }
  return "?";
}

template <typename Table>
struct LevelKernels {
  KernelLevel level;
  const Table* kernels;
  const char* name() const { return kernel_level_name(level); }
};

// Portable first, then each wider level that `at` gives.
template <typename Table>
std::vector<LevelKernels<Table>> runnable_kernels(const Table* (*at)(KernelLevel)) {
  std::vector<LevelKernels<Table>> runnable;
  for (size_t i = 0; i < kKernelLevels; ++i) {
    const KernelLevel level = static_cast<KernelLevel>(i);
    if (const Table* kernels = at(level)) runnable.push_back({level, kernels});
  }
  return runnable;
}

// The wide levels only: what a comparison with the portable kernels takes.
template <typename Table>
std::vector<LevelKernels<Table>> wide_kernels(const Table* (*at)(KernelLevel)) {
  std::vector<LevelKernels<Table>> wide = runnable_kernels(at);
  wide.erase(wide.begin());
  return wide;
}

}  // namespace korvo::testing
