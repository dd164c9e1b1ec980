// A caller's byte vector as the storage of a writer's image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/image_buffer.h"

namespace korvo {

// A caller's byte vector seen as image storage. A vector cannot hold bytes
// beyond its size: copies are inserted at its end, and the room the writer
// asks for otherwise (a codec's bound) is made by resizing it, zero-filled as
// any vector growth is. The vector is cut back to the image's size when each
// writer call ends: between calls it holds exactly the image.
class VectorStorage final : public ImageStorage {
 public:
  explicit VectorStorage(std::vector<uint8_t>& vector) : vector_(vector) {}
  ImageBlock current() override { return block(); }
  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override;
  ImageBlock reserve(size_t kept, size_t total) override;
  bool append(size_t size, const void* bytes, size_t length, ImageBlock* block) override;
  ImageBlock settle(size_t size) override;

 private:
  ImageBlock block() { return ImageBlock{vector_.data(), vector_.size()}; }
  std::vector<uint8_t>& vector_;
};

// The image of a writer begun on a byte vector.
struct VectorImage {
  explicit VectorImage(std::vector<uint8_t>& vector) : storage(vector), image(storage) {}
  VectorStorage storage;
  ImageBuffer image;
};

}  // namespace korvo
