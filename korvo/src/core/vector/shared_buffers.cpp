// The process-wide identity selection, zero selection and zero validity
// buffers that vectors share instead of owning one each.
#include "korvo/brisel.h"

#include <cstring>

#include "core/vector/buffer_provider.h"
#include "core/vector/shared_buffer.h"

namespace korvo {
namespace detail {

namespace {
// Sixteen zero bytes, aligned for u32 entries; shared by every n = 0 call.
alignas(16) const uint32_t kZeroArea[4] = {0, 0, 0, 0};
}  // namespace

const void* shared_zero_area() { return kZeroArea; }

namespace {

// The slot of a published capacity, a power of two from kFirstSharedCapacity.
int level_of(uint32_t capacity) {
  return __builtin_ctz(capacity) - __builtin_ctz(kFirstSharedCapacity);
}

// The smallest slot whose capacity holds `needed` (1 <= needed <= 2^31).
int level_for(uint32_t needed) {
  int level = 0;
  while ((kFirstSharedCapacity << level) < needed) ++level;
  return level;
}

}  // namespace

const void* SharedBuffer::get(uint32_t needed) {
  if (needed == 0) return shared_zero_area();
  // The capacity is raised only after its slot is published; loading it with
  // acquire first makes that slot's pointer, and the filled contents behind
  // it, visible to the load that follows.
  const uint32_t capacity = capacity_.load(std::memory_order_acquire);
  if (needed <= capacity) return levels_[level_of(capacity)].load(std::memory_order_acquire);
  return grow(needed);
}

bool SharedBuffer::starts_at(const void* p, uint32_t units) const {
  // The same order as get: a capacity, then the buffer that holds it.
  const uint32_t capacity = capacity_.load(std::memory_order_acquire);
  if (units == 0 || units > capacity) return false;
  return p == levels_[level_of(capacity)].load(std::memory_order_acquire);
}

const void* SharedBuffer::grow(uint32_t needed) {
  if (needed > kMaxSharedCapacity) return nullptr;
  // Another grower may have got there since get looked.
  const uint32_t current = capacity_.load(std::memory_order_acquire);
  if (needed <= current) return levels_[level_of(current)].load(std::memory_order_acquire);

  const int level = level_for(needed);
  void* buffer = levels_[level].load(std::memory_order_acquire);
  if (buffer == nullptr) buffer = publish_level(level);
  if (buffer == nullptr) return nullptr;
  raise_capacity(kFirstSharedCapacity << level);
  return buffer;
}

// Allocates and fills the level's buffer with no lock held (a large fill
// takes hundreds of milliseconds), then publishes it unless another grower
// published the same level first: then this copy is freed and theirs, of
// the same contents, is used. Null when the allocation fails.
void* SharedBuffer::publish_level(int level) {
  const uint32_t units = kFirstSharedCapacity << level;
  void* buffer = brisel_malloc(static_cast<size_t>(units) * unit_bytes_);
  if (buffer == nullptr) return nullptr;
  fill(buffer, units);
  void* published = nullptr;
  if (levels_[level].compare_exchange_strong(published, buffer, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    return buffer;
  }
  brisel_free(buffer);
  return published;
}

// Raises the published capacity to `capacity` unless it is already larger;
// the capacity never shrinks, whatever order growers finish in.
void SharedBuffer::raise_capacity(uint32_t capacity) {
  uint32_t current = capacity_.load(std::memory_order_relaxed);
  while (current < capacity &&
         !capacity_.compare_exchange_weak(current, capacity, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

void SharedBuffer::fill(void* buffer, uint32_t units) const {
  if (fill_ == BufferFill::Zero) {
    std::memset(buffer, 0, static_cast<size_t>(units) * unit_bytes_);
    return;
  }
  uint32_t* entries = static_cast<uint32_t*>(buffer);
  for (uint32_t i = 0; i < units; ++i) entries[i] = i;
}

namespace {
SharedBuffer g_identity_sel(sizeof(uint32_t), BufferFill::Identity);
SharedBuffer g_zero_sel(sizeof(uint32_t), BufferFill::Zero);
SharedBuffer g_zero_validity(1, BufferFill::Zero);
}  // namespace

const uint32_t* own_identity_sel(uint32_t n) {
  return static_cast<const uint32_t*>(g_identity_sel.get(n));
}

const uint32_t* own_zero_sel(uint32_t n) { return static_cast<const uint32_t*>(g_zero_sel.get(n)); }

const uint8_t* own_zero_validity(uint32_t n) {
  if (n == 0) return static_cast<const uint8_t*>(shared_zero_area());
  if (n > kMaxZeroValidityRows) return nullptr;
  return static_cast<const uint8_t*>(g_zero_validity.get(zero_validity_bytes(n)));
}

bool is_own_identity_selection(const uint32_t* selection, uint32_t length) {
  return g_identity_sel.starts_at(selection, length);
}

bool is_own_zero_selection(const uint32_t* selection, uint32_t length) {
  return g_zero_sel.starts_at(selection, length);
}

}  // namespace detail

// This copy's own buffers count too: a vector built before a provider was
// installed still carries one of them.
bool is_shared_identity_selection(const uint32_t* selection, uint32_t length) {
  if (detail::is_own_identity_selection(selection, length)) return true;
  const BufferProvider* provider = detail::foreign_buffer_provider();
  return provider != nullptr && provider->is_identity_selection(selection, length);
}

bool is_shared_zero_selection(const uint32_t* selection, uint32_t length) {
  if (detail::is_own_zero_selection(selection, length)) return true;
  const BufferProvider* provider = detail::foreign_buffer_provider();
  return provider != nullptr && provider->is_zero_selection(selection, length);
}

}  // namespace korvo

using korvo::detail::foreign_buffer_provider;

extern "C" const uint32_t* brisel_identity_sel(uint32_t n) {
  if (const korvo::BufferProvider* provider = foreign_buffer_provider())
    return provider->identity_sel(n);
  return korvo::detail::own_identity_sel(n);
}

extern "C" const uint32_t* brisel_zero_sel(uint32_t n) {
  if (const korvo::BufferProvider* provider = foreign_buffer_provider())
    return provider->zero_sel(n);
  return korvo::detail::own_zero_sel(n);
}

extern "C" const uint8_t* brisel_zero_validity(uint32_t n) {
  if (const korvo::BufferProvider* provider = foreign_buffer_provider())
    return provider->zero_validity(n);
  return korvo::detail::own_zero_validity(n);
}
