#include "reader/section_reader.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "core/encoding/bitpack.h"
#include "core/encoding/checksum.h"
#include "core/encoding/codecs.h"
#include "core/encoding/delta.h"
#include "core/format/format_rules.h"
#include "core/vector/column_block.h"
#include "korvo/brisel.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

constexpr uint16_t kPlain = to_underlying(SectionEncoding::PLAIN);
constexpr uint16_t kBitpack = to_underlying(SectionEncoding::BITPACK);
constexpr uint16_t kDelta = to_underlying(SectionEncoding::DELTA_BITPACK);
constexpr uint16_t kZstd = to_underlying(SectionEncoding::ZSTD);
constexpr uint16_t kLz4 = to_underlying(SectionEncoding::LZ4);

}  // namespace

// ---------------------------------------------------------------------------
// The bytes a read has claimed.

Status SectionClaims::claim(const std::string& name, const SectionEntry& entry) {
  if (entry.stored_bytes == 0) return Status();
  const uint64_t begin = entry.offset;
  const uint64_t end = entry.offset + entry.stored_bytes;
  // The claims are disjoint, so only the neighbours of `begin` can overlap:
  // the first claim starting at or after it, and the one before that.
  auto next = claims_.lower_bound(begin);
  if (next != claims_.end() && next->first < end)
    return overlap(name, entry, next->first, next->second);
  if (next != claims_.begin()) {
    auto previous = std::prev(next);
    if (previous->second.end > begin)
      return overlap(name, entry, previous->first, previous->second);
  }
  claims_.emplace_hint(next, begin, Claim{end, entry.kind, &name});
  return Status();
}

Status SectionClaims::overlap(const std::string& name, const SectionEntry& entry, uint64_t begin,
                              const Claim& other) const {
  return reader_error(Malformed,
                      "column '%s': section kind %u spans [%llu, %llu), "
                      "bytes that section kind %u of column '%s' already uses at [%llu, %llu) — "
                      "a stored byte belongs to one section",
                      name.c_str(), entry.kind, static_cast<ull>(entry.offset),
                      static_cast<ull>(entry.offset + entry.stored_bytes), other.kind,
                      other.name->c_str(), static_cast<ull>(begin), static_cast<ull>(other.end));
}

// ---------------------------------------------------------------------------
// The row group's directory: slices and the frame of an entry.

RowGroupContext make_row_group_context(const uint8_t* file, const RowGroupDirEntry& entry,
                                       const RowGroupFooter& footer) {
  RowGroupContext context;
  context.file = file;
  context.region_begin = entry.byte_offset;
  context.region_end = entry.byte_offset + entry.byte_bytes;  // bounded by the file footer's offset
  context.sections = &footer.sections;
  return context;
}

Status check_slice_range(const RowGroupContext& context, const std::string& name, uint32_t first,
                         uint32_t count, const char* prefix) {
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > context.sections->size()) {
    return reader_error(
        Malformed, "column '%s' references %ssections [%u, %llu) but only %zu exist", name.c_str(),
        prefix, first, static_cast<ull>(end), context.sections->size());
  }
  return Status();
}

// Kinds 1 to 5 are the required kinds this build knows.
Status check_required_slice(const RowGroupContext& context, const ColumnNode& column) {
  const ColumnDescriptor& d = column.descriptor;
  KORVO_RETURN_IF_ERROR(
      check_slice_range(context, column.name, d.first_section, d.section_count, ""));
  const uint64_t end = static_cast<uint64_t>(d.first_section) + d.section_count;
  for (uint64_t i = d.first_section; i < end; ++i) {
    const uint16_t kind = (*context.sections)[i].kind;
    if (is_reserved_required_kind(kind)) {
      return reader_error(
          UnsupportedSection,
          "column '%s' carries required section kind %u, which this build does not implement; "
          "the column cannot be reconstructed without it",
          column.name.c_str(), kind);
    }
  }
  return Status();
}

