// Read acceleration inside column encoding: value ordering of top-level
// columns, statistics of every node, and the zone map and bloom filter that
// are queued as the node's index sections.
#include "writer/read_acceleration.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/index/bloom_filter.h"
#include "core/index/bloom_hashes.h"
#include "core/index/chunk_statistics.h"
#include "core/index/statistics.h"
#include "core/index/value_order.h"
#include "korvo/format.h"
#include "writer/zone_map.h"

namespace korvo {

namespace {

// Points `values` at an ordered column's sorted distinct values and codes.
// The caller keeps `ordered` alive for as long as `values` is used.
void take_ordered_values(const BriselVector& vector, const OrderedColumn& ordered,
                         ColumnValues* values) {
  values->selection = ordered.codes.data();
  values->data_length = ordered.distinct_count;
  values->vector_flags = ordered.flags;
  values->value_order = to_underlying(ValueOrder::SORTED_DISTINCT);
  if (type_is_string(vector.type)) {
    values->data = nullptr;
    values->slots = static_cast<const StringSlot*>(ordered.values);
    values->arena = ordered.arena;
    values->slot_count = ordered.slot_count;
    values->arena_used = ordered.arena_used;
    values->arena_capacity = ordered.arena_used;
    values->payloads_elided = 0;
    values->strings_checked = true;  // built by ordering from checked slots
  } else {
    values->data = ordered.values;
    values->try_delta = type_supports_delta(vector.type);
  }
}

// The sorted distinct values that statistics may take the range from: those
// of an ordered column of a non-string type. A string column's range comes
// from a scan of its rows.
const void* sorted_values_of(const BriselVector& vector, const ColumnValues& written) {
  if (written.value_order != to_underlying(ValueOrder::SORTED_DISTINCT)) return nullptr;
  if (type_is_string(vector.type)) return nullptr;
  return written.data;
}

// The rows that the statistics pass reads. An ordered column of 8-byte items
// shows each row the same value through its code as the vector does, from a
// table of its distinct values that stays in the cache, so the pass reads
// four bytes of code per row instead of eight of value. Null rows of an
// ordered column have code 0, so every code is in range.
//
// An ordered string column likewise shows each row its string through its
// code, from slots of its distinct strings (with their compacted arena) that
// stay in the cache: the pass reads four bytes of code per row instead of a
// sixteen-byte slot. `ordered_body` holds the StringBody (only read) that the rows
// then address; the caller keeps it alive while the rows are read.
BriselVector rows_for_statistics(const BriselVector& vector, const LogicalType* logical,
                                 const ColumnValues& written, RowCodes* codes,
                                 StringBody* ordered_body) {
  if (written.value_order != to_underlying(ValueOrder::SORTED_DISTINCT)) return vector;
  BriselVector rows = vector;
  if (type_is_string(vector.type)) {
    if (written.slots == nullptr) return vector;
    const StringBody& body = *static_cast<const StringBody*>(vector.data);
    *ordered_body = body;
    ordered_body->slots = const_cast<StringSlot*>(written.slots);
    ordered_body->arena = const_cast<uint8_t*>(written.arena);
    ordered_body->slot_count = written.slot_count;
    ordered_body->arena_used = written.arena_used;
    ordered_body->arena_capacity = written.arena_capacity;
    ordered_body->payloads_elided = 0;
    rows.data = ordered_body;
  } else {
    if (written.data == nullptr || fixed_item_width(vector.type, logical) != 8) return vector;
    rows.data = written.data;
  }
  rows.selection = written.selection;
  rows.data_length = written.data_length;
  *codes = RowCodes::IN_RANGE;
  return rows;
}

bool wants_bloom_filter(const WriteOptions& options, const std::string& name) {
  if (options.bloom_columns.empty()) return true;
  return std::find(options.bloom_columns.begin(), options.bloom_columns.end(), name) !=
         options.bloom_columns.end();
}

// `hashes`, when not null, holds the filter's hashes of some of the vector's
// values already; it builds the same filter as bloom_build.
void queue_bloom_filter(SectionWriter& writer, const BriselVector& vector,
                        const WriteOptions& options, BloomHashes* hashes, const ColumnNode& build) {
  if (!wants_bloom_filter(options, build.name)) return;
  std::vector<uint8_t> bytes;
  const bool built = hashes != nullptr
                         ? hashes->build(options.bloom_false_positive_rate, &bytes)
                         : bloom_build(vector, options.bloom_false_positive_rate, &bytes);
  if (built) {
    queue_index_section(writer, build, to_underlying(SectionKind::BLOOM_FILTER), std::move(bytes));
  }
}

// Hashes each chunk's stored values for the bloom filter just before the
// statistics pass reads them: under the identity selection chunk c's rows
// are chunk c's values, so the strings come from memory once for both, and
// the chunk's range is taken with its hashes.
class BloomHashCollector final : public ChunkHook {
 public:
  explicit BloomHashCollector(BloomHashes& hashes) : hashes_(hashes) {}
  void before_chunk(uint32_t /*first*/, uint32_t end) override { hashes_.hash_up_to(end); }
  // Hashing took each chunk's range too, from the strings the statistics
  // pass would read again.
  bool string_range_of_chunk(uint64_t chunk, int64_t* min, int64_t* max) override {
    return hashes_.chunk_range(chunk, min, max);
  }

