// The allocator for vector memory: malloc and free plus an opt-in trace of
// every allocation and release, with a backtrace, on standard error.
//
//   HALVERN_FREE_TRACE       set and non-empty: trace on
//   HALVERN_FREE_TRACE_MIN   smallest usable block size traced (default 0)
//   HALVERN_FREE_TRACE_MAX   largest usable block size traced (default 2^64 - 1)
//
// The settings are read once per process, at the first allocation or the
// first release of a non-null block; later changes of the environment have
// no effect.
//
// With the trace off, large blocks go through the page cache (vector memory,
// core/vector/memory.h), so steady-state reads reuse warm pages. With the
// trace on, every block comes from malloc and goes back to free, exactly as
// it always did: each traced line then reports what malloc itself gave.
//
// A copy of the library that installed another module's vector model
// (install_buffer_provider) hands every allocation and release to that
// module's allocator, trace and cache included: blocks pass between the
// copies inside vectors, and the process keeps one cache of freed blocks.
#include "korvo/brisel.h"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/made_once.h"
#include "core/vector/buffer_provider.h"
#include "core/vector/memory.h"

namespace {

constexpr int kMaxTraceFrames = 32;

struct TraceSettings {
  bool enabled = false;
  uint64_t min_size = 0;
  uint64_t max_size = UINT64_MAX;
};

// strtoull's rules: leading blanks skipped, a sign accepted, digits up to the
// first non-digit, 0 without digits, UINT64_MAX when too large.
uint64_t parse_size_setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  return std::strtoull(text, nullptr, 10);
}

TraceSettings read_trace_settings() {
  TraceSettings settings;
  const char* flag = std::getenv("HALVERN_FREE_TRACE");
  settings.enabled = flag != nullptr && flag[0] != '\0';
  settings.min_size = parse_size_setting("HALVERN_FREE_TRACE_MIN", settings.min_size);
  settings.max_size = parse_size_setting("HALVERN_FREE_TRACE_MAX", settings.max_size);
  return settings;
}

// Read once per process; later calls are a flag test.
const TraceSettings& trace_settings() {
  return korvo::made_once<TraceSettings, read_trace_settings>();
}

bool size_is_traced(const TraceSettings& settings, uint64_t usable) {
  return usable >= settings.min_size && usable <= settings.max_size;
}

// Writes the captured frames and the closing line. The first line is flushed
// before the frames, which go straight to the descriptor, so the three parts
// appear in order whatever buffering standard error has.
void finish_trace(void* const* frames, int frame_count, const char* closing_line) {
  std::fflush(stderr);
  backtrace_symbols_fd(frames, frame_count, STDERR_FILENO);
  std::fputs(closing_line, stderr);
  std::fflush(stderr);
}

}  // namespace

extern "C" void* brisel_malloc(size_t size) {
  if (const korvo::BufferProvider* provider = korvo::detail::foreign_buffer_provider())
    return provider->allocate(size);
  const TraceSettings& settings = trace_settings();
  if (!settings.enabled) return korvo::memory::allocate(size, korvo::memory::Use::kVector);
  void* block = std::malloc(size);
  if (block == nullptr) return block;
  const size_t usable = malloc_usable_size(block);
  if (!size_is_traced(settings, usable)) return block;

  // Captured here so that the innermost frame is the allocator itself.
  void* frames[kMaxTraceFrames];
  const int frame_count = backtrace(frames, kMaxTraceFrames);
  std::fprintf(stderr, "BRISEL_MALLOC TRACE: ptr=%p req=%zu size=%zu\n", block, size, usable);
  finish_trace(frames, frame_count, "-- end BRISEL_MALLOC TRACE --\n");
  return block;
}

extern "C" void brisel_free(void* block) {
  if (block == nullptr) return;
  if (const korvo::BufferProvider* provider = korvo::detail::foreign_buffer_provider()) {
    provider->release(block);
    return;
  }
  const TraceSettings& settings = trace_settings();
  if (!settings.enabled) {
    korvo::memory::release(block, korvo::memory::Use::kVector);
    return;
  }
  const size_t usable = malloc_usable_size(block);
  if (size_is_traced(settings, usable)) {
    void* frames[kMaxTraceFrames];
    const int frame_count = backtrace(frames, kMaxTraceFrames);
    std::fprintf(stderr, "BRISEL_FREE TRACE: ptr=%p size=%zu\n", block, usable);
    finish_trace(frames, frame_count, "-- end BRISEL_FREE TRACE --\n");
  }
  std::free(block);
}
