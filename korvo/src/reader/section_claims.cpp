/*
 * Records which byte ranges of the data region this read has already decoded, and refuses a
 * section whose stored range overlaps one it holds. The ranges are kept in an ordered map keyed by
 * their first byte. claim checks only the two neighbours of the new start and then inserts the
 * range, while overlap builds the Malformed error that names both columns.
 */
#include "reader/section_claims.h"

#include <iterator>

#include "reader/reader_status.h"

namespace korvo {

Status SectionClaims::claim(const std::string& name, const SectionEntry& entry) {
  // A zero-length section returns before any lookup, so it never conflicts, even when it starts at
  // the same offset as another section.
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
    // Example: with [100, 200) held, a new [150, 250) finds no claim at or after 150, but the
    // previous claim ends at 200, which is past 150, so the new section is refused.
    if (previous->second.end > begin)
      return overlap(name, entry, previous->first, previous->second);
  }
  // `next` is the first key above `begin`, so the new range goes just before it and the hint is
  // exact.
  claims_.emplace_hint(next, begin, Claim{end, entry.kind, &name});
  return Status();
}

Status SectionClaims::overlap(const std::string& name, const SectionEntry& entry, uint64_t begin,
                              const Claim& other) const {
  return KORVO_READER_ERROR(
      Malformed,
      "column '%s': section kind %u spans [%llu, %llu), "
      "bytes that section kind %u of column '%s' already uses at [%llu, %llu) — "
      "a stored byte belongs to one section",
      name.c_str(), entry.kind, static_cast<ull>(entry.offset),
      static_cast<ull>(entry.offset + entry.stored_bytes), other.kind, other.name->c_str(),
      static_cast<ull>(begin), static_cast<ull>(other.end));
}

}  // namespace korvo