namespace {

// Encoding, PLAIN sizes and place inside the data region, in that order: all
// of a section's validation but its claim and its checksum.
Status validate_section_frame(const RowGroupContext& context, const std::string& name,
                              const SectionEntry& e) {
  if (e.encoding > kLargestSectionEncoding) {
    return reader_error(
        UnsupportedEncoding,
        "column '%s': section kind %u uses encoding %u, which this build does not implement",
        name.c_str(), e.kind, e.encoding);
  }
  if (e.encoding == kPlain && e.stored_bytes != e.plain_bytes) {
    return reader_error(
        Malformed,
        "column '%s': section kind %u is PLAIN but declares %llu stored bytes and %llu plain bytes",
        name.c_str(), e.kind, static_cast<ull>(e.stored_bytes), static_cast<ull>(e.plain_bytes));
  }
  if (e.offset < context.region_begin || e.stored_bytes > context.region_end ||
      e.offset > context.region_end - e.stored_bytes) {
    return reader_error(Malformed,
                        "column '%s': section kind %u spans [%llu, %llu) "
                        "which is outside this row group's region [%llu, %llu)",
                        name.c_str(), e.kind, static_cast<ull>(e.offset),
                        static_cast<ull>(e.offset + e.stored_bytes),
                        static_cast<ull>(context.region_begin),
                        static_cast<ull>(context.region_end));
  }
  return Status();
}

// Claims the bytes of an accepted entry for the read, when it keeps claims.
Status claim_section(const RowGroupContext& context, const std::string& name,
                     const SectionEntry& entry) {
  if (context.claims == nullptr) return Status();
  return context.claims->claim(name, entry);
}

SectionRef section_ref_for(const RowGroupContext& context, const SectionEntry& entry) {
  SectionRef ref;
  ref.bytes = context.file + entry.offset;
  ref.stored_bytes = entry.stored_bytes;
  ref.plain_bytes = entry.plain_bytes;
  ref.encoding = entry.encoding;
  ref.kind = entry.kind;
  return ref;
}

// The failure of a section whose stored bytes hash to `computed`.
Status checksum_mismatch(const std::string& name, uint16_t kind, uint64_t recorded,
                         uint64_t computed) {
  return reader_error(
      ChecksumMismatch,
      "column '%s': section kind %u fails its checksum (recorded %llu, computed %llu)",
      name.c_str(), kind, static_cast<ull>(recorded), static_cast<ull>(computed));
}

// ---------------------------------------------------------------------------
// Stored bytes into plain bytes: plain copies, bit-packed codes, delta-coded
// values, zstd frames and LZ4 blocks.

// The most plain bytes that `stored` bytes can decode to under an encoding, as
// the writer produces it:
// - a bit-packed selection is STORED only with two or more distinct values, so
//   its codes take at least one bit each: 4 plain bytes per bit;
// - delta-coded data holds sorted distinct values, so every delta takes at
//   least one bit: at most 8 bytes of item per bit;
// - a zstd block holds at most 128 KiB and takes at least 4 bytes, so a frame
//   expands at most 32768-fold (twice that is allowed for headroom);
// - an LZ4 sequence grows by at most 255 bytes per stored byte.
// A declared size beyond that is refused before a buffer is sized from it.
uint64_t largest_plain_size(uint16_t encoding, uint64_t stored) {
  uint64_t factor = 1;
  uint64_t slack = 0;
  switch (encoding) {
    case kBitpack:
      factor = 32;
      break;
    case kDelta:
      factor = 64;
      break;
    case kZstd:
      factor = 65536;
      break;
    case kLz4:
      factor = 256;
      slack = 256;
      break;
    default:
      return stored;
  }
  if (stored > (std::numeric_limits<uint64_t>::max() - slack) / factor) {
    return std::numeric_limits<uint64_t>::max();
  }
  return stored * factor + slack;
}

// Frame headers that record their sizes are judged against the directory
// before anything is allocated for the section. When they record none (or
// cannot be read), only a decode can tell: it runs into a buffer that grows
// no further than the frames really decode to, so that a caller sizes its
// destination from the declaration only once the bytes have proven it.
Status prove_zstd_plain_size(const SectionRef& ref) {
  bool recorded = false;
  KORVO_RETURN_IF_ERROR(
      zstd_check_recorded_size(ref.bytes, ref.stored_bytes, ref.plain_bytes, &recorded));
  if (recorded) return Status();
  std::vector<uint8_t> trial;
  return zstd_decode_bounded(ref.bytes, ref.stored_bytes, ref.plain_bytes, trial);
}

// A zstd section's plain size, proved by its frames; nothing to prove for
// the other encodings, whose bounds are their expansion limits.
Status prove_plain_size(const SectionRef& ref) {
  if (ref.encoding == kZstd && ref.plain_bytes != 0) return prove_zstd_plain_size(ref);
  return Status();
}

Status encoding_refused_for_kind(const SectionRef& ref, const std::string& name) {
  return reader_error(UnsupportedEncoding,
                      "column '%s': section kind %u uses encoding %u, "
                      "which this build does not accept for that kind",
                      name.c_str(), ref.kind, ref.encoding);
}

// The refusals of check_section_decodable judged on the directory entry
// alone, with no decode run: the encoding for the kind and the codec's
// largest expansion. An encoding this build does not implement was refused
// when the section was looked up (validate_section_frame); were one to come
// here, no kind takes it.
Status check_section_bounds(const SectionRef& ref, const std::string& name, size_t item_width) {
  if (!encoding_fits_kind(ref.kind, ref.encoding, item_width))
    return encoding_refused_for_kind(ref, name);
  const uint64_t largest = largest_plain_size(ref.encoding, ref.stored_bytes);
  if (ref.plain_bytes > largest) {
    return reader_error(Malformed,
                        "column '%s': section kind %u declares %llu plain bytes, "
                        "but %llu stored bytes of encoding %u decode to at most %llu",
                        name.c_str(), ref.kind, static_cast<ull>(ref.plain_bytes),
                        static_cast<ull>(ref.stored_bytes), ref.encoding,
                        static_cast<ull>(largest));
  }
  return Status();
}

Status dispatch_decode(const SectionRef& ref, const std::string& name, uint32_t count,
                       size_t item_width, void* destination) {
  switch (ref.encoding) {
    case kPlain:
      if (ref.plain_bytes != 0) std::memcpy(destination, ref.bytes, ref.plain_bytes);
      return Status();
    case kBitpack:
      return bitpack_decode_codes(ref.bytes, ref.stored_bytes, count,
                                  static_cast<uint32_t*>(destination));
    case kDelta:
      return delta_bitpack_decode(ref.bytes, ref.stored_bytes, count, item_width, destination);
    case kZstd:
      return zstd_decode(ref.bytes, ref.stored_bytes, ref.plain_bytes, destination);
    case kLz4:
      return lz4_decode(ref.bytes, ref.stored_bytes, ref.plain_bytes, destination);
    default:  // check_section_bounds, run before every decode, admits none
      return encoding_refused_for_kind(ref, name);
  }
}

// Decodes into `destination`, which holds at least ref.plain_bytes bytes.
// `count` is the number of values the column declares for the section.
Status decode_section_into(const SectionRef& ref, const std::string& name, uint32_t count,
                           size_t item_width, void* destination) {
  // The caller sized the destination after check_section_decodable, so only
  // the entry's own bounds are judged again here; the decoders never write
  // past ref.plain_bytes.
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, item_width));
  return dispatch_decode(ref, name, count, item_width, destination);
}

