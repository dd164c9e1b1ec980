// The shape of the process-wide registry of logical types that
// logical_type_intern (korvo/brisel.h) fills.
#pragma once

#include <cstddef>

namespace korvo {

// The most entries that share one bucket of the registry's index: how many
// descriptors a lookup may have to compare.
size_t logical_type_registry_longest_chain();

}  // namespace korvo
