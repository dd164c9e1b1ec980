// The growing byte image a korvo::FileWriter appends a file to.
//
// The writer asks for room at the end, writes into it (a section copied, or
// compressed straight into place) and then commits the bytes it wrote. Where
// the bytes live is up to its storage: by default a malloc block, never
// zero-filled, that grows in place (a large one is moved by remapping its
// pages, not by copying them) and whose pages come from the library's cache
// of freed blocks; a caller can plug in storage of its own, such as the
// object that will hand the image on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvo {

// A block of storage: its start and the number of bytes from there that may
// be written.
struct ImageBlock {
  uint8_t* data = nullptr;
  size_t capacity = 0;
};

// The memory behind an ImageBuffer: one block at a time, which the storage
// owns and the buffer only writes into.
//
// One rule holds for every operation that may grow the block (make_room,
// reserve, append): it either returns a block that holds every byte of the
// image so far, or throws std::bad_alloc and leaves the block it had
// untouched and still its own. The buffer takes a returned block only then,
// so a growth that fails costs the image nothing: the buffer never
// holds a pointer its storage has given up, and the image it had stays whole
// and writable. A storage that cannot keep its old block through a failed
// growth (one that frees it on failure) must not grow in place: it makes the
// new block first and gives the old one up only once the bytes are across.
class ImageStorage {
 public:
  virtual ~ImageStorage() = default;

  // A block of at least `needed` writable bytes whose first `kept` bytes are
  // those of the present block (none before the first call). `suggested` (at
  // least `needed`) is the size the buffer would grow to, geometrically, so
  // that appending stays amortised constant time; a storage may take it or
  // stay closer to `needed`.
  virtual ImageBlock make_room(size_t kept, size_t needed, size_t suggested) = 0;

  // A hint that the image will reach `needed` bytes (`suggested` as for
  // make_room): room for it may be prepared without being made writable yet.
  // By default make_room.
  virtual ImageBlock reserve(size_t kept, size_t needed, size_t suggested) {
    return make_room(kept, needed, suggested);
  }

  // Appends `length` bytes after the image's first `size` bytes in the
  // storage's own way and sets *block, for a storage that can do so more
  // cheaply than by making room first (a byte vector, which would zero-fill
  // the room). False (the default) leaves it to the buffer.
  virtual bool append(size_t size, const void* bytes, size_t length, ImageBlock* block) {
    (void)size;
    (void)bytes;
    (void)length;
    (void)block;
    return false;
  }
};

class ImageBuffer {
 public:
  // An empty image in the default storage.
  ImageBuffer();
  // An empty image in `storage`, which must outlive the buffer.
  explicit ImageBuffer(ImageStorage& storage);
  ~ImageBuffer();
  ImageBuffer(ImageBuffer&& other) noexcept;
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  const uint8_t* data() const { return block_.data; }
  uint8_t* data() { return block_.data; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes that may be written from data() on without growing.
  size_t capacity() const { return block_.capacity; }

  // Size 0; the storage is kept.
  void clear() { size_ = 0; }

  // Prepares room for the image to reach `total` bytes, so that the appends
  // up to there do not grow it piece by piece. Throws std::bad_alloc, with
  // the image as it was, when the room cannot be had.
  void reserve(size_t total);

  // Prepares room for `bytes` more bytes as room() would make it, growing
  // geometrically, without making it writable yet: for an append that comes
  // in pieces. Throws as reserve does.
  void reserve_room(size_t bytes);

  // `bytes` writable bytes right after the image's end, their contents
  // indeterminate; the image's size is unchanged until commit. The pointer
  // stays valid until the next call that may grow the buffer.
  uint8_t* room(size_t bytes) {
    if (block_.capacity - size_ < bytes) grow(bytes);
    return block_.data + size_;
  }

  // Asks the pages that the next `bytes` bytes fall on (when that is 1 MiB
  // or more, and there is room for them) onto huge pages, for bytes about to
  // be written: fewer faults on their first touch. reserve_room asks for its
  // bytes so. Only a hint. `written_whole` false: only a part of the bytes
  // may be written (a codec's room).
  void prefer_huge_pages_ahead(size_t bytes, bool written_whole = true);

  // While set, prefer_huge_pages_ahead asks only for the huge pages that the
  // bytes fill whole, and faults in the small pages of the ones they begin
  // and end on (when written whole): for the last appends before the image
  // may end, so that the huge page under its last bytes is not mapped whole,
  // up to 2 MiB past the end, when little of it is used. Only for a small
  // image (16 MiB and less), where those 2 MiB weigh.
  void set_image_may_end_soon(bool may_end_soon) { may_end_soon_ = may_end_soon; }

  // Adds the first `bytes` bytes of the last room to the image.
  void commit(size_t bytes) { size_ += bytes; }

  void append(const void* bytes, size_t length);

 private:
  void grow(size_t bytes);
  size_t needed_for(size_t bytes) const;
  size_t suggested_for(size_t needed) const;

  std::unique_ptr<ImageStorage> owned_storage_;  // the default storage, when used
  ImageStorage* storage_;
  ImageBlock block_;
  size_t size_ = 0;
  bool may_end_soon_ = false;
};

}  // namespace korvo
