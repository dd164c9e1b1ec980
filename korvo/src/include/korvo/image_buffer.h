// The growing byte image a korvo::FileWriter appends a file to.
//
// The writer asks for room at the end, writes into it (a section copied, or
// compressed straight into place) and then commits the bytes it wrote. Where
// the bytes live, and how their pages are had, is up to its storage: by
// default a block of the library's own (BlockStorage), never zero-filled,
// that grows in place (a large one is moved by remapping its pages, not by
// copying them); a caller can plug in storage of its own, such as the object
// that will hand the image on.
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

  // Bytes [begin, end) of `block`, the present one, are about to be written:
  // every one of them, or (`whole` false) perhaps only the first ones, as in
  // a codec's room. A storage may prepare their pages as fits its memory; it
  // changes no byte. By default the pages of a large range are asked from
  // the system as the library asks for its own growing blocks', which suits
  // any memory from malloc (a bytes object's included): huge pages, which
  // fault 512 times less often, over every one the range touches. The one
  // under the image's end may so be mapped whole past it: a storage that
  // hands its image on in place gives that back with settle_image_end.
  virtual void will_write(const ImageBlock& block, size_t begin, size_t end, bool whole);
};

// The default storage: a block of the library's own, from malloc and never
// zero-filled, grown by realloc, which keeps the old block when it fails (so
// a failed growth costs the image nothing) and moves a large block by
// remapping its pages instead of copying them. Its pages are asked for range
// by range as the image's data arrives (see will_write). Released with the
// storage.
class BlockStorage final : public ImageStorage {
 public:
  BlockStorage() = default;
  BlockStorage(const BlockStorage&) = delete;
  BlockStorage& operator=(const BlockStorage&) = delete;
  ~BlockStorage() override;

  ImageBlock make_room(size_t kept, size_t needed, size_t suggested) override;

  // The present block (none before the first make_room).
  const ImageBlock& block() const { return block_; }

 private:
  ImageBlock block_;
};

// For an image that has ended for good at `size` bytes of `block` and is
// handed on in place (a bytes object made at a guess, then cut to size): the
// image keeps only the small pages its bytes reach, not the huge page under
// its end, mapped whole as the image grew, up to 2 MiB past the end. No byte
// of the image changes; the bytes past it are indeterminate afterwards. Only
// a hint.
void settle_image_end(const ImageBlock& block, size_t size);

// Copies the `size` bytes at `image`, which are not read again, into
// `destination`, a fresh block of as many bytes (a bytes object's buffer):
// in pieces, the whole pages of each piece of `image` going back to the
// system once copied, so that image and copy together stay near one image's
// size instead of two. Afterwards `image` holds indeterminate bytes (its
// block stays allocated and is released as usual).
void move_image_bytes(uint8_t* image, size_t size, uint8_t* destination);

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
  // in pieces and writes all of them. Throws as reserve does.
  void reserve_room(size_t bytes);

  // `bytes` writable bytes right after the image's end, their contents
  // indeterminate, which may be written only in part (a codec's output); the
  // image's size is unchanged until commit. The pointer stays valid until the
  // next call that may grow the buffer.
  uint8_t* room(size_t bytes) {
    if (block_.capacity - size_ < bytes) grow(bytes);
    storage_->will_write(block_, size_, size_ + bytes, false);
    return block_.data + size_;
  }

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
};

}  // namespace korvo
