// The growing file image and its default storage (see korvo/image_buffer.h).
#include "korvo/image_buffer.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/vector/memory.h"

namespace korvo {

namespace {

// The smallest block the buffer grows to, so that the head and the first
// small records do not regrow it byte by byte.
constexpr size_t kFirstBlockBytes = 4096;

// The image moves out in pieces of this size that end on its block's huge
// page grid, so that giving their pages back splits no huge page but the ones
// at the image's ends.
constexpr size_t kMovedPieceBytes = 4 * memory::kHugePageBytes;

}  // namespace

void ImageStorage::will_write(const ImageBlock& block, size_t begin, size_t end, bool whole) {
  memory::advise_written(block.data, block.capacity, begin, end,
                         whole ? memory::Writing::kWhole : memory::Writing::kInPart);
}

BlockStorage::~BlockStorage() { memory::release(block_.data, memory::Use::kImage); }

ImageBlock BlockStorage::make_room(size_t kept, size_t needed, size_t suggested) {
  (void)kept;  // reallocation keeps every byte of the old block
  if (needed <= block_.capacity) return block_;
  void* grown = memory::reallocate(block_.data, block_.capacity, suggested);
  if (grown == nullptr && suggested > needed) {
    grown = memory::reallocate(block_.data, block_.capacity, needed);
    suggested = needed;
  }
  if (grown == nullptr) throw std::bad_alloc();  // the old block is untouched
  block_.data = static_cast<uint8_t*>(grown);
  block_.capacity = suggested;
  return block_;
}

// Only the rest of the huge page the image ends in may have been touched
// past the end (a huge page is mapped whole at its first touch); the pages
// beyond were never written.
void settle_image_end(const ImageBlock& block, size_t size) {
  if (size >= block.capacity) return;
  const uintptr_t mask = memory::kHugePageBytes - 1;
  const uintptr_t end = reinterpret_cast<uintptr_t>(block.data) + size;
  const size_t rest = static_cast<size_t>(((end + mask) & ~mask) - end);
  const size_t past_end = block.capacity - size;
  memory::give_back(block.data + size, rest < past_end ? rest : past_end, memory::GiveBack::kNow);
}

// The copy's pages are asked for piece by piece, as a growing block's would
// be, and fault in as it is written, as the image's go: faulting them all
// first would hold both.
void move_image_bytes(uint8_t* image, size_t size, uint8_t* destination) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(image);
  size_t moved = 0;
  while (moved < size) {
    const uintptr_t at = start + moved;
    const uintptr_t piece_end = (at + kMovedPieceBytes) & ~(memory::kHugePageBytes - 1);
    const size_t piece =
        static_cast<size_t>(piece_end - at < size - moved ? piece_end - at : size - moved);
    memory::advise_written(destination, size, moved, moved + piece, memory::Writing::kWhole);
    std::memcpy(destination + moved, image + moved, piece);
    memory::give_back(image + moved, piece, memory::GiveBack::kNow);
    moved += piece;
  }
}

ImageBuffer::ImageBuffer() : owned_storage_(new BlockStorage()), storage_(owned_storage_.get()) {}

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

size_t ImageBuffer::needed_for(size_t bytes) const {
  if (bytes > SIZE_MAX - size_) throw std::bad_alloc();
  return size_ + bytes;
}

// Twice the present block, so that appending stays amortised constant time.
size_t ImageBuffer::suggested_for(size_t needed) const {
  size_t suggested = block_.capacity > SIZE_MAX / 2 ? needed : 2 * block_.capacity;
  if (suggested < needed) suggested = needed;
  if (suggested < kFirstBlockBytes) suggested = kFirstBlockBytes;
  return suggested;
}

void ImageBuffer::grow(size_t bytes) {
  const size_t needed = needed_for(bytes);
  block_ = storage_->make_room(size_, needed, suggested_for(needed));
}

void ImageBuffer::reserve(size_t total) {
  if (total <= block_.capacity) return;
  block_ = storage_->reserve(size_, total, total);
}

void ImageBuffer::reserve_room(size_t bytes) {
  if (block_.capacity - size_ < bytes) {
    const size_t needed = needed_for(bytes);
    block_ = storage_->reserve(size_, needed, suggested_for(needed));
  }
  storage_->will_write(block_, size_, size_ + bytes, true);
}

void ImageBuffer::append(const void* bytes, size_t length) {
  if (length == 0) return;
  ImageBlock grown;
  if (block_.capacity - size_ < length && storage_->append(size_, bytes, length, &grown)) {
    block_ = grown;
    size_ += length;
    return;
  }
  if (block_.capacity - size_ < length) grow(length);
  std::memcpy(block_.data + size_, bytes, length);
  commit(length);
}

}  // namespace korvo
