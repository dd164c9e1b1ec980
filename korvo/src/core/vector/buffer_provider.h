// Which module serves this copy's vector model: the provider that
// install_buffer_provider (korvo/brisel.h) installed, if any.
#pragma once

#include "korvo/brisel.h"

namespace korvo {
namespace detail {

// The installed provider of another module, or null while this copy serves
// itself.
const BufferProvider* foreign_buffer_provider();

}  // namespace detail
}  // namespace korvo
