/*
 * Allocates column blocks through brisel_malloc and advises their pages as about to be written
 * whole.
 */
#include "core/vector/column_block.h"

#include <cstddef>
#include <limits>

#include "core/vector/memory.h"
#include "korvo/brisel.h"

namespace korvo {

void* allocate_column_block(uint64_t size) {
  // A size beyond size_t would be truncated by the casts below, so it gets null instead.
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  void* block = brisel_malloc(static_cast<size_t>(size));
  if (block != nullptr) {
    memory::advise_written(block, static_cast<size_t>(size), 0, static_cast<size_t>(size),
                           memory::Writing::kWhole);
  }
  return block;
}

}  // namespace korvo
