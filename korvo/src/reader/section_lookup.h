// The pieces of a row group's section directory that the SectionReader
// works with: the row group's context, the ref to a found section, and the
// checks of a slice's range and of an entry's frame. Sections are read in
// place, never copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/format.h"
#include "korvo/status.h"
#include "reader/row_group_footer.h"
#include "reader/section_claims.h"

namespace korvo {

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

// One section that a lookup found.
struct SectionRef {
  bool found = false;
  const uint8_t* bytes = nullptr;  // the stored bytes, inside the caller's buffer
  uint64_t stored_bytes = 0;
  uint64_t plain_bytes = 0;
  uint16_t encoding = 0;
  uint16_t kind = 0;  // the section's kind, for the encoding rules of the decoders
};

RowGroupContext make_row_group_context(const uint8_t* file, const RowGroupDirEntry& entry,
                                       const RowGroupFooter& footer);

// The slice [first, first + count) lies inside the section directory.
// `prefix` is "" for a required slice and "index " for an index slice.
Status check_slice_range(const RowGroupContext& context, const std::string& name, uint32_t first,
                         uint32_t count, const char* prefix);

// Encoding, PLAIN sizes and place inside the data region, in that order: all
// of a section's validation but its checksum.
Status validate_section_frame(const RowGroupContext& context, const std::string& name,
                              const SectionEntry& entry);

// The failure of a section whose stored bytes hash to `computed`.
Status section_checksum_mismatch(const std::string& name, uint16_t kind, uint64_t recorded,
                                 uint64_t computed);

// Claims the bytes of an accepted entry for the read, when it keeps claims.
Status claim_section(const RowGroupContext& context, const std::string& name,
                     const SectionEntry& entry);

// The ref for an accepted directory entry.
SectionRef section_ref_for(const RowGroupContext& context, const SectionEntry& entry);

}  // namespace korvo
