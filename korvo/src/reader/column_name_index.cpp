#include "reader/column_name_index.h"

#include <algorithm>

namespace korvo {

ColumnNameIndex::ColumnNameIndex(const std::vector<ColumnNode>& columns) {
  by_name_.reserve(columns.size());
  // emplace keeps the entry already there, so a later column of a name
  // already seen does not replace the first.
  for (const ColumnNode& column : columns) by_name_.emplace(column.name, &column);
}

const ColumnNode* ColumnNameIndex::find(std::string_view name) const {
  const auto match = by_name_.find(name);
  return match == by_name_.end() ? nullptr : match->second;
}

size_t ColumnNameIndex::longest_bucket() const {
  size_t longest = 0;
  for (size_t b = 0; b < by_name_.bucket_count(); ++b) {
    longest = std::max(longest, by_name_.bucket_size(b));
  }
  return longest;
}

}  // namespace korvo
