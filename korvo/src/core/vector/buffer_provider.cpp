// Which module serves this copy's vector model (install_buffer_provider,
// korvo/brisel.h).
#include "core/vector/buffer_provider.h"

#include <atomic>
#include <mutex>

namespace korvo {
namespace {

bool complete(const BufferProvider& p) {
  return p.identity_sel != nullptr && p.zero_sel != nullptr && p.zero_validity != nullptr &&
         p.is_identity_selection != nullptr && p.is_zero_selection != nullptr &&
         p.allocate != nullptr && p.release != nullptr;
}

bool same(const BufferProvider& a, const BufferProvider& b) {
  return a.identity_sel == b.identity_sel && a.zero_sel == b.zero_sel &&
         a.zero_validity == b.zero_validity && a.is_identity_selection == b.is_identity_selection &&
         a.is_zero_selection == b.is_zero_selection && a.allocate == b.allocate &&
         a.release == b.release;
}

// This copy's own functions: forwarding to any of them would make a request
// call itself.
const BufferProvider kOwnFunctions = {
    brisel_identity_sel,      brisel_zero_sel, brisel_zero_validity, is_shared_identity_selection,
    is_shared_zero_selection, brisel_malloc,   brisel_free,
};

bool shares_a_function(const BufferProvider& a, const BufferProvider& b) {
  return a.identity_sel == b.identity_sel || a.zero_sel == b.zero_sel ||
         a.zero_validity == b.zero_validity || a.is_identity_selection == b.is_identity_selection ||
         a.is_zero_selection == b.is_zero_selection || a.allocate == b.allocate ||
         a.release == b.release;
}

// Written once, under the mutex, before the pointer to it is published; read
// on every shared-buffer and vector-memory request through the acquire load
// of that pointer.
BufferProvider g_record{};
std::mutex g_install_mutex;
std::atomic<const BufferProvider*> g_installed{nullptr};

}  // namespace

namespace detail {
const BufferProvider* foreign_buffer_provider() {
  return g_installed.load(std::memory_order_acquire);
}
}  // namespace detail

bool install_buffer_provider(const BufferProvider& provider) {
  if (!complete(provider)) return false;
  if (shares_a_function(provider, kOwnFunctions)) return same(provider, kOwnFunctions);
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (const BufferProvider* installed = g_installed.load(std::memory_order_relaxed)) {
    return same(*installed, provider);
  }
  g_record = provider;
  g_installed.store(&g_record, std::memory_order_release);
  return true;
}

}  // namespace korvo
