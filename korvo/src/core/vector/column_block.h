// The blocks that a read decodes column buffers into.
#pragma once

#include <cstdint>

namespace korvo {

// A brisel_malloc block of `size` bytes that its caller is about to write
// front to back, its pages asked for as such a range's are
// (memory::advise_written): a large one faults once per huge page instead of
// once per small page (only a hint: where the system refuses it nothing
// changes).
// Null when no block can be had, a size beyond size_t included. Released with
// brisel_free.
void* allocate_column_block(uint64_t size);

}  // namespace korvo
