#include "core/vector/column_block.h"

#include <cstddef>
#include <limits>

#include "core/vector/huge_pages.h"
#include "korvo/brisel.h"

namespace korvo {

void* allocate_column_block(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  void* block = brisel_malloc(static_cast<size_t>(size));
  if (block != nullptr) prefer_huge_pages(block, size);
  return block;
}

}  // namespace korvo
