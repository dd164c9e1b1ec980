// One set of shared buffers for the whole process.
//
// Every Python extension of the package links its own static copy of the
// library, and each copy would otherwise keep its own identity selection,
// zero selection and zero validity. A vector built by one copy would then
// carry a selection that the writer of another copy does not recognise, and
// must scan. The vectors that reach the writer are built by the brisel vector
// module, which publishes its buffers through its native interface; the korvo
// extensions install them into their copy before it hands out any buffer, and
// from then on the copy forwards every request to them.
#pragma once

#include <cstdint>

namespace korvo {

// The buffers of the module that owns them, with the contracts of
// brisel_identity_sel, brisel_zero_sel, brisel_zero_validity,
// is_shared_identity_selection and is_shared_zero_selection (korvo/brisel.h).
struct BufferProvider {
  const uint32_t* (*identity_sel)(uint32_t n);
  const uint32_t* (*zero_sel)(uint32_t n);
  const uint8_t* (*zero_validity)(uint32_t n);
  bool (*is_identity_selection)(const uint32_t* selection, uint32_t length);
  bool (*is_zero_selection)(const uint32_t* selection, uint32_t length);
};

// Makes this copy forward to `provider` (copied; its functions must stay
// callable for the life of the process). A provider with a missing function,
// or this copy's own functions, changes nothing; a second, different provider
// is refused. Meant for module start-up, before the copy hands out buffers:
// buffers it handed out earlier stay valid and recognised. Returns whether
// `provider` is now in use (or is this copy itself).
bool install_buffer_provider(const BufferProvider& provider);

namespace detail {
// The installed provider of another module, or null while this copy serves
// itself.
const BufferProvider* foreign_buffer_provider();
}  // namespace detail

}  // namespace korvo
