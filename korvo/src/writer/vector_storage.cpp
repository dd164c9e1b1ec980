// A caller's byte vector as the storage of a writer's image.
#include "writer/vector_storage.h"

namespace korvo {

ImageBlock VectorStorage::make_room(size_t kept, size_t needed, size_t suggested) {
  (void)kept;       // resizing keeps every byte the vector holds
  (void)suggested;  // the vector's own capacity grows geometrically
  if (needed > vector_.size()) vector_.resize(needed);
  return ImageBlock{vector_.data(), vector_.size()};
}

}  // namespace korvo