// The plain bytes of a section of a kind stored only PLAIN (the index kinds),
// where they lie in the caller's buffer: nothing is copied. Any other encoding
// is refused as check_section_bounds refuses it.
Status plain_section_in_place(const SectionRef& ref, const std::string& name,
                              const uint8_t** bytes) {
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, 0));
  if (ref.encoding != kPlain) return encoding_refused_for_kind(ref, name);
  *bytes = ref.bytes;
  return Status();
}

// Rounds up to a multiple of 8, at least 8; false when no such u64 exists.
bool rounded_buffer_size(uint64_t size, uint64_t* rounded) {
  if (size > std::numeric_limits<uint64_t>::max() - 7) return false;
  *rounded = size == 0 ? 8 : (size + 7) & ~uint64_t{7};
  return true;
}

}  // namespace

Status check_section_decodable(const SectionRef& ref, const std::string& name, size_t item_width) {
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, item_width));
  return prove_plain_size(ref);
}

Status decode_section_to_bytes(const SectionRef& ref, const std::string& name,
                               std::vector<uint8_t>* out) {
  // Judged before the vector is sized, so a declared size is never allocated
  // unless the stored bytes can fill it.
  KORVO_RETURN_IF_ERROR(check_section_bounds(ref, name, 0));
  if (ref.encoding == kPlain) {
    // A plain section is its own decoding: copied once, without zeroing first.
    out->assign(ref.bytes, ref.bytes + ref.plain_bytes);
    return Status();
  }
  if (ref.plain_bytes == 0) {
    out->clear();
    return Status();
  }
  if (ref.encoding == kZstd) {
    // The vector grows only as far as the frames prove the declared size.
    return zstd_decode_bounded(ref.bytes, ref.stored_bytes, ref.plain_bytes, *out);
  }
  out->assign(ref.plain_bytes, 0);
  return dispatch_decode(ref, name, 0, 0, out->data());
}

// ---------------------------------------------------------------------------
// The buffers sections are decoded into.

Status allocate_column_buffer(uint64_t size, uint64_t filled, void** holder) {
  uint64_t rounded = size;
  void* block = nullptr;
  if (rounded_buffer_size(size, &rounded)) block = allocate_column_block(rounded);
  if (block == nullptr) {
    return reader_error(OutOfMemory, "failed to allocate %zu bytes", static_cast<size_t>(rounded));
  }
  if (filled > rounded) filled = rounded;
  std::memset(static_cast<uint8_t*>(block) + filled, 0, static_cast<size_t>(rounded - filled));
  brisel_free(*holder);
  *holder = block;
  return Status();
}

