// Which copy of the library serves the shared buffers and the page cache.
#include "core/vector/buffer_provider.h"

#include <atomic>

#include "core/vector/page_cache.h"
#include "core/vector/shared_buffer.h"

namespace korvo {
namespace {

const BufferProvider kOwnProvider = {
    sizeof(BufferProvider),
    detail::own_identity_sel,
    detail::own_zero_sel,
    detail::own_zero_validity,
    detail::is_own_identity_selection,
    detail::is_own_zero_selection,
    page_cache::detail::own_acquire,
    page_cache::detail::own_release,
};

// Written once at start-up, read on every shared-buffer request: the release
// store and acquire loads make the provider's record visible with it.
std::atomic<const BufferProvider*> g_installed{nullptr};

}  // namespace

namespace detail {
const BufferProvider* foreign_buffer_provider() {
  return g_installed.load(std::memory_order_acquire);
}
}  // namespace detail

const BufferProvider* buffer_provider() {
  const BufferProvider* installed = detail::foreign_buffer_provider();
  return installed != nullptr ? installed : &kOwnProvider;
}

bool install_buffer_provider(const BufferProvider* provider) {
  if (provider == nullptr || provider->record_bytes != sizeof(BufferProvider)) return false;
  if (provider == &kOwnProvider) return true;
  const BufferProvider* expected = nullptr;
  if (g_installed.compare_exchange_strong(expected, provider, std::memory_order_acq_rel))
    return true;
  return expected == provider;
}

}  // namespace korvo
