// The top-level columns of a row group by name, for a projection of several
// names: a scan of every column for each name would make a projection of many
// names over a wide file quadratic. The names come from the file, so the
// index hashes them under the process's key: names crafted to share the
// value of a fixed hash would otherwise pile up in one bucket and make every
// lookup compare against all of them.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/format/column_tree.h"
#include "core/keyed_hash.h"

namespace korvo {

class ColumnNameIndex {
 public:
  // Indexes `columns`, which must outlive the index and stay where they are.
  explicit ColumnNameIndex(const std::vector<ColumnNode>& columns);

  // The first column named exactly `name`, in directory order (the one a scan
  // finds), or null.
  const ColumnNode* find(std::string_view name) const;

  // The most names that share one bucket: how many a lookup may compare.
  size_t longest_bucket() const;

 private:
  std::unordered_map<std::string_view, const ColumnNode*, KeyedStringHash> by_name_;
};

}  // namespace korvo