 private:
  BloomHashes& hashes_;
};

// A dense string column that gets a bloom filter: its rows are its first
// stored values in order.
bool hashes_ride_on_statistics(const BriselVector& vector, const WriteOptions& options,
                               const std::string& name) {
  return type_is_string(vector.type) && wants_bloom_filter(options, name) &&
         vector.length <= vector.data_length &&
         is_shared_identity_selection(vector.selection, vector.length);
}

// The filter's hashes for ordering to take alongside its own, for a column
// whose filter would otherwise hash its strings in the statistics pass; null
// for any other.
std::shared_ptr<BloomHashes> bloom_hashes_for_ordering(const BriselVector& vector,
                                                       const WriteOptions& options,
                                                       const std::string& name) {
  if (!hashes_ride_on_statistics(vector, options, name)) return nullptr;
  auto hashes = std::make_shared<BloomHashes>();
  if (!hashes->start(vector, true)) return nullptr;
  return hashes;
}

}  // namespace

Status order_column_for_write(const MorselColumn& column, const LogicalType* logical,
                              const std::string& name, const WriteOptions& options,
                              ColumnValues* values) {
  auto ordered = std::make_shared<OrderedColumn>();
  std::shared_ptr<BloomHashes> hashes = bloom_hashes_for_ordering(column.view, options, name);
  KORVO_RETURN_IF_ERROR(order_column(column.view, logical, name, ordered.get(), hashes.get()));
  values->bloom_hashes = std::move(hashes);
  if (!ordered->ordered) return Status();  // written as the vector holds it
  take_ordered_values(column.view, *ordered, values);
  values->storage = std::move(ordered);
  return Status();
}

void add_statistics_and_zone_map(SectionWriter& writer, const MorselColumn& column,
                                 const LogicalType* logical, const ColumnValues& written,
                                 RowCodes codes, ChunkHook* hook, ColumnNode& build) {
  // Both describe the vector's own rows and values; an ordered column holds
  // the same values in another order, so its ordinals are the same. A zone
  // map that cannot be built (a valid row's value without an ordinal) is
  // left out.
  const BriselVector& vector = column.view;
  StringBody ordered_body{};
  const BriselVector rows = rows_for_statistics(vector, logical, written, &codes, &ordered_body);
  const void* sorted = sorted_values_of(vector, written);
  const uint32_t sorted_count = sorted != nullptr ? written.data_length : 0;
  const bool zoned = wants_zone_map(vector);
  std::vector<uint8_t> zone_map;
  ZoneMapRecords records;
  if (zoned) {
    zone_map = new_zone_map_blob(vector.length);
    records.records = zone_map.data() + kZoneMapHeaderBytes;
  }
  compute_statistics_and_zone_map(rows, logical, codes, sorted, sorted_count,
                                  &build.statistics.statistics, zoned ? &records : nullptr, hook);
  build.statistics.present = 1;
  build.descriptor.statistics_bytes = static_cast<uint32_t>(kColumnStatisticsBytes);
  if (zoned && records.complete) {
    queue_index_section(writer, build, to_underlying(SectionKind::ZONE_MAP), std::move(zone_map));
  }
}

// add_statistics_and_zone_map and queue_bloom_filter in one pass over the
// strings of a column that hashes_ride_on_statistics accepts; the sections
// are queued in the same order.
void add_statistics_and_bloom_filter(SectionWriter& writer, const MorselColumn& column,
                                     const LogicalType* logical, const ColumnValues& written,
                                     RowCodes codes, const WriteOptions& options,
                                     ColumnNode& build) {
  BloomHashes own;
  BloomHashes* hashes = written.bloom_hashes.get();
  if (hashes == nullptr) {
    if (!own.start(column.view, true)) {
      add_statistics_and_zone_map(writer, column, logical, written, codes, nullptr, build);
      return;
    }
    hashes = &own;
  }
  BloomHashCollector collector(*hashes);
  add_statistics_and_zone_map(writer, column, logical, written, codes, &collector, build);
  std::vector<uint8_t> bytes;
  if (hashes->build(options.bloom_false_positive_rate, &bytes)) {
    queue_index_section(writer, build, to_underlying(SectionKind::BLOOM_FILTER), std::move(bytes));
  }
}

Status add_read_acceleration(SectionWriter& writer, const MorselColumn& column,
                             const LogicalType* logical, const ColumnValues& written,
                             RowCodes codes, bool statistics_done, const WriteOptions& options,
                             ColumnNode& build) {
  if (!statistics_done && hashes_ride_on_statistics(column.view, options, build.name)) {
    add_statistics_and_bloom_filter(writer, column, logical, written, codes, options, build);
    return Status();
  }
  if (!statistics_done)
    add_statistics_and_zone_map(writer, column, logical, written, codes, nullptr, build);
  // The filter, like the statistics, covers the vector's own stored values.
  queue_bloom_filter(writer, column.view, options, written.bloom_hashes.get(), build);
  return Status();
}

}  // namespace korvo
