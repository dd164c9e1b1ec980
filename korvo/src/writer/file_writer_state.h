// Everything a korvo::FileWriter holds between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/format.h"
#include "korvo/image_buffer.h"
#include "korvo/metadata.h"
#include "korvo/options.h"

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

// Settles the image when a writer call ends, on every path, so that a
// vector holds exactly the image between calls.
class SettleImage {
 public:
  explicit SettleImage(ImageBuffer* image) : image_(image) {}
  SettleImage(const SettleImage&) = delete;
  SettleImage& operator=(const SettleImage&) = delete;
  ~SettleImage() {
    if (image_ != nullptr) image_->settle();
  }

 private:
  ImageBuffer* image_;
};

struct FileWriterState {
  WriteOptions options;
  ImageBuffer* out = nullptr;  // the caller's image, not owned
  std::unique_ptr<VectorImage>
      vector_image;  // set when begun on a byte vector; `out` points into it
  bool begun = false;
  bool finished = false;
  std::vector<RowGroupDirEntry> directory;  // one per accepted row group
  uint64_t rows_written = 0;
  std::vector<SchemaEntry> schema;  // fixed by the first accepted row group
  // Per accepted row group, one record per column of the tree in pre-order.
  std::vector<std::vector<OptionalStatistics>> row_group_statistics;
};

}  // namespace korvo
