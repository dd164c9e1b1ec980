// One set of shared buffers for the whole process.
//
// Every Python extension of the package links its own static copy of the
// library, and each copy would otherwise keep its own identity selection,
// zero selection, zero validity and page cache. A vector built by one copy
// would then carry a selection that the writer of another copy does not
// recognise, and must scan. One copy publishes its provider (the brisel
// vector module, in a capsule beside its native method table) and the others
// install it before they hand out any buffer; from then on they forward every
// request to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// The functions of the copy that owns the buffers. The records are exchanged
// between copies built from the same sources, so `record_bytes` only guards
// against a stale build.
struct BufferProvider {
  uint32_t record_bytes;
  const uint32_t* (*identity_sel)(uint32_t n);
  const uint32_t* (*zero_sel)(uint32_t n);
  const uint8_t* (*zero_validity)(uint32_t n);
  bool (*is_identity_selection)(const uint32_t* selection, uint32_t length);
  bool (*is_zero_selection)(const uint32_t* selection, uint32_t length);
  void* (*cache_acquire)(size_t size);
  bool (*cache_release)(void* block, size_t usable);
};

// The name of the capsule that carries a provider.
inline constexpr const char* kBufferProviderCapsule = "korvo.BufferProvider";

// The provider this copy uses: the installed one, else its own. Publishing
// this (rather than the own functions) keeps the process on one set even when
// the publisher itself forwards.
const BufferProvider* buffer_provider();

// Makes this copy forward to `provider`. Installing the copy's own provider,
// or a record of another size, changes nothing; a second, different provider
// is refused. Meant for module start-up, before the copy hands out buffers:
// buffers it handed out earlier stay valid and recognised. Returns whether
// `provider` is now in use.
bool install_buffer_provider(const BufferProvider* provider);

namespace detail {
// The installed provider of another copy, or null while this copy serves
// itself.
const BufferProvider* foreign_buffer_provider();
}  // namespace detail

}  // namespace korvo
