// Helpers for the reader tests: morsels built from plain values, files
// written from them, a map of where each record of a written file lies, and
// patching that re-seals the checksums so a mutation reaches the check behind
// them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/format_records.h"
#include "core/little_endian.h"
#include "korvo/brisel.h"
#include "korvo/checksum.h"
#include "korvo/format.h"
#include "korvo/options.h"
#include "korvo/reader.h"
#include "korvo/writer.h"

namespace korvo_test {

using korvo::FileTail;
using korvo::Status;

inline void* copy_to_brisel(const void* bytes, size_t size) {
  void* block = brisel_malloc(size == 0 ? 8 : size);
  if (size != 0) std::memcpy(block, bytes, size);
  return block;
}

inline std::vector<uint8_t> validity_bits(const std::vector<bool>& valid) {
  std::vector<uint8_t> bits((valid.size() + 7) / 8, 0);
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bits;
}

// Attaches the optional selection codes and validity to an owner whose data is set.
inline void finish_view(VectorOwner* owner, uint32_t type, uint32_t data_length, uint32_t rows,
                        const std::vector<uint32_t>& codes, const std::vector<bool>& valid) {
  const uint8_t* validity = nullptr;
  if (!valid.empty()) {
    std::vector<uint8_t> bits = validity_bits(valid);
    owner->owned_validity = copy_to_brisel(bits.data(), bits.size());
    validity = static_cast<const uint8_t*>(owner->owned_validity);
  }
  if (codes.empty()) {
    owner->view = brisel_vector_from_dense(owner->owned_data, rows, type, validity);
  } else {
    owner->owned_selection = copy_to_brisel(codes.data(), codes.size() * 4);
    owner->view = brisel_vector_from_dict(owner->owned_data, data_length,
                                          static_cast<const uint32_t*>(owner->owned_selection), rows, type,
                                          validity);
  }
}

inline MorselColumn column_of(std::unique_ptr<VectorOwner> owner) {
  MorselColumn column;
  column.view = owner->view;
  column.owner = std::shared_ptr<VectorOwner>(std::move(owner));
  return column;
}

// A fixed-width column: `values` holds data_length items of `width` bytes;
// no codes means the identity selection.
inline std::unique_ptr<VectorOwner> fixed_owner(uint32_t type, const void* values, uint32_t data_length,
                                                size_t width, const std::vector<uint32_t>& codes = {},
                                                const std::vector<bool>& valid = {},
                                                const LogicalType* logical = nullptr) {
  auto owner = std::make_unique<VectorOwner>();
  owner->owned_data = copy_to_brisel(values, data_length * width);
  owner->logical_type = logical;
  const uint32_t rows = codes.empty() ? data_length : static_cast<uint32_t>(codes.size());
  finish_view(owner.get(), type, data_length, rows, codes, valid);
  return owner;
}

template <typename T>
MorselColumn fixed_column(uint32_t type, const std::vector<T>& values, const std::vector<uint32_t>& codes = {},
                          const std::vector<bool>& valid = {}, const LogicalType* logical = nullptr) {
  return column_of(fixed_owner(type, values.data(), static_cast<uint32_t>(values.size()), sizeof(T), codes, valid,
                               logical));
}

// A string column of type 60: long strings go to the arena.
inline std::unique_ptr<VectorOwner> string_owner(const std::vector<std::string>& values,
                                                 const std::vector<uint32_t>& codes = {},
                                                 const std::vector<bool>& valid = {}, bool elide = false,
                                                 uint32_t type = BRISEL_STRING) {
  std::vector<StringSlot> slots(values.size());
  std::string arena;
  for (size_t i = 0; i < values.size(); ++i) {
    StringSlot& slot = slots[i];
    std::memset(&slot, 0, sizeof slot);
    slot.length = static_cast<uint32_t>(values[i].size());
    if (values[i].size() <= 12) {
      std::memcpy(slot.bytes, values[i].data(), values[i].size());
    } else {
      std::memcpy(slot.bytes, values[i].data(), 4);
      const uint32_t offset = elide ? kElidedArenaOffset : static_cast<uint32_t>(arena.size());
      std::memcpy(slot.bytes + 8, &offset, 4);
      if (!elide) arena += values[i];
    }
  }
  const size_t block_size = sizeof(StringBody) + slots.size() * sizeof(StringSlot) + arena.size() + 16;
  uint8_t* block = static_cast<uint8_t*>(brisel_malloc(block_size));
  std::memset(block, 0, block_size);
  StringBody* body = reinterpret_cast<StringBody*>(block);
  body->slots = reinterpret_cast<StringSlot*>(block + sizeof(StringBody));
  if (!slots.empty()) std::memcpy(body->slots, slots.data(), slots.size() * sizeof(StringSlot));
  body->arena = arena.empty() ? nullptr : block + sizeof(StringBody) + slots.size() * sizeof(StringSlot);
  if (!arena.empty()) std::memcpy(body->arena, arena.data(), arena.size());
  body->slot_count = slots.size();
  body->arena_used = arena.size();
  body->arena_capacity = arena.size();
  body->payloads_elided = elide ? 1 : 0;
  body->type = type;
  auto owner = std::make_unique<VectorOwner>();
  owner->owned_data = block;
  const uint32_t rows = codes.empty() ? static_cast<uint32_t>(values.size()) : static_cast<uint32_t>(codes.size());
  finish_view(owner.get(), type, static_cast<uint32_t>(values.size()), rows, codes, valid);
  return owner;
}

inline MorselColumn string_column(const std::vector<std::string>& values, const std::vector<uint32_t>& codes = {},
                                  const std::vector<bool>& valid = {}, bool elide = false) {
  return column_of(string_owner(values, codes, valid, elide));
}

// An ARRAY column over `child`: rows = offsets.size() - 1.
inline std::unique_ptr<VectorOwner> array_owner(const std::vector<int32_t>& offsets,
                                                std::unique_ptr<VectorOwner> child,
                                                const std::vector<bool>& valid = {}) {
  auto owner = std::make_unique<VectorOwner>();
  owner->owned_data = copy_to_brisel(offsets.data(), offsets.size() * 4);
  const uint32_t rows = static_cast<uint32_t>(offsets.size() - 1);
  finish_view(owner.get(), BRISEL_ARRAY, rows, rows, {}, valid);
  owner->child = std::move(child);
  return owner;
}

struct MorselBuilder {
  CxxMorsel morsel;
  MorselBuilder& add(const std::string& name, MorselColumn column) {
    morsel.names.push_back(name);
    morsel.columns.push_back(std::move(column));
    return *this;
  }
};

inline std::vector<uint8_t> write_or_die(const CxxMorsel& morsel, const korvo::WriteOptions& options = {}) {
  std::vector<uint8_t> image;
  Status status = korvo::write_morsel(morsel, options, &image);
  if (!status.ok()) {
    fprintf(stderr, "write_morsel failed: %d %s\n", status.code, status.message.c_str());
    std::abort();
  }
  return image;
}

// ---- Where the records of a sound file lie --------------------------------

struct ColumnPlace {
  size_t descriptor = 0;  // absolute offset of the ColumnDescriptor
  korvo::ColumnDescriptor fields;
  std::string name;
  std::vector<ColumnPlace> children;
};

struct RowGroupPlace {
  size_t dir_entry = 0;  // absolute offset of the RowGroupDirEntry
  korvo::RowGroupDirEntry entry;
  size_t sections = 0;  // absolute offset of the first SectionEntry
  std::vector<korvo::SectionEntry> section_entries;
  std::vector<ColumnPlace> columns;
  size_t statistics = 0;  // absolute offset of the statistics records
};

struct FileMap {
  size_t footer = 0;  // absolute offset of the file footer
  uint32_t footer_bytes = 0;
  korvo::FileFooterHeader header;
  size_t schema = 0;            // first schema entry
  size_t statistics = 0;        // first statistics length field
  std::vector<RowGroupPlace> row_groups;
};

inline size_t place_column(const std::vector<uint8_t>& f, size_t at, ColumnPlace* place) {
  place->descriptor = at;
  place->fields = korvo::decode_column_descriptor(f.data() + at);
  at += korvo::kColumnDescriptorBytes;
  place->name.assign(reinterpret_cast<const char*>(f.data() + at), place->fields.name_length);
  at += place->fields.name_length;
  if (place->fields.has_logical) at += korvo::kLogicalTypeBytes;
  place->children.resize(place->fields.child_count);
  for (ColumnPlace& child : place->children) at = place_column(f, at, &child);
  return at;
}

inline size_t skip_schema_entry(const std::vector<uint8_t>& f, size_t at) {
  korvo::SchemaDescriptor d = korvo::decode_schema_descriptor(f.data() + at);
  at += korvo::kSchemaDescriptorBytes + d.name_length + (d.has_logical ? korvo::kLogicalTypeBytes : 0);
  for (uint32_t i = 0; i < d.child_count; ++i) at = skip_schema_entry(f, at);
  return at;
}

inline FileMap map_file(const std::vector<uint8_t>& f) {
  FileMap map;
  FileTail tail = korvo::decode_file_tail(f.data() + f.size() - korvo::kFileTailBytes);
  map.footer_bytes = tail.footer_bytes;
  map.footer = f.size() - korvo::kFileTailBytes - tail.footer_bytes;
  map.header = korvo::decode_file_footer_header(f.data() + map.footer);
  size_t at = map.footer + korvo::kFileFooterHeaderBytes + map.header.writer_tag_length;
  for (uint32_t i = 0; i < map.header.row_group_count; ++i) {
    RowGroupPlace rg;
    rg.dir_entry = at;
    rg.entry = korvo::decode_row_group_dir_entry(f.data() + at);
    at += korvo::kRowGroupDirEntryBytes;
    korvo::RowGroupFooterHeader h = korvo::decode_row_group_footer_header(f.data() + rg.entry.footer_offset);
    size_t c = rg.entry.footer_offset + korvo::kRowGroupFooterHeaderBytes + h.writer_tag_length;
    rg.columns.resize(h.column_count);
    for (ColumnPlace& column : rg.columns) c = place_column(f, c, &column);
    rg.sections = c;
    for (uint32_t s = 0; s < h.section_count; ++s) {
      rg.section_entries.push_back(korvo::decode_section_entry(f.data() + c));
      c += korvo::kSectionEntryBytes;
    }
    rg.statistics = c;
    map.row_groups.push_back(rg);
  }
  map.schema = at;
  for (uint32_t i = 0; i < map.header.column_count; ++i) at = skip_schema_entry(f, at);
  map.statistics = at;
  return map;
}

// ---- Patching ---------------------------------------------------------------

inline void put_u8(std::vector<uint8_t>& f, size_t at, uint8_t v) { f[at] = v; }
inline void put_u16(std::vector<uint8_t>& f, size_t at, uint16_t v) { korvo::store_u16(f.data() + at, v); }
inline void put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v) { korvo::store_u32(f.data() + at, v); }
inline void put_u64(std::vector<uint8_t>& f, size_t at, uint64_t v) { korvo::store_u64(f.data() + at, v); }

