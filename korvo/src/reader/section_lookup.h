// Finding a column's sections in its row group and proving them sound: a
// known encoding, consistent sizes, inside the row group's data region, an
// intact checksum. Sections are read in place, never copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/format.h"
#include "korvo/status.h"
#include "reader/row_group_footer.h"

namespace korvo {

// What every lookup in one row group needs; owns nothing.
struct RowGroupContext {
  const uint8_t* file = nullptr;
  uint64_t region_begin = 0;  // the row group's data region [begin, end)
  uint64_t region_end = 0;
  const std::vector<SectionEntry>* sections = nullptr;
};

// One section that a lookup found.
struct SectionRef {
  bool found = false;
  const uint8_t* bytes = nullptr;  // the stored bytes, inside the caller's buffer
  uint64_t stored_bytes = 0;
  uint64_t plain_bytes = 0;
  uint16_t encoding = 0;
  uint16_t kind = 0;  // the section's kind, for the encoding rules of the decoders
  // Set when the lookup left the checksum to the decoder, which hashes a
  // plain section while it copies it (see find_section).
  bool checksum_pending = false;
  uint64_t checksum = 0;  // the recorded checksum
};

// How find_section treats the checksum of the section it returns.
enum class ChecksumTiming {
  AT_LOOKUP,         // verified before find_section returns
  WITH_THE_DECODE,   // left to decode_section_into / decode_section_to_bytes
};

RowGroupContext make_row_group_context(const uint8_t* file, const RowGroupDirEntry& entry,
                                       const RowGroupFooter& footer);

// The slice [first, first + count) lies inside the section directory.
// `prefix` is "" for a required slice and "index " for an index slice.
Status check_slice_range(const RowGroupContext& context, const std::string& name, uint32_t first,
                         uint32_t count, const char* prefix);

// Encoding, PLAIN sizes, place inside the data region and checksum, in that order.
Status validate_section(const RowGroupContext& context, const std::string& name, const SectionEntry& entry);

// The one section of `kind` in the column's required slice; success with
// ref->found false when there is none. With WITH_THE_DECODE the returned
// section's checksum is verified later, and every failure the caller finds
// before the decode must pass through first_failure, so that a section that
// fails its checksum still reports that first.
Status find_section(const RowGroupContext& context, const ParsedColumnDescriptor& column,
                    const std::string& name, uint16_t kind, SectionRef* ref,
                    ChecksumTiming timing = ChecksumTiming::AT_LOOKUP);

// The checksum failure of a section whose checksum is still pending, or Ok.
Status verify_pending_checksum(const SectionRef& ref, const std::string& name);
// The comparison of a computed checksum with the one recorded for the section.
Status compare_checksum(const SectionRef& ref, const std::string& name, uint64_t computed);
// `failure` unless the section's pending checksum fails, which is reported
// instead (the lookup would have found it first).
Status first_failure(const SectionRef& ref, const std::string& name, Status failure);

// The ref for an accepted directory entry.
SectionRef section_ref_for(const RowGroupContext& context, const SectionEntry& entry);

}  // namespace korvo
