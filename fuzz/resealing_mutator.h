// A custom libFuzzer mutator for the reader targets. Plain byte mutation
// almost never gets past the checksums, so after each mutation the section,
// row-group footer and file footer checksums are recomputed wherever the
// mutated bytes still locate them; the fuzzer then reaches the checks behind
// the checksums. Half of the mutations land in a footer (the file footer or
// a row-group footer), where the fields that steer the reader live.
//
// Include this header in exactly one translation unit of a target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "core/encoding/checksum.h"
#include "core/format/little_endian.h"
#include "korvo/format.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace korvo_fuzz {

// A byte range [begin, begin + size) of the buffer.
struct Span {
  size_t begin = 0;
  size_t size = 0;
};

// [offset, offset + bytes) lies inside [0, limit), tested without a sum.
inline bool fits(uint64_t offset, uint64_t bytes, uint64_t limit) {
  return bytes <= limit && offset <= limit - bytes;
}

// Where the file footer lies according to the tail; size 0 when the tail
// does not locate one.
inline Span file_footer_span(const uint8_t* data, size_t size) {
  if (size < korvo::kSmallestFileBytes) return {};
  const uint32_t footer_bytes = korvo::load_u32(data + size - korvo::kFileTailBytes);
  if (footer_bytes < korvo::kFileFooterHeaderBytes || footer_bytes > size - 40) return {};
  return {size - korvo::kFileTailBytes - footer_bytes, footer_bytes};
}

// Skips one column directory entry and its descendants; false when the
// entry runs past `end` or its nesting cannot be what a reader accepts.
inline bool skip_column(const uint8_t* data, size_t* at, size_t end, int depth) {
  if (depth > korvo::kMaxNestingDepth || !fits(*at, korvo::kColumnDescriptorBytes, end))
    return false;
  const uint8_t* d = data + *at;
  uint64_t bytes = korvo::kColumnDescriptorBytes + uint64_t{korvo::load_u32(d + 4)};
  if (d[13] != 0) bytes += korvo::kLogicalTypeBytes;
  if (!fits(*at, bytes, end)) return false;
  *at += static_cast<size_t>(bytes);
  const uint32_t children = korvo::load_u32(d + 24);
  if (children > 1) return false;
  return children == 0 || skip_column(data, at, end, depth + 1);
}

// Recomputes the checksum of every section entry of the row-group footer at
// `footer` whose bytes lie inside the buffer.
inline void seal_sections(uint8_t* data, size_t size, Span footer) {
  const size_t end = footer.begin + footer.size;
  if (footer.size < korvo::kRowGroupFooterHeaderBytes) return;
  const uint8_t* header = data + footer.begin;
  const uint32_t columns = korvo::load_u32(header + 8);
  const uint32_t sections = korvo::load_u32(header + 12);
  size_t at = footer.begin + korvo::kRowGroupFooterHeaderBytes;
  if (!fits(at, korvo::load_u32(header + 40), end)) return;
  at += korvo::load_u32(header + 40);
  for (uint32_t c = 0; c < columns; ++c) {
    if (!skip_column(data, &at, end, 0)) return;
  }
  for (uint32_t s = 0; s < sections && fits(at, korvo::kSectionEntryBytes, end);
       ++s, at += korvo::kSectionEntryBytes) {
    const uint64_t offset = korvo::load_u64(data + at + 4);
    const uint64_t stored = korvo::load_u64(data + at + 12);
    if (!fits(offset, stored, size)) continue;
    korvo::store_u64(data + at + 28,
                     korvo::checksum_xxh3_64(data + offset, static_cast<size_t>(stored)));
  }
}

// Reseals innermost first: sections, then each row-group footer in the
// directory, then the file footer in the tail.
inline void reseal(uint8_t* data, size_t size) {
  const Span footer = file_footer_span(data, size);
  if (footer.size == 0) return;
  const size_t end = footer.begin + footer.size;
  const uint32_t row_groups = korvo::load_u32(data + footer.begin + 16);
  size_t at = footer.begin + korvo::kFileFooterHeaderBytes;
  if (fits(at, korvo::load_u32(data + footer.begin + 48), end)) {
    at += korvo::load_u32(data + footer.begin + 48);
    for (uint32_t r = 0; r < row_groups && fits(at, korvo::kRowGroupDirEntryBytes, end);
         ++r, at += korvo::kRowGroupDirEntryBytes) {
      const uint64_t offset = korvo::load_u64(data + at + 32);
      const uint32_t bytes = korvo::load_u32(data + at + 48);
      if (!fits(offset, bytes, footer.begin)) continue;
      const Span group{static_cast<size_t>(offset), bytes};
      seal_sections(data, size, group);
      korvo::store_u64(data + at + 40, korvo::checksum_xxh3_64(data + group.begin, group.size));
    }
  }
  korvo::store_u64(data + size - korvo::kFileTailBytes + 4,
                   korvo::checksum_xxh3_64(data + footer.begin, footer.size));
}

// A footer of the file picked at random: the file footer or one row-group
// footer of its directory; size 0 when none is found.
inline Span random_footer(const uint8_t* data, size_t size, std::minstd_rand& random) {
  const Span footer = file_footer_span(data, size);
  if (footer.size == 0) return {};
  const uint32_t row_groups = korvo::load_u32(data + footer.begin + 16);
  const size_t directory =
      footer.begin + korvo::kFileFooterHeaderBytes + korvo::load_u32(data + footer.begin + 48);
  if (row_groups == 0 || random() % 4 == 0) return footer;
  const size_t at = directory + (random() % row_groups) * korvo::kRowGroupDirEntryBytes;
  if (!fits(at, korvo::kRowGroupDirEntryBytes, footer.begin + footer.size)) return footer;
  const uint64_t offset = korvo::load_u64(data + at + 32);
  const uint32_t bytes = korvo::load_u32(data + at + 48);
  if (!fits(offset, bytes, footer.begin)) return footer;
  return {static_cast<size_t>(offset), bytes};
}

}  // namespace korvo_fuzz

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  const korvo_fuzz::Span footer = korvo_fuzz::random_footer(data, size, random);
  if (footer.size != 0 && random() % 2 == 0) {
    // Mutate the footer's bytes in place, keeping its length so that every
    // offset around it still holds.
    LLVMFuzzerMutate(data + footer.begin, footer.size, footer.size);
  } else {
    size = LLVMFuzzerMutate(data, size, max_size);
  }
  korvo_fuzz::reseal(data, size);
  return size;
}