inline bool inside(const std::vector<uint8_t>& f, uint64_t offset, uint64_t bytes) {
  return offset <= f.size() && bytes <= f.size() - offset;
}

// The tail's checksum of the file footer, as the tail now places it.
inline void seal_file_footer(std::vector<uint8_t>& f) {
  FileTail tail = korvo::decode_file_tail(f.data() + f.size() - korvo::kFileTailBytes);
  const uint64_t footer = f.size() - korvo::kFileTailBytes - tail.footer_bytes;
  if (!inside(f, footer, tail.footer_bytes)) return;
  put_u64(f, f.size() - korvo::kFileTailBytes + 4, korvo::checksum_xxh3_64(f.data() + footer, tail.footer_bytes));
}

// The directory's checksum of each row-group footer, as the directory (at
// the places the map found) now describes it.
inline void seal_row_groups(std::vector<uint8_t>& f, const FileMap& map) {
  for (const RowGroupPlace& rg : map.row_groups) {
    korvo::RowGroupDirEntry e = korvo::decode_row_group_dir_entry(f.data() + rg.dir_entry);
    if (!inside(f, e.footer_offset, e.footer_bytes)) continue;
    put_u64(f, rg.dir_entry + 40, korvo::checksum_xxh3_64(f.data() + e.footer_offset, e.footer_bytes));
  }
}

inline void seal_sections(std::vector<uint8_t>& f, const FileMap& map) {
  for (const RowGroupPlace& rg : map.row_groups) {
    for (size_t s = 0; s < rg.section_entries.size(); ++s) {
      const size_t at = rg.sections + s * korvo::kSectionEntryBytes;
      korvo::SectionEntry e = korvo::decode_section_entry(f.data() + at);
      if (!inside(f, e.offset, e.stored_bytes)) continue;
      put_u64(f, at + 28, korvo::checksum_xxh3_64(f.data() + e.offset, e.stored_bytes));
    }
  }
}

// Every checksum recomputed, innermost first, so that a patched field is
// judged by the check that concerns it rather than by a checksum.
inline void reseal(std::vector<uint8_t>& f, const FileMap& map) {
  seal_sections(f, map);
  seal_row_groups(f, map);
  seal_file_footer(f);
}

}  // namespace korvo_test
