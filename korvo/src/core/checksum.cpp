#include "korvo/checksum.h"

#include <xxhash.h>

namespace korvo {

uint64_t checksum_xxh3_64(const void* data, size_t length) {
  // Never hand xxHash a pointer for an empty range: the caller's pointer may be
  // null or one past the end of a buffer.
  if (length == 0) return kEmptyChecksum;
  return XXH3_64bits(data, length);
}

}  // namespace korvo
