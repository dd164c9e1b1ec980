// Files assembled record by record, for shapes that the writer never makes:
// index sections, foreign encodings, descriptors that disagree with their
// sections. Sections are laid out back to back from offset 16 in the order
// given; every checksum is computed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/format/format_records.h"
#include "korvo/brisel.h"
#include "korvo/format.h"

namespace korvo::testing {

struct CraftedSection {
  uint16_t kind = 0;
  uint16_t encoding = 0;
  std::vector<uint8_t> stored;
  uint64_t plain_bytes = 0;  // taken as stored.size() for PLAIN when left 0
};

struct CraftedColumn {
  std::string name;
  ColumnDescriptor descriptor;  // name_length, child_count and the slices are filled in
  LogicalType logical{};
  std::vector<CraftedSection> required;
  std::vector<CraftedSection> index;
  std::vector<CraftedColumn> children;
};

struct CraftedRowGroup {
  uint64_t row_count = 0;
  std::vector<CraftedColumn> columns;
};

class FileCrafter {
 public:
  std::vector<uint8_t> build(const std::vector<CraftedRowGroup>& groups);

 private:
  struct Placed {
    ColumnDescriptor descriptor;
    std::string name;
    const CraftedColumn* source;
  };

  void place_required(const CraftedColumn& column, std::vector<Placed>* placed);
  void add_section(const CraftedSection& s);
  RowGroupDirEntry write_row_group(const CraftedRowGroup& group, uint64_t first_row);
  size_t write_schema_entry(const CraftedColumn& column);

  std::vector<uint8_t> file_;
  std::vector<SectionEntry> sections_;
};

CraftedSection plain_section(uint16_t kind, std::vector<uint8_t> bytes);

// An int64 IDENTITY column with the given values.
CraftedColumn int64_column(const std::string& name, const std::vector<int64_t>& values);

// An int64 CONSTANT column: `length` rows of `value`.
CraftedColumn constant_int64(const std::string& name, int64_t value, uint32_t length);

}  // namespace korvo::testing
