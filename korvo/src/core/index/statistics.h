// Order-preserving ordinals of stored values and the per-column statistics
// built from them. An ordinal is a signed 64-bit key: comparing two ordinals as
// plain signed integers orders their values the way the column's type does
// (strings by their first eight bytes), so statistics and zone maps can be
// compared by a reader without knowing the column's type.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/brisel.h"
#include "korvo/format.h"  // ColumnStatistics, StatisticsFlags
#include "korvo/status.h"

namespace korvo {

// Ordinal of the stored value at data_index of a column given by the base of
// its stored values (a StringBody for string types) and its physical type.
// False, leaving *out untouched, for types without ordinals and for string
// bodies that are null or whose payloads were elided. data_index must lie
// below the number of stored values.
bool value_ordinal_at(const void* values, BriselType type, uint32_t data_index, int64_t* out);

// The same for a vector's own stored values; the logical type does not
// influence the result.
bool column_ordinal_at(const BriselVector& vector, const LogicalType* logical, uint32_t data_index,
                       int64_t* out);

// Fills *out with the column's null count, minimum and maximum ordinal and
// 128-bit sum. sorted_values, when given, holds the column's sorted_count
// distinct values laid out like the vector's data; the minimum and maximum
// are then taken over their ordinals instead of a scan of the rows. The
// vector must already have passed the column encoder's shape checks (a
// selection when there are rows, every non-null row's code below
// data_length). Never fails.
Status compute_statistics(const BriselVector& vector, const LogicalType* logical,
                          const std::string& name, ColumnStatistics* out,
                          const void* sorted_values = nullptr, uint32_t sorted_count = 0);

}  // namespace korvo
