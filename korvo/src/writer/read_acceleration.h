// The two points where read acceleration joins column encoding.
//
// encode_column calls them only when WriteOptions::read_acceleration is on:
//
//  1. order_column_for_write, for a top-level column, after the column's
//     selection and string body have been checked and before its selection
//     kind is decided. It may replace `values` with the column's sorted
//     distinct values (value_order SORTED_DISTINCT, data_length the distinct
//     count, the ordering's flag byte, one code per row as selection; for
//     strings the sorted slots and compacted arena with strings_checked set;
//     try_delta for integer types that may be delta-coded), keeping the
//     buffers alive through values->storage. A string column that gets a
//     bloom filter may also get values->bloom_hashes, the filter's hashes
//     taken while ordering read the strings. Leaving `values` unchanged
//     writes the column as it is. A failure ends the column before anything
//     of it is written.
//
//  2. add_read_acceleration, for every node (ARRAY children included), after
//     the node's required sections are written: statistics into
//     build.statistics (with its presence and descriptor.statistics_bytes),
//     and the zone map and bloom filter queued in the section writer, which
//     flush_index_sections writes after all required sections.
//     `codes` says what is known of the vector's own selection (identity,
//     every code in range, or only non-null rows' codes), so the statistics
//     pass can read the rows without a lookup or a branch where it may.
//
//  add_statistics_and_zone_map is the statistics part of 2, also called on
//  its own while the node's DATA section is written, with a hook that copies
//  each chunk's values into the image just before the pass reads them; the
//  node's add_read_acceleration then has `statistics_done` set.
//
// `column` is always the vector as the caller gave it; `values` is what was
// written for it.
#pragma once

#include <string>

#include "core/format/column_tree.h"
#include "core/index/chunk_statistics.h"
#include "korvo/brisel.h"
#include "korvo/options.h"
#include "korvo/status.h"
#include "writer/column_values.h"
#include "writer/section_writer.h"

namespace korvo {

Status order_column_for_write(const MorselColumn& column, const LogicalType* logical,
                              const std::string& name, const WriteOptions& options,
                              ColumnValues* values);

void add_statistics_and_zone_map(SectionWriter& writer, const MorselColumn& column,
                                 const LogicalType* logical, const ColumnValues& values,
                                 RowCodes codes, ChunkHook* hook, ColumnNode& build);

Status add_read_acceleration(SectionWriter& writer, const MorselColumn& column,
                             const LogicalType* logical, const ColumnValues& values, RowCodes codes,
                             bool statistics_done, const WriteOptions& options, ColumnNode& build);

}  // namespace korvo
