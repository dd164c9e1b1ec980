// The one road from a column's description to the bytes of its sections: a
// SectionReader finds a section of a kind in the column's slice of the row
// group's directory, proves it sound (encoding, sizes, place inside the data
// region, bytes no other section of the read uses, checksum), measures it
// against what the column's shape requires and decodes it. It alone decides
// which failure a column's read reports.
//
// The order it keeps is that of reading each section whole, one after the
// other, in the order they are found: a section's checksum comes before
// anything else found about it, and a section that has been measured comes
// whole (checksum, then decoding) before anything found after it that is not
// about its own destination. A section of the required slice has its
// checksum taken while it is copied, or right after it is decoded while its
// stored bytes are still in the cache, not at lookup; a failure met in
// between is held back until the checksum has been verified apart, so that
// it is reported in that order.
// What each section still owes is its state (SectionState); the reader keeps
// the sections it has looked up in the order found, and nothing else.
//
// Sections are read in place, never copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/encoding/checksum.h"
#include "korvo/format.h"
#include "korvo/status.h"
#include "reader/row_group_footer.h"

namespace korvo {

// The stored bytes that one read has decoded so far. Directory entries are
// free to describe any bytes of the data region, so two entries (of two
// columns, or of a column and its child) could describe the same run: every
// column reading it would then turn one stored run into output of its own,
// and a small file could stand for output many times its size. A read claims
// the bytes of each section it is about to decode and refuses one whose
// bytes another section of the read has claimed; entries that the read
// passes over claim nothing, wherever they point.
class SectionClaims {
 public:
  // Claims [entry.offset, entry.offset + entry.stored_bytes) for section kind
  // entry.kind of column `name`, which outlives the claims. The entry lies
  // inside the data region (no sum wraps); an empty section claims nothing.
  // O(log n) in the sections claimed so far.
  Status claim(const std::string& name, const SectionEntry& entry);

 private:
  struct Claim {
    uint64_t end = 0;
    uint16_t kind = 0;
    const std::string* name = nullptr;
  };

  Status overlap(const std::string& name, const SectionEntry& entry, uint64_t begin,
                 const Claim& other) const;

  std::map<uint64_t, Claim> claims_;  // by first byte; the ranges never overlap
};

// What every lookup in one row group needs; owns nothing.
struct RowGroupContext {
  const uint8_t* file = nullptr;
  uint64_t region_begin = 0;  // the row group's data region [begin, end)
  uint64_t region_end = 0;
  const std::vector<SectionEntry>* sections = nullptr;
  // The bytes this read has decoded so far; null for a read whose sections
  // were claimed before (a column requested a second time) and in tests.
  SectionClaims* claims = nullptr;
};

RowGroupContext make_row_group_context(const uint8_t* file, const RowGroupDirEntry& entry,
                                       const RowGroupFooter& footer);

// The slice [first, first + count) lies inside the section directory.
// `prefix` is "" for a required slice and "index " for an index slice.
Status check_slice_range(const RowGroupContext& context, const std::string& name, uint32_t first,
                         uint32_t count, const char* prefix);

// The column's required slice lies inside the directory and holds no kind
// that this build does not implement (index kinds in it are passed over).
Status check_required_slice(const RowGroupContext& context, const ColumnNode& column);

// The count and item width the column's shape gives a section's decoding.
struct DecodeShape {
  uint32_t count = 0;  // values the column declares for the section (bit-packed and delta decoders)
  size_t item_width = 0;  // bytes per value; 0 for byte streams, bool and ARRAY offsets
};

// Looks at the bytes of a section as they are decoded; called with
// consecutive pieces whose sizes are multiples of kInspectedPiece (the last
// piece excepted), each while it is still in the processor's cache.
struct PieceInspector {
  PieceCallback inspect = nullptr;
  void* context = nullptr;
};

// What a looked-up section still owes before its bytes may be used.
enum class SectionState : uint8_t {
  kAbsent,    // the slice holds no section of the kind
  kFound,     // framed inside the region and claimed; its checksum is pending
  kMeasured,  // found, its size judged and proved decodable; its checksum is pending
  kVerified,  // its checksum holds; not decoded yet
  kDecoded,   // decoded (or read in place): it owes nothing
};

// One section found in a directory entry, as the decoders see it.
struct SectionRef {
  const uint8_t* bytes = nullptr;  // the stored bytes, inside the caller's buffer
  uint64_t stored_bytes = 0;
  uint64_t plain_bytes = 0;
  uint16_t encoding = 0;
  uint16_t kind = 0;  // the section's kind, for the encoding rules of the decoders
};

// A section that a SectionReader looked up; the reader owns it.
class Section {
 public:
  bool found() const { return state_ != SectionState::kAbsent; }
  uint64_t plain_bytes() const { return ref_.plain_bytes; }
  SectionState state() const { return state_; }

 private:
  friend class SectionReader;