// ---------------------------------------------------------------------------
// The reader: lookups, and every failure in its order.

namespace {

bool checksum_pending(const Section& section) {
  return section.state() == SectionState::kFound || section.state() == SectionState::kMeasured;
}

}  // namespace

SectionReader::SectionReader(const RowGroupContext& context, const ColumnNode& column)
    : context_(context), column_(column) {}

Section& SectionReader::record(SectionKind kind) {
  size_t at = 0;
  while (at < looked_up_ && sections_[at].kind_ != kind) ++at;
  // One record per kind, so there is always room; the bound only keeps a
  // value that names no kind inside the table.
  if (at == looked_up_ && looked_up_ < sections_.size()) ++looked_up_;
  if (at == sections_.size()) at = sections_.size() - 1;
  Section& section = sections_[at];
  section = Section();
  section.kind_ = kind;
  return section;
}

Status SectionReader::find(SectionKind kind, Section** found) {
  Section& section = record(kind);
  *found = &section;
  const std::string& name = column_.name;
  const ColumnDescriptor& d = column_.descriptor;
  KORVO_RETURN_IF_ERROR(first_failure(
      check_slice_range(context_, name, d.first_section, d.section_count, ""), nullptr));
  const uint64_t end = static_cast<uint64_t>(d.first_section) + d.section_count;
  for (uint64_t i = d.first_section; i < end; ++i) {
    const SectionEntry& entry = (*context_.sections)[i];
    if (entry.kind != to_underlying(kind)) continue;
    if (section.found()) {
      return first_failure(reader_error(Malformed, "column '%s' has two sections of kind %u",
                                        name.c_str(), entry.kind),
                           &section);
    }
    KORVO_RETURN_IF_ERROR(first_failure(validate_section_frame(context_, name, entry), nullptr));
    KORVO_RETURN_IF_ERROR(first_failure(claim_section(context_, name, entry), nullptr));
    section.ref_ = section_ref_for(context_, entry);
    section.recorded_checksum_ = entry.checksum;
    section.state_ = SectionState::kFound;
  }
  return Status();
}

Status SectionReader::find_index(SectionKind kind, Section** found) {
  Section& section = record(kind);
  *found = &section;
  const std::string& name = column_.name;
  const ColumnDescriptor& d = column_.descriptor;
  KORVO_RETURN_IF_ERROR(
      check_slice_range(context_, name, d.first_index_section, d.index_section_count, "index "));
  const uint64_t end = static_cast<uint64_t>(d.first_index_section) + d.index_section_count;
  for (uint64_t i = d.first_index_section; i < end; ++i) {
    const SectionEntry& entry = (*context_.sections)[i];
    if (!is_index_section_kind(entry.kind)) {
      return reader_error(Malformed,
                          "column '%s': required section kind %u appears in the index slice, "
                          "where an unknown kind would be skipped",
                          name.c_str(), entry.kind);
    }
    if (entry.kind != to_underlying(kind)) continue;
    if (section.found()) {
      return reader_error(Malformed, "column '%s' has two index sections of kind %u", name.c_str(),
                          entry.kind);
    }
    KORVO_RETURN_IF_ERROR(validate_section_frame(context_, name, entry));
    const uint64_t computed = checksum_xxh3_64(context_.file + entry.offset, entry.stored_bytes);
    if (computed != entry.checksum)
      return checksum_mismatch(name, entry.kind, entry.checksum, computed);
    KORVO_RETURN_IF_ERROR(claim_section(context_, name, entry));
    section.ref_ = section_ref_for(context_, entry);
    section.recorded_checksum_ = entry.checksum;
    section.state_ = SectionState::kVerified;
  }
  return Status();
}

Status SectionReader::measure(Section& section, const DecodeShape& shape,
                              const Status& size_verdict, const Status& before_sizing) {
  if (!size_verdict.ok()) return first_failure(size_verdict, &section);
  const Status bounded = check_section_bounds(section.ref_, name(), shape.item_width);
  if (!bounded.ok()) return first_failure(bounded, &section);
  if (!before_sizing.ok()) return first_failure(before_sizing, &section);
  const Status proved = prove_plain_size(section.ref_);
  if (!proved.ok()) return first_failure(proved, &section);
  section.shape_ = shape;
  section.state_ = SectionState::kMeasured;
  return Status();
}

