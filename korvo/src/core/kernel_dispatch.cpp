#include "core/kernel_dispatch.h"

#include <cstdlib>
#include <cstring>

namespace korvo {

bool processor_runs(KernelLevel level) {
  if (level == KernelLevel::PORTABLE) return true;
#if defined(__x86_64__) && defined(__GNUC__)
  // The answers take the operating system's saving of the wide registers
  // into account. The first call may come before the constructor that
  // fills them in has run.
  __builtin_cpu_init();
  return level == KernelLevel::AVX2 && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool build_has_wide_kernels() {
#if defined(KORVO_WIDE_KERNELS) && KORVO_WIDE_KERNELS
  return true;
#else
  return false;
#endif
}

KernelLevel kernel_level_allowed_by(const char* setting) {
  if (setting == nullptr || setting[0] == '\0') return KernelLevel::AVX2;
  if (std::strcmp(setting, "avx2") == 0) return KernelLevel::AVX2;
  return KernelLevel::PORTABLE;
}

namespace {
KernelLevel level_of_environment() { return kernel_level_allowed_by(std::getenv("KORVO_KERNELS")); }
}  // namespace

KernelLevel allowed_kernel_level() { return made_once<KernelLevel, level_of_environment>(); }

}  // namespace korvo