  SectionKind kind_ = SectionKind::DATA;  // the kind looked up
  SectionState state_ = SectionState::kAbsent;
  SectionRef ref_;
  uint64_t recorded_checksum_ = 0;
  DecodeShape shape_;  // set when measured
};

class SectionReader {
 public:
  // `context` and `column` outlive the reader.
  SectionReader(const RowGroupContext& context, const ColumnNode& column);
  SectionReader(const SectionReader&) = delete;
  SectionReader& operator=(const SectionReader&) = delete;

  const std::string& name() const { return column_.name; }

  // The one section of `kind` in the column's required slice, with a known
  // encoding, consistent PLAIN sizes and inside the data region; success with
  // (*section)->found() false when there is none. The whole slice is walked:
  // entries of other kinds are passed over unvalidated, a second entry of the
  // kind is refused. A found section's bytes are claimed for the read (no
  // other section of it may use them). Its checksum is taken when it is
  // decoded. *section is the reader's record of the kind, set even on
  // failure; each kind is looked up once per reader.
  Status find(SectionKind kind, Section** section);

  // The same for the index slice, where every entry must be of an index kind
  // (an unknown kind there would be skipped by readers that do not know it);
  // the found section's checksum is verified at once.
  Status find_index(SectionKind kind, Section** section);

  // Judges a found section before anything is sized from it, in this order:
  // `size_verdict`, the caller's judgement of its plain size (the directory's,
  // known since find); that its stored bytes can expand that far under its
  // encoding; `before_sizing`, the caller's last word on whether that size
  // may be used; and, for a zstd section, that its frames really decode to
  // it. Each failure is reported in its place among the sections found.
  Status measure(Section& section, const DecodeShape& shape, const Status& size_verdict,
                 const Status& before_sizing = Status());

  // Decodes a measured section into `destination`, which holds at least its
  // plain size. A plain section is hashed while it is copied and, with an
  // `inspector`, handed to it piece by piece in the same pass; *inspected
  // (when given) then says true. Otherwise the caller looks at the decoded
  // bytes itself.
  Status decode_into(Section& section, void* destination, const PieceInspector* inspector = nullptr,
                     bool* inspected = nullptr);

  // Decodes a measured section into a column buffer of `size` bytes (at least
  // its plain size; see allocate_column_buffer) stored in *holder.
  Status decode_into_buffer(Section& section, uint64_t size, void** holder);

  // Decodes a byte-stream section into `out`, sized to exactly its plain size.
  Status decode_to_bytes(Section& section, std::vector<uint8_t>* out);

  // The plain bytes of a section of a kind stored only PLAIN, read where they
  // lie (plain_section_in_place): for an index section, which is then never
  // copied whole on its way to what the caller builds from it.
  Status read_in_place(Section& section, const uint8_t** bytes);

  // A failure of the caller's own, found after sections were found: whatever
  // the reader holds back that comes before it is reported instead.
  Status refuse(Status failure);

 private:
  // The record for `kind`, in the order looked up; one per kind.
  Section& record(SectionKind kind);
  // `failure`, found about `about` (or about none of the sections when null),
  // unless a section found before it fails first: each such section still
  // owing its checksum is read whole when measured and otherwise has its
  // checksum verified; `about` has its checksum verified.
  Status first_failure(Status failure, Section* about);
  Status verify_checksum(Section& section);
  Status read_whole_aside(Section& section);
  // The section's plain bytes copied to `destination` while they are hashed.
  Status copy_plain_checked(Section& section, void* destination, const PieceInspector* inspector,
                            bool* inspected);

  const RowGroupContext& context_;
  const ColumnNode& column_;
  // One record per kind looked up, in the order looked up. A column holds
  // sections of the SectionKind kinds only: five required and two index.
  std::array<Section, 7> sections_;
  size_t looked_up_ = 0;
};

// A brisel_malloc block of `size` bytes rounded up to a multiple of 8 (at
// least 8), stored in *holder (whose previous block is released), with the
// bytes from `filled` on zeroed: a successful decode writes the first
// `filled` bytes, so only the rest costs a pass, and the block reads as if it
// had been zeroed whole. Code 11, with *holder unchanged, when no block can
// be had.
Status allocate_column_buffer(uint64_t size, uint64_t filled, void** holder);

// The decoding of one section below the reader, which takes no checksum: the
// SectionReader verifies it and orders the failures.

// Refuses, before anything is allocated for it, a section that no writer of
// this format produces and whose decoding could not be bounded by its
// destination: an encoding that its kind never uses (code 9), or a plain size
// that its stored bytes cannot expand to under its encoding (code 7).
// `item_width` is the width the column's type gives its data items (0 for
// byte streams, bool and ARRAY offsets).
Status check_section_decodable(const SectionRef& ref, const std::string& name, size_t item_width);

// Decodes a byte-stream section (slots, arena, bloom filter, zone map) into
// `out`, sized to exactly ref.plain_bytes.
Status decode_section_to_bytes(const SectionRef& ref, const std::string& name,
                               std::vector<uint8_t>* out);

}  // namespace korvo