Status SectionReader::verify_checksum(Section& section) {
  if (!checksum_pending(section)) return Status();
  section.state_ = SectionState::kVerified;
  const SectionRef& ref = section.ref_;
  const uint64_t computed = checksum_xxh3_64(ref.bytes, ref.stored_bytes);
  if (computed != section.recorded_checksum_)
    return checksum_mismatch(name(), ref.kind, section.recorded_checksum_, computed);
  return Status();
}

// Only on the way to a failure: the section's decoding is run into a buffer
// of its own to learn whether it fails.
Status SectionReader::read_whole_aside(Section& section) {
  KORVO_RETURN_IF_ERROR(verify_checksum(section));
  std::vector<uint8_t> scratch;
  const DecodeShape& shape = section.shape_;
  if (shape.count == 0 && shape.item_width == 0)
    return decode_section_to_bytes(section.ref_, name(), &scratch);
  scratch.resize(section.ref_.plain_bytes);
  return decode_section_into(section.ref_, name(), shape.count, shape.item_width, scratch.data());
}

Status SectionReader::first_failure(Status failure, Section* about) {
  if (failure.ok()) return failure;
  for (size_t i = 0; i < looked_up_; ++i) {
    Section& earlier = sections_[i];
    if (&earlier == about) {
      KORVO_RETURN_IF_ERROR(verify_checksum(earlier));
      break;
    }
    // A section that owes nothing (absent, decoded, or an index section,
    // verified at lookup) has no checksum pending.
    if (earlier.state_ == SectionState::kMeasured) {
      KORVO_RETURN_IF_ERROR(read_whole_aside(earlier));
    } else {
      KORVO_RETURN_IF_ERROR(verify_checksum(earlier));
    }
  }
  return failure;
}

Status SectionReader::refuse(Status failure) { return first_failure(std::move(failure), nullptr); }

// One pass: each piece is hashed (and inspected) while it is still in the
// cache from its copy.
Status SectionReader::copy_plain_checked(Section& section, void* destination,
                                         const PieceInspector* inspector, bool* inspected) {
  const SectionRef& ref = section.ref_;
  KORVO_RETURN_IF_ERROR(check_section_decodable(ref, name(), section.shape_.item_width));
  section.state_ = SectionState::kVerified;
  const size_t length = static_cast<size_t>(ref.plain_bytes);
  const uint64_t computed = inspector != nullptr
                                ? copy_checksum_and_inspect(destination, ref.bytes, length,
                                                            inspector->inspect, inspector->context)
                                : copy_and_checksum_xxh3_64(destination, ref.bytes, length);
  if (computed != section.recorded_checksum_)
    return checksum_mismatch(name(), ref.kind, section.recorded_checksum_, computed);
  if (inspected != nullptr) *inspected = inspector != nullptr;
  return Status();
}

Status SectionReader::decode_into(Section& section, void* destination,
                                  const PieceInspector* inspector, bool* inspected) {
  const SectionRef& ref = section.ref_;
  if (inspected != nullptr) *inspected = false;
  Status status;
  if (checksum_pending(section) && ref.encoding == kPlain) {
    status = copy_plain_checked(section, destination, inspector, inspected);
  } else {
    // Decoded first, then hashed: the decoder has just brought the stored
    // bytes into the cache, so the hash does not fetch them from memory a
    // second time. The decoders are bounded on any bytes, and a failure of
    // the decode is reported only once the checksum holds, as if the
    // checksum had been taken first.
    const Status decoded = decode_section_into(ref, name(), section.shape_.count,
                                               section.shape_.item_width, destination);
    status = verify_checksum(section);
    if (status.ok()) status = decoded;
  }
  if (!status.ok()) return first_failure(status, &section);
  section.state_ = SectionState::kDecoded;
  return status;
}

Status SectionReader::decode_into_buffer(Section& section, uint64_t size, void** holder) {
  const Status allocated = allocate_column_buffer(size, section.plain_bytes(), holder);
  if (!allocated.ok()) return first_failure(allocated, &section);
  return decode_into(section, *holder);
}

Status SectionReader::decode_to_bytes(Section& section, std::vector<uint8_t>* out) {
  Status status = verify_checksum(section);
  if (status.ok()) status = decode_section_to_bytes(section.ref_, name(), out);
  if (!status.ok()) return first_failure(status, &section);
  section.state_ = SectionState::kDecoded;
  return status;
}

Status SectionReader::read_in_place(Section& section, const uint8_t** bytes) {
  Status status = verify_checksum(section);
  if (status.ok()) status = plain_section_in_place(section.ref_, name(), bytes);
  if (!status.ok()) return first_failure(status, &section);
  section.state_ = SectionState::kDecoded;
  return status;
}

}  // namespace korvo
