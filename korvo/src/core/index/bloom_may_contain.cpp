// Probing the bloom filter of one column of one row group's metadata.
#include "korvo/bloom.h"
#include "korvo/metadata.h"

namespace korvo {

Status bloom_may_contain(const ColumnMetadata& column, const void* value, uint32_t value_length,
                         bool* result) {
  return bloom_bytes_may_contain(column.bloom, value, value_length, result);
}

}  // namespace korvo
