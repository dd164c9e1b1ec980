// A process-wide, grow-only buffer whose contents depend only on its size
// (the identity selection 0, 1, 2, ... or all zero bytes). Neither reading
// nor growing takes a lock: a grower fills its new buffer on its own and then
// publishes it with atomic operations. A process forked while another thread
// is growing therefore never inherits a held lock, and its child can take and
// grow the buffer at once. An outgrown buffer is never freed, so every
// pointer handed out stays valid for the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvo {
namespace detail {

enum class BufferFill : uint8_t { Identity, Zero };

// Largest capacity a buffer may reach: the 32-bit capacity doubles from
// 1024, so 2^31 is the last value it can hold.
constexpr uint32_t kMaxSharedCapacity = uint32_t{1} << 31;
constexpr uint32_t kFirstSharedCapacity = 1024;

// Largest row count whose validity byte count fits 32-bit arithmetic.
constexpr uint32_t kMaxZeroValidityRows = UINT32_MAX - 7;

// Bytes of zero validity needed for n rows: ((n + 7) / 8 + 7) rounded down to
// a multiple of 8. Valid for n <= kMaxZeroValidityRows.
constexpr uint32_t zero_validity_bytes(uint32_t n) { return ((n + 7) / 8 + 7) & ~uint32_t{7}; }

// Static, read-only zero area returned for n = 0 by every shared buffer.
const void* shared_zero_area();

class SharedBuffer {
 public:
  constexpr SharedBuffer(size_t unit_bytes, BufferFill fill)
      : unit_bytes_(unit_bytes), fill_(fill) {}
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  // At least `needed` units of the buffer's content, or nullptr when the
  // buffer cannot grow that far (needed above kMaxSharedCapacity, or the
  // allocation failed). needed = 0 gives the static zero area.
  const void* get(uint32_t needed);

  // True when `p` is where the current buffer starts and it holds at least
  // `units` units (units > 0); never grows the buffer.
  bool starts_at(const void* p, uint32_t units) const;

  // Current capacity in units (for tests and diagnostics).
  uint32_t capacity() const { return capacity_.load(std::memory_order_acquire); }

 private:
  // Capacities double from 1024 to 2^31: 22 sizes, one slot each.
  static constexpr int kLevels = 22;

  const void* grow(uint32_t needed);
  void* publish_level(int level);
  void raise_capacity(uint32_t capacity);
  void fill(void* buffer, uint32_t units) const;

  // The largest published capacity; its level's slot is filled and published
  // before the capacity is raised to it.
  std::atomic<uint32_t> capacity_{0};
  // Slot i holds the filled buffer of kFirstSharedCapacity << i units once
  // some grower published it. A slot is written once and never cleared, so
  // outgrown buffers stay referenced here.
  std::atomic<void*> levels_[kLevels] = {};
  const size_t unit_bytes_;
  const BufferFill fill_;
};

// This copy's own buffers, without forwarding to an installed provider
// (install_buffer_provider, korvo/brisel.h).
const uint32_t* own_identity_sel(uint32_t n);
const uint32_t* own_zero_sel(uint32_t n);
const uint8_t* own_zero_validity(uint32_t n);
bool is_own_identity_selection(const uint32_t* selection, uint32_t length);
bool is_own_zero_selection(const uint32_t* selection, uint32_t length);

}  // namespace detail

}  // namespace korvo
