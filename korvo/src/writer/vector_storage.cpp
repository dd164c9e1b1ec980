// A caller's byte vector as the storage of a writer's image.
#include "writer/vector_storage.h"

#include <algorithm>

namespace korvo {

ImageBlock VectorStorage::make_room(size_t kept, size_t needed, size_t suggested) {
  (void)kept;       // resizing keeps every byte the vector holds
  (void)suggested;  // the vector's own capacity grows geometrically
  if (needed > vector_.size()) vector_.resize(needed);
  return ImageBlock{vector_.data(), vector_.size()};
}

ImageBlock VectorStorage::reserve(size_t kept, size_t total) {
  (void)kept;
  vector_.reserve(total);
  return ImageBlock{vector_.data(), vector_.size()};
}

bool VectorStorage::append(size_t size, const void* bytes, size_t length, ImageBlock* block) {
  // The vector grows first, so that a failure leaves it as it was; then what
  // is left of an earlier room is dropped (the image never passes the
  // vector's size) and the bytes go in without another allocation.
  const size_t needed = size + length;
  if (needed > vector_.capacity()) vector_.reserve(std::max(needed, 2 * vector_.capacity()));
  vector_.resize(size);
  const uint8_t* first = static_cast<const uint8_t*>(bytes);
  vector_.insert(vector_.end(), first, first + length);
  *block = ImageBlock{vector_.data(), vector_.size()};
  return true;
}

}  // namespace korvo
