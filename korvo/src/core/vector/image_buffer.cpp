// The growing file image and its default storage (see korvo/image_buffer.h).
#include "korvo/image_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/vector/huge_pages.h"
#include "core/vector/page_cache.h"

namespace korvo {

namespace {

// The smallest block the buffer grows to, so that the head and the first
// small records do not regrow it byte by byte.
constexpr size_t kFirstBlockBytes = 4096;

// A malloc block. The first one comes from the page cache, so a writer that
// produces images one after another reuses warm pages instead of faulting
// fresh ones; growth goes through realloc, which extends a large block or
// moves its pages to a larger mapping without copying them (glibc uses
// mremap for blocks it mapped itself).
class MallocStorage final : public ImageStorage {
 public:
  MallocStorage() = default;
  MallocStorage(const MallocStorage&) = delete;
  MallocStorage& operator=(const MallocStorage&) = delete;
  ~MallocStorage() override { page_cache::deallocate(block_.data); }

  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override {
    (void)kept;  // realloc keeps every byte of the old block
    if (needed <= block_.capacity) return block_;
    void* grown = block_.data == nullptr ? page_cache::allocate(suggested)
                                         : std::realloc(block_.data, suggested);
    if (grown == nullptr && suggested > needed) {
      grown =
          block_.data == nullptr ? page_cache::allocate(needed) : std::realloc(block_.data, needed);
      suggested = needed;
    }
    if (grown == nullptr) throw std::bad_alloc();  // the old block is untouched
    block_.data = static_cast<uint8_t*>(grown);
    block_.capacity = suggested;
    prefer_huge_pages_growable(block_.data, block_.capacity);
    return block_;
  }

 private:
  ImageBlock block_;
};

}  // namespace

ImageBuffer::ImageBuffer() : owned_storage_(new MallocStorage()), storage_(owned_storage_.get()) {}

ImageBuffer::ImageBuffer(ImageStorage& storage) : storage_(&storage) {}

ImageBuffer::~ImageBuffer() = default;

// The moved-from buffer has no storage: it may only be destroyed or assigned to.
ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : owned_storage_(std::move(other.owned_storage_)),
      storage_(other.storage_),
      block_(other.block_),
      size_(other.size_) {
  other.storage_ = nullptr;
  other.block_ = ImageBlock();
  other.size_ = 0;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  if (this == &other) return *this;
  owned_storage_ = std::move(other.owned_storage_);
  storage_ = other.storage_;
  block_ = other.block_;
  size_ = other.size_;
  other.storage_ = nullptr;
  other.block_ = ImageBlock();
  other.size_ = 0;
  return *this;
}

void ImageBuffer::grow(size_t bytes) {
  if (bytes > SIZE_MAX - size_) throw std::bad_alloc();
  const size_t needed = size_ + bytes;
  size_t suggested = block_.capacity > SIZE_MAX / 2 ? needed : 2 * block_.capacity;
  if (suggested < needed) suggested = needed;
  if (suggested < kFirstBlockBytes) suggested = kFirstBlockBytes;
  block_ = storage_->make_room(size_, needed, suggested);
}

void ImageBuffer::reserve(size_t total) {
  if (total <= block_.capacity) return;
  block_ = storage_->reserve(size_, total);
}

void ImageBuffer::append(const void* bytes, size_t length) {
  if (length == 0) return;
  ImageBlock grown;
  if (block_.capacity - size_ < length && storage_->append(size_, bytes, length, &grown)) {
    block_ = grown;
    size_ += length;
    return;
  }
  std::memcpy(room(length), bytes, length);
  commit(length);
}

}  // namespace korvo
