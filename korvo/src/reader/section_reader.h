// The one road from a column's description to the bytes of its sections: a
// SectionReader finds a section of a kind in the column's slice of the row
// group's directory, proves it sound (encoding, sizes, place inside the data
// region, checksum), measures it against what the column's shape requires
// and decodes it. It alone decides which failure a column's read reports.
//
// The order it keeps is that of reading each section whole, one after the
// other, in the order they are found: a section's checksum comes before
// anything else found about it, and a section that has been measured comes
// whole (checksum, then decoding) before anything found after it that is not
// about its own destination. A section of the required slice has its
// checksum taken while it is copied or decoded, in the same pass over its
// bytes, not at lookup; a failure met in between is held back until the
// checksum has been verified apart, so that it is reported in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/status.h"
#include "reader/row_group_footer.h"
#include "reader/section_decoding.h"
#include "reader/section_lookup.h"

namespace korvo {

class SectionReader;

// The count and item width the column's shape gives a section's decoding.
struct DecodeShape {
  uint32_t count = 0;  // values the column declares for the section (bit-packed and delta decoders)
  size_t item_width = 0;  // bytes per value; 0 for byte streams, bool and ARRAY offsets
};

// One section a SectionReader found. It stays in place while the reader
// knows it (neither copied nor moved) and leaves the reader when it ends.
class Section {
 public:
  Section() = default;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  ~Section();

  bool found() const { return ref_.found; }
  uint64_t plain_bytes() const { return ref_.plain_bytes; }
  const SectionRef& ref() const { return ref_; }

 private:
  friend class SectionReader;

  SectionRef ref_;
  uint64_t recorded_checksum_ = 0;
  bool checksum_pending_ = false;
  bool measured_ = false;  // its size and decodability have been judged
  DecodeShape shape_;
  SectionReader* reader_ = nullptr;  // set while the reader holds it back
  Section* next_held_ = nullptr;     // the held section found after this one
};

class SectionReader {
 public:
  // `context` and `column` outlive the reader.
  SectionReader(const RowGroupContext& context, const ColumnNode& column);
  SectionReader(const SectionReader&) = delete;
  SectionReader& operator=(const SectionReader&) = delete;
  ~SectionReader();

  const std::string& name() const { return column_.name; }

  // The one section of `kind` in the column's required slice, with a known
  // encoding, consistent PLAIN sizes and inside the data region; success with
  // section->found() false when there is none. The whole slice is walked:
  // entries of other kinds are passed over unvalidated, a second entry of the
  // kind is refused. A found section's bytes are claimed for the read (no
  // other section of it may use them). Its checksum is taken when it is
  // decoded.
  Status find(uint16_t kind, Section* section);

  // The one index section of `kind` in the column's index slice, validated,
  // checksummed and claimed for the read; a required kind in the index slice
  // is refused. Index sections are stored PLAIN and read as they lie.
  Status find_index(uint16_t kind, Section* section);

  // Judges a found section before anything is sized from it: `size_rule`
  // (called with the directory's plain size, returning a Status) is the
  // caller's rule for its size; then its stored bytes must be able to decode
  // to that size under `shape`.
  template <typename SizeRule>
  Status measure(Section& section, const DecodeShape& shape, SizeRule size_rule) {
    return measure(section, shape, size_rule, [] { return Status(); });
  }
  // The same, with `before_sizing` (returning a Status) run once the size and
  // the expansion bound have passed and before a trial decode is sized from
  // the declaration: the caller's last word on whether that size may be used.
  template <typename SizeRule, typename BeforeSizing>
  Status measure(Section& section, const DecodeShape& shape, SizeRule size_rule,
                 BeforeSizing before_sizing) {
    const Status sized = size_rule(section.ref_.plain_bytes);
    if (!sized.ok()) return first_failure(sized, &section);
    const Status bounded = check_section_bounds(section.ref_, name(), shape.item_width);
    if (!bounded.ok()) return first_failure(bounded, &section);
    const Status allowed = before_sizing();
    if (!allowed.ok()) return first_failure(allowed, &section);
    return judge_decodable(section, shape);
  }

  // Decodes a measured section into the buffer that `allocate` (called with a
  // void** to set) provides once the section has proved decodable.
  template <typename Allocate>
  Status allocate_and_decode(Section& section, Allocate allocate) {
    void* destination = nullptr;
    const Status allocated = allocate(&destination);
    if (!allocated.ok()) return first_failure(allocated, &section);
    return decode_into(section, destination);
  }

  // Decodes a measured section into `destination`, which holds at least its
  // plain size. A plain section is hashed while it is copied and, with an
  // `inspector`, handed to it piece by piece in the same pass; *inspected
  // (when given) then says true. Otherwise the caller looks at the decoded
  // bytes itself.
  Status decode_into(Section& section, void* destination, const PieceInspector* inspector = nullptr,
                     bool* inspected = nullptr);

  // Decodes a byte-stream section into `out`, sized to exactly its plain size.
  Status decode_to_bytes(Section& section, std::vector<uint8_t>* out);

  // The plain bytes of a section of a kind stored only PLAIN, read where they
  // lie (plain_section_in_place): for an index section, which is then never
  // copied whole on its way to what the caller builds from it.
  Status read_in_place(Section& section, const uint8_t** bytes);

  // A failure of the caller's own, found after sections were found: whatever
  // the reader holds back that comes before it is reported instead.
  Status refuse(Status failure) { return first_failure(std::move(failure), nullptr); }

 private:
  friend class Section;

  Status judge_decodable(Section& section, const DecodeShape& shape);
  // `failure`, found about `about` (or about none of the held sections when
  // null), unless a held section fails first: each held section found before
  // `about` is read whole when measured and otherwise has its checksum
  // verified; `about` has its checksum verified.
  Status first_failure(Status failure, Section* about);
  Status verify_checksum(Section& section);
  Status read_whole_aside(Section& section);
  void hold(Section* section);
  void release(Section* section);

  const RowGroupContext& context_;
  const ColumnNode& column_;
  Section* first_held_ = nullptr;  // found and not yet decoded, in the order found
};

}  // namespace korvo
