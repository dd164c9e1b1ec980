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

const void* SharedBuffer::get(uint32_t needed) {
  if (needed == 0) return shared_zero_area();
  // Capacity is published after the filled buffer's pointer; loading it with
  // acquire first guarantees the pointer we load next is at least that large.
  // The pointer is loaded with acquire as well: a grower may publish a newer,
  // larger buffer in between, and its filled contents must be visible too.
  if (needed <= capacity_.load(std::memory_order_acquire)) {
    return data_.load(std::memory_order_acquire);
  }
  return grow(needed);
}

bool SharedBuffer::starts_at(const void* p, uint32_t units) const {
  // The same order as get: a capacity, then a pointer at least that large.
  if (units == 0 || units > capacity_.load(std::memory_order_acquire)) return false;
  return p == data_.load(std::memory_order_acquire);
}

const void* SharedBuffer::grow(uint32_t needed) {
  if (needed > kMaxSharedCapacity) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t current = capacity_.load(std::memory_order_relaxed);
  if (needed <= current) return data_.load(std::memory_order_relaxed);

  uint32_t capacity = current == 0 ? kFirstSharedCapacity : current;
  while (capacity < needed) capacity *= 2;  // needed <= 2^31, so no overflow

  void* buffer = brisel_malloc(static_cast<size_t>(capacity) * unit_bytes_);
  if (buffer == nullptr) return nullptr;
  fill(buffer, capacity);

  void* old = data_.load(std::memory_order_relaxed);
  if (old != nullptr && retired_count_ < kMaxRetired) retired_[retired_count_++] = old;
  data_.store(buffer, std::memory_order_release);
  capacity_.store(capacity, std::memory_order_release);
  return buffer;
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
