// A caller's byte vector as the storage of a writer's image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvo/image_buffer.h"

namespace korvo {

// A caller's byte vector seen as image storage. A vector cannot hold bytes
// beyond its size: copies are inserted at its end and room is prepared as
// capacity, so neither is zero-filled first (on a vector that has to fault
// its pages in, zero-filling measured 10 to 25% slower); the room the writer
// asks for otherwise (a codec's bound) is made by resizing it. Until the
// writing is done the vector may be longer than the image: see VectorImage.
class VectorStorage final : public ImageStorage {
 public:
  explicit VectorStorage(std::vector<uint8_t>& vector) : vector_(vector) {}
  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override;
  ImageBlock reserve(size_t kept, size_t total) override;
  bool append(size_t size, const void* bytes, size_t length, ImageBlock* block) override;

  // Gives the vector the image's size (only ever shrinks it).
  void cut_to(size_t size) { vector_.resize(size); }

 private:
  std::vector<uint8_t>& vector_;
};

// An image written straight into a caller's byte vector, which holds exactly
// the image once this ends, on every path (a throw included). An image that
// was never written to, as after a refused begin, leaves the vector as given.
class VectorImage {
 public:
  explicit VectorImage(std::vector<uint8_t>& vector) : storage_(vector), image_(storage_) {}
  VectorImage(const VectorImage&) = delete;
  VectorImage& operator=(const VectorImage&) = delete;
  ~VectorImage() {
    if (!image_.empty()) storage_.cut_to(image_.size());
  }
  ImageBuffer* image() { return &image_; }

 private:
  VectorStorage storage_;
  ImageBuffer image_;
};

}  // namespace korvo
