/*
 * Builds the per-row-group context and the checks applied to a directory entry before its bytes
 * are used: the slice lies inside the directory, then the entry's encoding, PLAIN sizes and place
 * in the region, then its claim, and finally a ref pointing into the file buffer. The context and
 * refs only point into the caller's file and footer and own nothing.
 */
#include "reader/section_lookup.h"

#include "reader/reader_status.h"

namespace korvo {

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
  // Widened to 64 bits so the sum cannot wrap: first 4294967295 with count 2 gives 4294967297,
  // which is refused, where 32 bits would give 1.
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > context.sections->size()) {
    return KORVO_READER_ERROR(
        Malformed, "column '%s' references %ssections [%u, %llu) but only %zu exist", name.c_str(),
        prefix, first, static_cast<ull>(end), context.sections->size());
  }
  return Status();
}

Status section_checksum_mismatch(const std::string& name, uint16_t kind, uint64_t recorded,
                                 uint64_t computed) {
  return KORVO_READER_ERROR(
      ChecksumMismatch,
      "column '%s': section kind %u fails its checksum (recorded %llu, computed %llu)",
      name.c_str(), kind, static_cast<ull>(recorded), static_cast<ull>(computed));
}

Status validate_section_frame(const RowGroupContext& context, const std::string& name,
                              const SectionEntry& e) {
  if (e.encoding > kLargestSectionEncoding) {
    return KORVO_READER_ERROR(
        UnsupportedEncoding,
        "column '%s': section kind %u uses encoding %u, which this build does not implement",
        name.c_str(), e.kind, e.encoding);
  }
  // For PLAIN the two sizes must match, so a later copy of plain_bytes reads no further than the
  // stored bytes checked below.
  if (e.encoding == to_underlying(SectionEncoding::PLAIN) && e.stored_bytes != e.plain_bytes) {
    return KORVO_READER_ERROR(
        Malformed,
        "column '%s': section kind %u is PLAIN but declares %llu stored bytes and %llu plain bytes",
        name.c_str(), e.kind, static_cast<ull>(e.stored_bytes), static_cast<ull>(e.plain_bytes));
  }
  // The test avoids computing offset + stored_bytes, which could wrap; the middle test keeps
  // region_end - stored_bytes from underflowing. Example: region [1000, 2000), offset 1900, 200
  // bytes: 1900 > 1800, refused.
  if (e.offset < context.region_begin || e.stored_bytes > context.region_end ||
      e.offset > context.region_end - e.stored_bytes) {
    return KORVO_READER_ERROR(Malformed,
                              "column '%s': section kind %u spans [%llu, %llu) "
                              "which is outside this row group's region [%llu, %llu)",
                              name.c_str(), e.kind, static_cast<ull>(e.offset),
                              static_cast<ull>(e.offset + e.stored_bytes),
                              static_cast<ull>(context.region_begin),
                              static_cast<ull>(context.region_end));
  }
  return Status();
}

Status claim_section(const RowGroupContext& context, const std::string& name,
                     const SectionEntry& entry) {
  // Without claims, every entry is accepted with no overlap check.
  if (context.claims == nullptr) return Status();
  return context.claims->claim(name, entry);
}

SectionRef section_ref_for(const RowGroupContext& context, const SectionEntry& entry) {
  SectionRef ref;
  ref.found = true;
  // Points into the file; valid only for an entry that validate_section_frame accepted.
  ref.bytes = context.file + entry.offset;
  ref.stored_bytes = entry.stored_bytes;
  ref.plain_bytes = entry.plain_bytes;
  ref.encoding = entry.encoding;
  ref.kind = entry.kind;
  return ref;
}

}  // namespace korvo
