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

// Appends of at least this many bytes written whole ask their pages onto huge
// pages (prefer_huge_pages_ahead); smaller ones stay on the pages they find.
constexpr size_t kLargeAppendBytes = size_t{1} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// An image that may end soon leaves the huge page under its end to small
// pages only up to this size: past it, the at most 2 MiB that a huge page
// mapped whole past the end adds is an eighth of the image or less, and huge
// pages fault far less often.
constexpr size_t kSmallImageBytes = 8 * kHugePageBytes;

// A first block, from the page cache when one fits, so that a writer that
// produces images one after another reuses warm pages instead of faulting
// fresh ones. Unlike page_cache::allocate it is not asked onto huge pages:
// the image asks for them as its data arrives.
void* first_block(size_t size) {
  if (void* cached = page_cache::acquire(size)) return cached;
  return std::malloc(size);
}

// A malloc block. Growth goes through realloc, which extends a large block or
// moves its pages to a larger mapping without copying them (glibc uses
// mremap for blocks it mapped itself). A grown block is not asked onto huge
// pages either: its large appends ask for theirs, as in the first block.
class MallocStorage final : public ImageStorage {
 public:
  MallocStorage() = default;
  MallocStorage(const MallocStorage&) = delete;
  MallocStorage& operator=(const MallocStorage&) = delete;
  ~MallocStorage() override { page_cache::deallocate(block_.data); }

  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override {
    (void)kept;  // realloc keeps every byte of the old block
    if (needed <= block_.capacity) return block_;
    // Advice on parts of the block split its mapping, which mremap can then
    // no longer move whole: the same advice over all of it joins it again.
    if (block_.data != nullptr) prefer_huge_pages_growable(block_.data, block_.capacity);
    void* grown =
        block_.data == nullptr ? first_block(suggested) : std::realloc(block_.data, suggested);
    if (grown == nullptr && suggested > needed) {
      grown = block_.data == nullptr ? first_block(needed) : std::realloc(block_.data, needed);
      suggested = needed;
    }
    if (grown == nullptr) throw std::bad_alloc();  // the old block is untouched
    block_.data = static_cast<uint8_t*>(grown);
    block_.capacity = suggested;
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
      size_(other.size_),
      may_end_soon_(other.may_end_soon_) {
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
  may_end_soon_ = other.may_end_soon_;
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
  prefer_huge_pages_ahead(bytes);
}

// Only the huge pages that these bytes reach are asked for, not the block's:
// pages past the image's end are never touched, but a huge page is mapped
// whole at its first touch, and one under the image's last bytes would add
// up to 2 MiB that the image does not fill. The page a large append ends on
// is asked for too, so that the appends after it find it there.
void ImageBuffer::prefer_huge_pages_ahead(size_t bytes, bool written_whole) {
  if (bytes < kLargeAppendBytes || block_.capacity - size_ < bytes) return;
  const size_t end = size_ + bytes;
  if (!may_end_soon_ || end > kSmallImageBytes) {
    prefer_huge_pages_within(block_.data, block_.capacity, size_, end);
    return;
  }
  // The huge pages the bytes fill whole; the small pages of the huge pages
  // they begin and end on are faulted in at once, which costs far less than
  // a fault per page.
  const size_t first_whole = huge_page_start_within(block_.data, size_ + kHugePageBytes - 1);
  const size_t last_start = huge_page_start_within(block_.data, end);
  // Room that may be written only in part (a codec's output) is not faulted
  // in.
  if (first_whole >= last_start) {
    if (written_whole) populate_for_writing(block_.data + size_, bytes);
    return;
  }
  prefer_huge_pages_within(block_.data, block_.capacity, first_whole, last_start);
  if (!written_whole) return;
  populate_for_writing(block_.data + size_, first_whole - size_);
  populate_for_writing(block_.data + last_start, end - last_start);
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
