// Value ordering: the decision whether a column is worth re-encoding as sorted
// distinct values, and the re-encoding itself. The decision runs from cheap to
// expensive: type and payload checks, one marking pass over the rows, a bounded
// sample, and for long string columns a distinct-value estimate.
#include "core/index/value_order.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "core/error_status.h"
#include "core/format/string_slots.h"
#include "core/index/bloom_filter.h"
#include "core/index/bloom_hashes.h"
#include "core/index/hash_sort.h"
#include "core/index/short_string_hashes.h"
#include "core/index/slot_groups.h"
#include "core/index/value_compare.h"
#include "core/keyed_hash.h"

namespace korvo {

namespace {

constexpr uint32_t kMaxSamples = 4096;
constexpr uint32_t kSampleStrideShift = 12;  // stride = length / 4096, at least 1
constexpr uint32_t kLargeColumnRows = 4096;
constexpr size_t kEstimateHashes = 1024;
// Values hashed for the bloom filter ahead of the estimate's own hashing of
// them: a run's slots and long strings stay in the L2 cache between the two.
constexpr uint32_t kEstimateRunValues = 2048;
constexpr uint8_t kCarriedVectorFlags = 0x30;

std::atomic<bool> tables_crowded_for_testing{false};

bool tables_crowded() { return tables_crowded_for_testing.load(std::memory_order_relaxed); }

bool row_is_valid(const uint8_t* validity, uint32_t row) {
  return validity == nullptr || ((validity[row / 8] >> (row % 8)) & 1) != 0;
}

// Which stored values some non-null row uses, and how many distinct ones.
struct UsedValues {
  std::vector<uint8_t> marks;  // one per stored value
  uint32_t count = 0;
  uint32_t non_null_rows = 0;
};

// Under the shared identity selection over at least as many stored values,
// row r uses value r: the marks are the validity bits, and no code needs
// reading or checking.
void mark_identity_rows(const BriselVector& vector, UsedValues* used) {
  used->marks.assign(vector.data_length, 0);
  uint8_t* marks = used->marks.data();
  const uint8_t* validity = vector.validity;
  uint32_t non_null = 0;
  for (uint32_t row = 0; row < vector.length; ++row) {
    const uint8_t valid = validity == nullptr ? 1 : (validity[row / 8] >> (row % 8)) & 1;
    marks[row] = valid;
    non_null += valid;
  }
  used->count = non_null;
  used->non_null_rows = non_null;
}

Status mark_used_values(const BriselVector& vector, const std::string& name, UsedValues* used) {
  if (vector.length <= vector.data_length &&
      is_shared_identity_selection(vector.selection, vector.length)) {
    mark_identity_rows(vector, used);
    return Status();
  }
  // Locals, so that the byte stores into the marks need not reload the vector.
  const uint32_t* selection = vector.selection;
  const uint8_t* validity = vector.validity;
  const uint32_t data_length = vector.data_length;
  used->marks.assign(data_length, 0);
  uint8_t* marks = used->marks.data();
  uint32_t count = 0;
  uint32_t non_null = 0;
  for (uint32_t row = 0; row < vector.length; ++row) {
    if (!row_is_valid(validity, row)) continue;
    uint32_t index = selection[row];
    if (index >= data_length) {
      return writer_error(Malformed,
                          "column '%s': selection[%u] == %u is out of range for data_length %u",
                          name.c_str(), row, index, data_length);
    }
    ++non_null;
    count += marks[index] ^ 1u;
    marks[index] = 1;
  }
  used->count = count;
  used->non_null_rows = non_null;
  return Status();
}

uint64_t item_width_of(const BriselVector& vector, const LogicalType* logical) {
  if (type_is_string(vector.type)) return sizeof(StringSlot);
  return fixed_item_width(vector.type, logical);
}

// What the sample saw: at most 4096 rows spread evenly over the column.
struct Sample {
  uint32_t taken = 0;
  uint32_t distinct = 0;
  // Low cardinality when at least every second sampled value repeats an
  // earlier one.
  bool low_cardinality() const { return taken == 0 || 2 * uint64_t{distinct} <= taken; }
};

Sample sample_column(const BriselVector& vector, const ValueView& view) {
  uint32_t stride = vector.length >> kSampleStrideShift;
  if (stride == 0) stride = 1;
  // Sized for every sample up front, so the set never grows while sampling.
  ValueIndexSet sampled(view, vector.length < kMaxSamples ? vector.length : kMaxSamples);
  Sample sample;
  for (uint64_t row = 0; row < vector.length && sample.taken < kMaxSamples; row += stride) {
    uint32_t r = static_cast<uint32_t>(row);
    if (!row_is_valid(vector.validity, r)) continue;
    ++sample.taken;
    sampled.insert(vector.selection[r]);
  }
  sample.distinct = static_cast<uint32_t>(sampled.size());
  return sample;
}

// Whether the code of every row that the sample visits lies below
// data_length, so that the sample may read their values before the marking
// pass has checked the selection.
bool sampled_codes_in_range(const BriselVector& vector) {
  uint32_t stride = vector.length >> kSampleStrideShift;
  if (stride == 0) stride = 1;
  uint32_t visited = 0;
  for (uint64_t row = 0; row < vector.length && visited < kMaxSamples; row += stride) {
    uint32_t r = static_cast<uint32_t>(row);
    if (!row_is_valid(vector.validity, r)) continue;
    ++visited;
    if (vector.selection[r] >= vector.data_length) return false;
  }
  return true;
}

// A long plain column of a fixed-width type whose sample does not look
// repetitive is declined before the marking pass, which reads the whole
// selection and would cost about as much as writing the column. The
// selection of a declined column is then not checked here: the writer checks
// it in full when it stores the column unordered. A sampled code out of range
// leaves the decision to the marking pass, which reports it.
bool declines_on_sample_alone(const BriselVector& vector, const LogicalType* logical) {
  if (type_is_string(vector.type)) return false;
  if (vector.length < kLargeColumnRows || vector.data_length < vector.length) return false;
  uint64_t item_width = item_width_of(vector, logical);
  if (item_width == 0 || !sampled_codes_in_range(vector)) return false;
  return !sample_column(vector, make_value_view(vector, item_width)).low_cardinality();
}

// The XXH3-64 (value_hash) of stored values [run, end) into hashes[0, end -
// run), taking the bloom filter's hashes of the same values in the same pass
// over their bytes when `bloom_hashes` is not null.
void hash_estimate_run(const ValueView& view, uint32_t run, uint32_t end, BloomHashes* bloom_hashes,
                       uint64_t* hashes) {
  if (bloom_hashes != nullptr && bloom_hashes->hashed() == run &&
      bloom_hashes->hash_up_to(end, hashes)) {
    return;
  }
  if (bloom_hashes != nullptr) bloom_hashes->hash_up_to(end);
  if (hash_string_values(*view.strings, run, end, nullptr, hashes)) return;
  for (uint32_t d = run; d < end; ++d) hashes[d - run] = value_hash(view, d);
}

// The estimate once 1024 hashes are kept, the largest of them `largest`.
double estimate_from_largest_kept(uint64_t largest) {
  double u = static_cast<double>(largest) / 18446744073709551616.0;
  return u == 0.0 ? 1024.0 : 1023.0 / u;
}

// A long plain string column whose estimate shows more than one distinct
// value in two non-null rows is not repetitive enough to order.
bool estimate_declines(double estimate, const UsedValues& used) {
  return 2.0 * estimate > static_cast<double>(used.non_null_rows);
}

// The 1024 smallest distinct hashes seen: the largest of them tells how
// densely hashes fill 0..2^64 (k-minimum-values).
class SmallestHashes {
 public:
  void add(uint64_t hash) {
    if (smallest_.size() < kEstimateHashes) {
      smallest_.insert(hash);
      if (smallest_.size() == kEstimateHashes) largest_kept_ = *smallest_.rbegin();
    } else if (hash < largest_kept_ && smallest_.insert(hash).second) {
      smallest_.erase(std::prev(smallest_.end()));
      largest_kept_ = *smallest_.rbegin();
    }
  }
  bool full() const { return smallest_.size() == kEstimateHashes; }
  double estimate() const {
    if (!full()) return static_cast<double>(smallest_.size());
    return estimate_from_largest_kept(largest_kept_);
  }

 private:
  std::set<uint64_t> smallest_;
  // The largest kept hash once 1024 are kept: most hashes lie above it and
  // are dropped without a walk of the set.
  uint64_t largest_kept_ = UINT64_MAX;
};

// k-minimum-values estimate of the distinct strings over the used values
// from `first` on, with *kept holding those of the values before it. Only
// the set of distinct hashes matters, so each used value is hashed once
// instead of once per row. Returns the estimate so far as soon as that
// declines ordering: the estimate of all values is at least as large.
double estimate_distinct_strings(const ValueView& view, const UsedValues& used,
                                 BloomHashes* bloom_hashes, uint32_t first = 0,
                                 SmallestHashes kept = SmallestHashes()) {
  const uint32_t stored = static_cast<uint32_t>(used.marks.size());
  std::unique_ptr<uint64_t[]> run_hashes(new uint64_t[kEstimateRunValues]);
  // Each run starts where the last one ended: adding the run length to a
  // start near 2^32 would wrap.
  for (uint32_t run = first, end = first; run < stored; run = end) {
    end = stored - run < kEstimateRunValues ? stored : run + kEstimateRunValues;
    hash_estimate_run(view, run, end, bloom_hashes, run_hashes.get());
    for (uint32_t d = run; d < end; ++d) {
      if (used.marks[d]) kept.add(run_hashes[d - run]);
    }
    // More values can only lower the largest kept hash, so the estimate
    // only grows from here: once it declines, the decision is made and the
    // later values need no estimate hash.
    if (kept.full() && estimate_declines(kept.estimate(), used)) return kept.estimate();
  }
  return kept.estimate();
}

bool large_plain_column(const BriselVector& vector) {
  return vector.length >= kLargeColumnRows && vector.data_length >= vector.length;
}

// Long plain columns (as many stored values as rows) are ordered only when
// they look repetitive.
bool large_plain_column_declines(const BriselVector& vector, const ValueView& view,
                                 const UsedValues& used, bool low_cardinality,
                                 BloomHashes* bloom_hashes) {
  if (!large_plain_column(vector)) return false;
  if (!view.is_string) return !low_cardinality;
  return estimate_declines(estimate_distinct_strings(view, used, bloom_hashes), used);
}

// Each used data index and the index that represents its value; unused
// entries are left alone.
struct Representatives {
  std::vector<uint32_t> sorted;  // one index per candidate distinct value
  CodeBlock of;                  // per data index
};

// `count` entries of indeterminate value; throws std::bad_alloc, as the
// vectors beside it do, when they cannot be had.
void allocate_per_index(size_t count, CodeBlock* block) {
  if (!block->allocate(count)) throw std::bad_alloc();
}

// Which used stored value stands for a value in the ordered column: the
// lowest one holding it when the sample showed low cardinality; otherwise the
// first of them in value_less order, which is the one with the smallest slot
// bytes, then the lowest. The two differ only for long strings whose slots
// carry other bytes.
enum class Representative { kLowestIndex, kSmallestSlot };

Representative representative_rule(bool low_cardinality) {
  return low_cardinality ? Representative::kLowestIndex : Representative::kSmallestSlot;
}

// A hash set keeps the lowest used index of every value. The set starts at a
// few times the sample's distinct count (at most a quarter of the used
// values) and grows if the column holds more: a table sized for the worst
// case would spread the few live entries over many pages. False, with the
// result unusable, when values that share their whole hash crowd the set.
bool represent_by_hashing(const ValueView& view, const UsedValues& used, const Sample& sample,
                          Representatives* reps) {
  size_t quarter = used.count / 4 + 1;
  size_t expected = 4 * size_t{sample.distinct} + 16;
  ValueIndexSet set(view, expected < quarter ? expected : quarter);
  allocate_per_index(used.marks.size(), &reps->of);
  if (tables_crowded()) return false;
  for (uint32_t d = 0; d < used.marks.size(); ++d) {
    reps->of[d] = used.marks[d] ? set.insert(d).first : 0;
    if (set.crowded()) return false;
  }
  reps->sorted.assign(set.begin(), set.end());
  return true;
}

// A string column's stored values grouped by value (StringGroupTable), each
// group's representative chosen as the rule has it. The hashes that the
// estimate and the bloom filter need are then taken once per group, and only
// the groups' values are sorted.
class StringGroups {
 public:
  enum class Outcome { kGrouped, kTooMany, kCrowded };
  // Values seen before a column whose groups are more than half of them is
  // taken for one of too many distinct values to group first: grouping the
  // distinct values of a column that the estimate then declines costs far
  // more than the estimate itself (a column of mostly distinct strings with
  // a few repeated short ones would be grouped up to max_groups).
  static constexpr uint32_t kTrialValues = 16384;

  explicit StringGroups(const ValueView& view) : table_(*view.strings) {}

  // Groups the used values, and every other stored value as well when
  // `all_values` (the bloom filter covers them); group_of_value[d] is the
  // group of used value d. kTooMany once the values make more than
  // `max_groups` groups, or more than one in two among the first
  // kTrialValues values; kCrowded when the table's probes ran too far;
  // the result is unusable then.
  // Grouping goes on from the value where it stopped when called again
  // (`all_values` and `max_groups` may change).
  Outcome group(const ValueView& view, const UsedValues& used, bool all_values, uint32_t max_groups,
                Representative rule, CodeBlock* group_of_value) {
    uint32_t visited = 0;
    const uint32_t stored = static_cast<uint32_t>(used.marks.size());
    if (next_ == 0) allocate_per_index(stored, group_of_value);
    const StringSlot* slots = view.strings->slots;
    const uint8_t* marks = used.marks.data();
    uint32_t* of = group_of_value->data();
    const bool smallest_slot = rule == Representative::kSmallestSlot;
    for (uint32_t d = next_; d < stored; next_ = ++d) {
      const uint32_t entry_ahead = d + StringGroupTable::kEntryAhead;
      if (entry_ahead < stored && (all_values || marks[entry_ahead] != 0)) {
        table_.prefetch_entry(entry_ahead);
      }
      const uint32_t group_ahead = d + StringGroupTable::kGroupAhead;
      if (group_ahead < stored) {
        const uint32_t g = table_.prefetch_group(group_ahead);
        if (g < representative_.size()) {
          __builtin_prefetch(&representative_[g]);
          if (smallest_slot) __builtin_prefetch(&representative_tail_[g]);
        }
      }
      const bool is_used = marks[d] != 0;
      if (!is_used && !all_values) continue;
      if (++visited == kTrialValues && 2 * representative_.size() > kTrialValues &&
          max_groups != UINT32_MAX) {
        return Outcome::kTooMany;
      }
      const uint32_t g = table_.group_of(d);
      if (g == StringGroupTable::kCrowded) return Outcome::kCrowded;
      if (g == representative_.size()) {
        if (g >= max_groups) return Outcome::kTooMany;
        representative_.push_back(kNoValue);
        if (smallest_slot) representative_tail_.push_back(0);
      }
      if (!is_used) continue;
      of[d] = g;
      uint32_t& r = representative_[g];
      if (r == kNoValue) {
        r = d;
        if (smallest_slot) representative_tail_[g] = slot_tail(slots[d]);
      } else if (smallest_slot && slots[d].length > kInlineStringBytes) {
        // The slots of one group agree in their first eight bytes, so the
        // smaller slot is the one with the smaller last eight, kept per
        // group: the representative's own slot lies anywhere in the column.
        const uint64_t tail = slot_tail(slots[d]);
        if (tail < representative_tail_[g]) {
          r = d;
          representative_tail_[g] = tail;
        }
      }
    }
    return Outcome::kGrouped;
  }

  // The first value not grouped yet.
  uint32_t next() const { return next_; }

  // The value hashes of the used groups so far, as the estimate keeps them.
  SmallestHashes smallest_hashes(const ValueView& view) const {
    SmallestHashes kept;
    for (uint32_t r : representative_) {
      if (r != kNoValue) kept.add(value_hash(view, r));
    }
    return kept;
  }

  // estimate_distinct_strings of the column: the same k-minimum-values
  // estimate, over the distinct hashes of the used strings.
  double estimate_distinct(const ValueView& view) const {
    std::vector<uint64_t> hashes;
    hashes.reserve(representative_.size());
    for (uint32_t r : representative_) {
      if (r != kNoValue) hashes.push_back(value_hash(view, r));
    }
    // Only the 1024 smallest distinct hashes count: those among the 1024
    // smallest hashes, unless repeats hide some of them there.
    if (hashes.size() > kEstimateHashes) {
      std::nth_element(hashes.begin(), hashes.begin() + (kEstimateHashes - 1), hashes.end());
      std::vector<uint64_t> smallest(hashes.begin(), hashes.begin() + kEstimateHashes);
      sort_unique_hashes(&smallest);
      if (smallest.size() == kEstimateHashes) return estimate_from_largest_kept(smallest.back());
    }
    sort_unique_hashes(&hashes);
    if (hashes.size() < kEstimateHashes) return static_cast<double>(hashes.size());
    return estimate_from_largest_kept(hashes[kEstimateHashes - 1]);
  }

  // Gives the bloom filter its hashes of every stored value: one per group.
  // Only after group with `all_values`.
  void give_bloom_hashes(const ValueView& view, BloomHashes* bloom_hashes) const {
    std::vector<uint64_t> hashes;
    hashes.reserve(table_.size());
    bool reachable = true;
    for (uint32_t g = 0; g < table_.size(); ++g) {
      const StringSlot& slot = view.strings->slots[table_.first_value(g)];
      uint64_t hash = 0;
      reachable &= bloom_hash_value(string_slot_bytes(*view.strings, slot), slot.length, &hash);
      hashes.push_back(hash);
    }
    bloom_hashes->take_hashes(std::move(hashes), reachable);
  }

  // The representatives of the used groups in value order into *distinct;
  // then, over the groups in *group_of_value, the code of every used value
  // (its value's position), 0 for an unused one.
  void sort_groups(const ValueView& view, const UsedValues& used, CodeBlock* group_of_value,
                   std::vector<uint32_t>* distinct) const {
    std::vector<uint32_t> sorted_groups;
    sort_used_groups(view, &sorted_groups);
    distinct->resize(sorted_groups.size());
    std::vector<uint32_t> position_of_group(representative_.size(), 0);
    for (uint32_t p = 0; p < sorted_groups.size(); ++p) {
      (*distinct)[p] = representative_[sorted_groups[p]];
      position_of_group[sorted_groups[p]] = p;
    }
    uint32_t* of = group_of_value->data();
    const uint8_t* marks = used.marks.data();
    for (uint32_t d = 0; d < used.marks.size(); ++d) {
      of[d] = marks[d] ? position_of_group[of[d]] : 0;
    }
  }

 private:
  // A group's place in the sort: the big-endian first eight bytes of its
  // value, zero-filled, then the group.
  struct SortKey {
    uint64_t leading;
    uint32_t group;
  };

  static uint64_t leading_bytes(const uint8_t* bytes, uint32_t length) {
    uint64_t key = 0;
    const uint32_t n = length < 8 ? length : 8;
    for (uint32_t i = 0; i < n; ++i) key |= uint64_t{bytes[i]} << (56 - 8 * i);
    return key;
  }

  // The used groups ascending under value_less of their representatives,
  // compared through a copy of their slots whose long strings point into the
  // table's own copy of their bytes: the sort then reads compact memory
  // instead of slots and strings scattered over the column. Distinct groups
  // compare there as their representatives do in the column. While every
  // long slot's prefix holds its string's first bytes (as in any column built
  // the usual way), value_less orders the strings by their bytes, so the
  // eight bytes after those that all of them share order them as value_less
  // does wherever they differ, and settle most comparisons.
  void sort_used_groups(const ValueView& view, std::vector<uint32_t>* sorted) const {
    const std::vector<uint8_t>& long_bytes = table_.long_bytes();
    std::vector<StringSlot> slots(representative_.size());
    std::vector<SortKey> keys;
    keys.reserve(representative_.size());
    bool prefixes_hold = true;
    auto value_bytes = [&](uint32_t g) -> const uint8_t* {
      if (slots[g].length <= kInlineStringBytes) return slots[g].bytes;
      return long_bytes.data() + table_.long_bytes_offset(g);
    };
    for (uint32_t g = 0; g < representative_.size(); ++g) {
      if (representative_[g] == kNoValue) continue;
      StringSlot slot = view.strings->slots[representative_[g]];
      if (slot.length > kInlineStringBytes) {
        const uint8_t* bytes = long_bytes.data() + table_.long_bytes_offset(g);
        prefixes_hold &= std::memcmp(slot.bytes, bytes, 4) == 0;
        const uint32_t offset = static_cast<uint32_t>(table_.long_bytes_offset(g));
        std::memcpy(slot.bytes + 8, &offset, sizeof offset);
      }
      slots[g] = slot;
      keys.push_back(SortKey{0, g});
    }
    // Bytes every value begins with (URLs, codes with a fixed head) order
    // nothing: the leading bytes are taken after them.
    const uint32_t shared = prefixes_hold ? shared_prefix(keys, slots, value_bytes) : 0;
    for (SortKey& key : keys) {
      key.leading =
          leading_bytes(value_bytes(key.group) + shared, slots[key.group].length - shared);
    }
    StringBody compact = *view.strings;
    compact.slots = slots.data();
    compact.slot_count = slots.size();
    compact.arena = const_cast<uint8_t*>(long_bytes.data());
    compact.arena_used = long_bytes.size();
    compact.arena_capacity = long_bytes.size();
    ValueView groups = view;
    groups.strings = &compact;
    groups.values = reinterpret_cast<const uint8_t*>(slots.data());
    if (prefixes_hold) {
      sort_by_leading_bytes(groups, &keys);
      for (const SortKey& key : keys) sorted->push_back(key.group);
      return;
    }
    for (const SortKey& key : keys) sorted->push_back(key.group);
    sort_value_indices(sorted->data(), sorted->data() + sorted->size(), groups, nullptr);
  }

  // The number of bytes that every group's value begins with.
  template <typename ValueBytes>
  static uint32_t shared_prefix(const std::vector<SortKey>& keys,
                                const std::vector<StringSlot>& slots, ValueBytes value_bytes) {
    if (keys.empty()) return 0;
    const uint8_t* first = value_bytes(keys[0].group);
    uint32_t shared = slots[keys[0].group].length;
    for (const SortKey& key : keys) {
      const uint8_t* bytes = value_bytes(key.group);
      uint32_t n = std::min(shared, slots[key.group].length);
      uint32_t i = 0;
      while (i < n && bytes[i] == first[i]) ++i;
      shared = i;
      if (shared == 0) break;
    }
    return shared;
  }

  // Sorts the keys by their leading bytes, and the runs that share them under
  // value_less. Many keys are radix-sorted first, since a comparison sort of
  // them spends most of its time on mispredicted comparisons.
  static void sort_by_leading_bytes(const ValueView& groups, std::vector<SortKey>* keys) {
    auto less = [&groups](const SortKey& a, const SortKey& b) {
      if (a.leading != b.leading) return a.leading < b.leading;
      return value_less(groups, nullptr, a.group, b.group);
    };
    if (keys->size() < kRadixSortItems) {
      std::sort(keys->begin(), keys->end(), less);
      return;
    }
    radix_sort_by_u64(keys, [](const SortKey& key) { return key.leading; });
    for (auto run = keys->begin(); run != keys->end();) {
      auto end = run + 1;
      while (end != keys->end() && end->leading == run->leading) ++end;
      if (end - run > 1) std::sort(run, end, less);
      run = end;
    }
  }

  // A slot's last eight bytes as a number that orders as they compare
  // bytewise.
  static uint64_t slot_tail(const StringSlot& slot) {
    uint64_t tail = 0;
    for (uint32_t i = 4; i < kInlineStringBytes; ++i) tail = tail << 8 | slot.bytes[i];
    return tail;
  }

  static constexpr uint32_t kNoValue = UINT32_MAX;
  StringGroupTable table_;
  std::vector<uint32_t> representative_;       // per group; kNoValue while no used value has it
  std::vector<uint64_t> representative_tail_;  // per group, for the smallest slot rule
  uint32_t next_ = 0;                          // the first value not grouped
};

// How group_strings left a string column.
enum class Grouped {
  kOrdered,     // distinct values and codes found
  kDeclined,    // the estimate declines ordering
  kNotGrouped,  // crowded: the column is to be sorted
};

// Orders a string column by its groups of equal values. A long plain column
// is grouped first, taking the estimate and the bloom filter's hashes once
// per group, unless its first values or its groups turn out too many to
// repeat enough; then it is first judged by the estimate over its rows,
// which stops as soon as it declines, so a column of distinct strings is
// never grouped whole. Other columns are grouped at once.
Grouped group_strings(const BriselVector& vector, const ValueView& view, bool low_cardinality,
                      BloomHashes* bloom_hashes, UsedValues* used, std::vector<uint32_t>* distinct,
                      CodeBlock* code_of) {
  if (tables_crowded()) return Grouped::kNotGrouped;
  const Representative rule = representative_rule(low_cardinality);
  StringGroups groups(view);
  // Hashes for the bloom filter are given per group, unless the estimate
  // takes them along with its own.
  bool give_bloom_hashes = bloom_hashes != nullptr;
  if (large_plain_column(vector)) {
    const uint32_t stored = static_cast<uint32_t>(used->marks.size());
    const uint32_t max_groups = stored / 4 + static_cast<uint32_t>(kEstimateHashes);
    const StringGroups::Outcome outcome =
        groups.group(view, *used, give_bloom_hashes, max_groups, rule, code_of);
    if (outcome == StringGroups::Outcome::kCrowded) return Grouped::kNotGrouped;
    if (outcome == StringGroups::Outcome::kGrouped) {
      if (give_bloom_hashes) groups.give_bloom_hashes(view, bloom_hashes);
      if (estimate_declines(groups.estimate_distinct(view), *used)) return Grouped::kDeclined;
      groups.sort_groups(view, *used, code_of, distinct);
      return Grouped::kOrdered;
    }
    // Too many groups to go on grouping before the estimate: it goes on over
    // the rest of the values from the groups so far, and stops as soon as it
    // declines, so a column of distinct strings is never grouped whole. The
    // filter's hashes of the values grouped are taken first, so that the
    // estimate can take the rest along.
    const uint32_t first = groups.next();
    if (bloom_hashes != nullptr) bloom_hashes->hash_up_to(first);
    give_bloom_hashes = false;
    if (estimate_declines(estimate_distinct_strings(view, *used, bloom_hashes, first,
                                                    groups.smallest_hashes(view)),
                          *used)) {
      return Grouped::kDeclined;
    }
  }
  if (groups.group(view, *used, give_bloom_hashes, UINT32_MAX, rule, code_of) !=
      StringGroups::Outcome::kGrouped) {
    return Grouped::kNotGrouped;
  }
  if (give_bloom_hashes) groups.give_bloom_hashes(view, bloom_hashes);
  groups.sort_groups(view, *used, code_of, distinct);
  return Grouped::kOrdered;
}

// High cardinality: every used index stands for itself until the merge.
void represent_by_sorting(const UsedValues& used, Representatives* reps) {
  allocate_per_index(used.marks.size(), &reps->of);
  reps->sorted.reserve(used.count);
  for (uint32_t d = 0; d < used.marks.size(); ++d) {
    reps->of[d] = d;
    if (used.marks[d]) reps->sorted.push_back(d);
  }
}

// Walks the sorted representatives, keeping one per value; code_of[d] becomes
// the position of d's value for every used d. The codes are written over
// reps->of, which is not needed afterwards, so
// that the column's scratch holds one array of a code per data index instead
// of two: a representative stands for itself (of[r] == r), so its entry can
// take its code once every representative is marked as coded (mark 2), and a
// used index that is no representative (mark 1) then reads its code from its
// representative's entry. Unused indices get code 0. Sorted equal values
// lie side by side, the first in value_less order first; under the lowest
// index rule the lowest of them stands for their value instead.
void merge_equal_neighbours(const ValueView& view, Representative rule, UsedValues* used,
                            Representatives* reps, std::vector<uint32_t>* distinct,
                            CodeBlock* code_of) {
  CodeBlock& of = reps->of;
  std::vector<uint8_t>& marks = used->marks;
  distinct->reserve(reps->sorted.size());
  for (uint32_t r : reps->sorted) {
    if (distinct->empty() || !values_equal(view, distinct->back(), r)) {
      distinct->push_back(r);
    } else if (rule == Representative::kLowestIndex && r < distinct->back()) {
      distinct->back() = r;
    }
    of[r] = static_cast<uint32_t>(distinct->size() - 1);
    marks[r] = 2;
  }
  for (uint32_t d = 0; d < marks.size(); ++d) {
    if (marks[d] == 1) {
      of[d] = of[of[d]];
    } else if (marks[d] == 0) {
      of[d] = 0;
    }
  }
  *code_of = std::move(of);
}

// Owns one brisel_malloc block until it is handed over.
struct MallocBlock {
  void* ptr = nullptr;
  MallocBlock() = default;
  MallocBlock(const MallocBlock&) = delete;
  MallocBlock& operator=(const MallocBlock&) = delete;
  ~MallocBlock() {
    if (ptr != nullptr) brisel_free(ptr);
  }
  void* release() {
    void* p = ptr;
    ptr = nullptr;
    return p;
  }
};

struct StoredValues {
  MallocBlock values;
  MallocBlock arena;
  uint64_t arena_used = 0;
};

Status copy_fixed_values(const ValueView& view, const std::vector<uint32_t>& distinct,
                         const std::string& name, StoredValues* stored) {
  size_t bytes = distinct.size() * view.item_width;
  stored->values.ptr = brisel_malloc(bytes == 0 ? 1 : bytes);
  if (stored->values.ptr == nullptr) {
    return writer_error(OutOfMemory, "column '%s': %zu data bytes", name.c_str(), bytes);
  }
  uint8_t* out = static_cast<uint8_t*>(stored->values.ptr);
  for (uint32_t d : distinct) {
    std::memcpy(out, view.values + size_t{d} * view.item_width, view.item_width);
    out += view.item_width;
  }
  return Status();
}

// Bytes that the compacted arena of the distinct strings needs.
uint64_t compacted_arena_bytes(const ValueView& view, const std::vector<uint32_t>& distinct) {
  uint64_t bytes = 0;
  for (uint32_t d : distinct) {
    uint32_t length = view.strings->slots[d].length;
    if (length > kInlineStringBytes) bytes += length;
  }
  return bytes;
}

// Slots in value order; the new arena holds each distinct long string once.
Status copy_string_values(const ValueView& view, const std::vector<uint32_t>& distinct,
                          const std::string& name, StoredValues* stored) {
  const StringBody& body = *view.strings;
  uint64_t arena_bytes = compacted_arena_bytes(view, distinct);
  size_t slot_bytes = distinct.size() * sizeof(StringSlot);
  stored->values.ptr = brisel_malloc(slot_bytes == 0 ? 1 : slot_bytes);
  if (stored->values.ptr == nullptr) {
    return writer_error(OutOfMemory, "column '%s': %zu slot bytes", name.c_str(), slot_bytes);
  }
  std::memset(stored->values.ptr, 0, slot_bytes == 0 ? 1 : slot_bytes);
  if (arena_bytes > 0) {
    stored->arena.ptr = brisel_malloc(arena_bytes);
    if (stored->arena.ptr == nullptr) {
      brisel_free(stored->values.release());
      return writer_error(OutOfMemory, "column '%s': %llu arena bytes", name.c_str(),
                          static_cast<unsigned long long>(arena_bytes));
    }
  }
  StringSlot* slots = static_cast<StringSlot*>(stored->values.ptr);
  uint8_t* arena = static_cast<uint8_t*>(stored->arena.ptr);
  uint64_t offset = 0;
  for (size_t i = 0; i < distinct.size(); ++i) {
    const StringSlot& source = body.slots[distinct[i]];
    slots[i] = source;
    if (source.length <= kInlineStringBytes) continue;
    std::memcpy(arena + offset, string_slot_bytes(body, source), source.length);
    uint32_t new_offset = static_cast<uint32_t>(offset);
    std::memcpy(slots[i].bytes + 8, &new_offset, sizeof new_offset);
    offset += source.length;
  }
  stored->arena_used = arena_bytes;
  return Status();
}

Status allocate_codes(const BriselVector& vector, const std::string& name, CodeBlock* codes) {
  if (codes->allocate(vector.length)) return Status();
  return writer_error(OutOfMemory, "column '%s': %zu code bytes", name.c_str(),
                      size_t{vector.length} * sizeof(uint32_t));
}

void row_codes(const BriselVector& vector, const CodeBlock& code_of, CodeBlock* codes) {
  uint32_t* out = codes->data();
  for (uint32_t row = 0; row < vector.length; ++row) {
    out[row] = row_is_valid(vector.validity, row) ? code_of[vector.selection[row]] : 0;
  }
}

void replace_block(void** field, void* block) {
  if (*field != nullptr) brisel_free(*field);
  *field = block;
}

bool payloads_absent(const BriselVector& vector) {
  if (!type_is_string(vector.type)) return false;
  const StringBody* body = static_cast<const StringBody*>(vector.data);
  return body == nullptr || body->payloads_elided != 0;
}

// ---- Fixed-width columns of the identity selection -------------------------

// A dense column (the shared identity selection over at least as many stored
// values) reads row r's value at data index r, and every non-null row uses a
// value of its own: its used values are its non-null rows.
bool dense_rows(const BriselVector& vector) {
  return vector.length <= vector.data_length &&
         is_shared_identity_selection(vector.selection, vector.length);
}

uint32_t count_non_null_rows(const BriselVector& vector) {
  if (vector.validity == nullptr) return vector.length;
  uint32_t valid = 0;
  for (uint32_t row = 0; row < vector.length; ++row) valid += row_is_valid(vector.validity, row);
  return valid;
}

// A flat open-addressing table from a value's item bits to a provisional code
// 1, 2, ... in first-seen order (0 marks an empty slot and, in the codes, a
// null row). Nothing is allocated per value, the key is the value itself, and
// equal bits are equal values, as values_equal has it.
template <typename Key>
class ValueCodeTable {
 public:
  ValueCodeTable() : seed_(process_hash_seed()) { resize(64); }

  // Writes the code of rows [0, length) to out[0, length): each valid row's
  // code, 0 for a null row. The probe loop keeps the table in locals,
  // reloaded only after an insertion, which may grow the table. False, with
  // the codes unusable, when a probe ran past the bound that chance alone
  // never reaches: values crafted to share a home get no quadratic pass.
  bool code_rows(const uint8_t* values, const uint8_t* validity, uint32_t length, uint32_t* out) {
    const Key* keys = keys_.data();
    const uint32_t* codes = codes_.data();
    size_t mask = mask_;
    uint32_t shift = shift_;
    const uint64_t seed = seed_;
    for (uint32_t row = 0; row < length; ++row) {
      if (!row_is_valid(validity, row)) {
        out[row] = 0;
        continue;
      }
      Key key;
      std::memcpy(&key, values + size_t{row} * sizeof(Key), sizeof key);
      size_t slot = home_of(key, seed, shift);
      uint32_t code;
      for (uint32_t probes = 0;; ++probes) {
        code = codes[slot];
        if (code == 0 || keys[slot] == key) break;
        if (probes == kMaxProbes) return false;
        slot = (slot + 1) & mask;
      }
      if (code == 0) {
        code = add(key, slot);
        keys = keys_.data();
        codes = codes_.data();
        mask = mask_;
        shift = shift_;
      }
      out[row] = code;
    }
    return true;
  }

  // The distinct keys; key i has code i + 1.
  const std::vector<Key>& keys() const { return in_order_; }

 private:
  static constexpr uint32_t kMaxProbes = 64;

  // Two multiplies around a shift: the seed moves which keys share a home,
  // and the high bits taken depend on every bit of the key.
  static size_t home_of(Key key, uint64_t seed, uint32_t shift) {
    uint64_t x = (static_cast<uint64_t>(key) ^ seed) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 32;
    return static_cast<size_t>((x * 0xD6E8FEB86659FD93ull) >> shift);
  }

  uint32_t add(Key key, size_t slot) {
    in_order_.push_back(key);
    const uint32_t code = static_cast<uint32_t>(in_order_.size());
    keys_[slot] = key;
    codes_[slot] = code;
    if (over_load(in_order_.size(), codes_.size())) resize(2 * codes_.size());
    return code;
  }

  // An eighth full at most while the table is small and a quarter while it
  // still fits the cache, so that nearly every row finds its value in the
  // first slot it probes (a row that probes further is a mispredicted
  // branch); half full at most when it is large.
  static bool over_load(size_t entries, size_t capacity) {
    if (capacity <= kSparsestSlots) return 8 * entries > capacity;
    if (capacity <= kSparseSlots) return 4 * entries > capacity;
    return 2 * entries > capacity;
  }
  static constexpr size_t kSparsestSlots = size_t{1} << 12;
  static constexpr size_t kSparseSlots = size_t{1} << 16;

  // Below the load limit after every insertion, so a probe always ends.
  void resize(size_t capacity) {
    keys_.assign(capacity, Key{});
    codes_.assign(capacity, 0);
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<uint32_t>(__builtin_ctzll(capacity));
    for (size_t i = 0; i < in_order_.size(); ++i) {
      size_t slot = home_of(in_order_[i], seed_, shift_);
      while (codes_[slot] != 0) slot = (slot + 1) & mask_;
      keys_[slot] = in_order_[i];
      codes_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<Key> keys_;
  std::vector<uint32_t> codes_;
  std::vector<Key> in_order_;
  uint64_t seed_;
  size_t mask_ = 0;
  uint32_t shift_ = 0;
};

// Every non-null row's provisional code, in the pass that finds the distinct
// values, into the vector.length codes at `codes`; null rows get 0. The
// distinct values' item bytes go to *distinct in first-seen order.
// Not inlined: inside order_column the probe loop's state would not stay
// in registers.
template <typename Key>
__attribute__((noinline)) bool provisional_codes(const BriselVector& vector, uint32_t* codes,
                                                 std::vector<uint8_t>* distinct) {
  ValueCodeTable<Key> table;
  if (!table.code_rows(static_cast<const uint8_t*>(vector.data), vector.validity, vector.length,
                       codes)) {
    return false;
  }
  const std::vector<Key>& keys = table.keys();
  distinct->resize(keys.size() * sizeof(Key));
  if (!keys.empty()) std::memcpy(distinct->data(), keys.data(), distinct->size());
  return true;
}

bool provisional_codes_of_width(const BriselVector& vector, uint64_t item_width, uint32_t* codes,
                                std::vector<uint8_t>* distinct) {
  switch (item_width) {
    case 1:
      return provisional_codes<uint8_t>(vector, codes, distinct);
    case 2:
      return provisional_codes<uint16_t>(vector, codes, distinct);
    case 4:
      return provisional_codes<uint32_t>(vector, codes, distinct);
    case 8:
      return provisional_codes<uint64_t>(vector, codes, distinct);
    default:
      return false;
  }
}

// Whether order_dense_fixed_column decides the column: a dense column of a
// numeric type whose items are one machine word. Sorting only the distinct
// values and coding the rows in the pass that finds them gives the values
// and codes that the general path gives, without its per-value arrays.
bool dense_fixed_column(const BriselVector& vector, const LogicalType* logical) {
  if (type_is_string(vector.type) || comparator_for_type(vector.type) == nullptr) return false;
  const uint64_t width = item_width_of(vector, logical);
  if (width != 1 && width != 2 && width != 4 && width != 8) return false;
  return dense_rows(vector);
}

}  // namespace

CodeBlock::CodeBlock(CodeBlock&& other) noexcept
    : codes_(std::exchange(other.codes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CodeBlock& CodeBlock::operator=(CodeBlock&& other) noexcept {
  if (this != &other) {
    clear();
    codes_ = std::exchange(other.codes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool CodeBlock::allocate(size_t count) {
  clear();
  if (count == 0) return true;
  codes_ = static_cast<uint32_t*>(brisel_malloc(count * sizeof(uint32_t)));
  if (codes_ == nullptr) return false;
  size_ = count;
  return true;
}

void CodeBlock::clear() {
  if (codes_ != nullptr) brisel_free(codes_);
  codes_ = nullptr;
  size_ = 0;
}

bool operator==(const CodeBlock& a, const CodeBlock& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const CodeBlock& a, const std::vector<uint32_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

OrderedColumn::~OrderedColumn() {
  if (values != nullptr) brisel_free(values);
  if (arena != nullptr) brisel_free(arena);
}

OrderedColumn::OrderedColumn(OrderedColumn&& other) noexcept
    : ordered(other.ordered),
      values(std::exchange(other.values, nullptr)),
      arena(std::exchange(other.arena, nullptr)),
      arena_used(std::exchange(other.arena_used, 0)),
      slot_count(std::exchange(other.slot_count, 0)),
      codes(std::move(other.codes)),
      distinct_count(std::exchange(other.distinct_count, 0)),
      flags(std::exchange(other.flags, 0)) {
  other.ordered = 0;
  other.codes.clear();
}

OrderedColumn& OrderedColumn::operator=(OrderedColumn&& other) noexcept {
  if (this != &other) {
    OrderedColumn taken(std::move(other));
    std::swap(ordered, taken.ordered);
    std::swap(values, taken.values);
    std::swap(arena, taken.arena);
    std::swap(arena_used, taken.arena_used);
    std::swap(slot_count, taken.slot_count);
    std::swap(codes, taken.codes);
    std::swap(distinct_count, taken.distinct_count);
    std::swap(flags, taken.flags);
  }
  return *this;
}

namespace {

// Hands the ordered values and codes to *out; nothing here can fail, so the
// result is installed whole or not at all.
void install_ordered(const BriselVector& vector, bool is_string, uint32_t distinct_count,
                     StoredValues* stored, CodeBlock* codes, OrderedColumn* out) {
  replace_block(&out->values, stored->values.release());
  if (is_string) {
    if (out->arena != nullptr) brisel_free(out->arena);
    out->arena = static_cast<uint8_t*>(stored->arena.release());
    out->arena_used = stored->arena_used;
    out->slot_count = distinct_count;
  }
  out->codes = std::move(*codes);
  out->distinct_count = distinct_count;
  out->flags = static_cast<uint8_t>((vector.flags & kCarriedVectorFlags) | kSortedDistinctFlags);
  out->ordered = 1;
}

// order_column for a column that dense_fixed_column accepts and that the
// sample has not declined. *crowded, with nothing done, when values crafted
// to share homes in the table crowd it: the general path decides then.
Status order_dense_fixed_column(const BriselVector& vector, const LogicalType* logical,
                                const std::string& name, OrderedColumn* out, bool* crowded) {
  const uint32_t non_null = count_non_null_rows(vector);
  if (non_null == 0) return Status();
  const uint64_t item_width = item_width_of(vector, logical);
  CodeBlock codes;
  KORVO_RETURN_IF_ERROR(allocate_codes(vector, name, &codes));
  std::vector<uint8_t> first_seen;
  *crowded = tables_crowded() ||
             !provisional_codes_of_width(vector, item_width, codes.data(), &first_seen);
  if (*crowded) return Status();
  const uint32_t distinct_count = static_cast<uint32_t>(first_seen.size() / item_width);
  // Every used value distinct: nothing to gain.
  if (distinct_count == non_null) return Status();

  ValueView view;
  view.values = first_seen.data();
  view.item_width = static_cast<size_t>(item_width);
  std::vector<uint32_t> sorted(distinct_count);
  for (uint32_t i = 0; i < distinct_count; ++i) sorted[i] = i;
  sort_value_indices(sorted.data(), sorted.data() + sorted.size(), view,
                     comparator_for_type(vector.type));

  StoredValues stored;
  KORVO_RETURN_IF_ERROR(copy_fixed_values(view, sorted, name, &stored));
  // Provisional code p + 1 becomes the position of value p; a null row's 0
  // stays 0.
  std::vector<uint32_t> final_code(size_t{distinct_count} + 1, 0);
  for (uint32_t position = 0; position < distinct_count; ++position) {
    final_code[size_t{sorted[position]} + 1] = position;
  }
  for (uint32_t& code : codes) code = final_code[code];
  install_ordered(vector, false, distinct_count, &stored, &codes, out);
  return Status();
}

}  // namespace

void set_ordering_tables_crowded_for_testing(bool crowded) {
  tables_crowded_for_testing.store(crowded, std::memory_order_relaxed);
}

Status order_column(const BriselVector& vector, const LogicalType* logical, const std::string& name,
                    OrderedColumn* out, BloomHashes* bloom_hashes) {
  out->ordered = 0;
  if (!type_is_orderable(vector.type) || payloads_absent(vector) || vector.length == 0) {
    return Status();
  }

  if (declines_on_sample_alone(vector, logical)) return Status();
  if (dense_fixed_column(vector, logical)) {
    bool crowded = false;
    KORVO_RETURN_IF_ERROR(order_dense_fixed_column(vector, logical, name, out, &crowded));
    if (!crowded) return Status();
  }

  UsedValues used;
  KORVO_RETURN_IF_ERROR(mark_used_values(vector, name, &used));
  if (used.count == 0) return Status();

  uint64_t item_width = item_width_of(vector, logical);
  if (item_width == 0) {
    return writer_error(UnsupportedType, "column '%s': no fixed item width for physical type %u",
                        name.c_str(), vector.type);
  }
  ValueView view = make_value_view(vector, item_width);
  ValueComparator comparator = comparator_for_type(vector.type);

  Sample sample = sample_column(vector, view);
  bool low_cardinality = sample.low_cardinality();
  const Representative rule = representative_rule(low_cardinality);
  std::vector<uint32_t> distinct;
  CodeBlock code_of;
  const Grouped grouped = view.is_string ? group_strings(vector, view, low_cardinality,
                                                         bloom_hashes, &used, &distinct, &code_of)
                                         : Grouped::kNotGrouped;
  if (grouped == Grouped::kDeclined) return Status();
  if (grouped == Grouped::kNotGrouped) {
    if (large_plain_column_declines(vector, view, used, low_cardinality, bloom_hashes)) {
      return Status();
    }
    // Fixed-width values are equal only with identical bytes, so the lowest
    // index holding a value is also the first in value_less order: hashing
    // serves either rule. Values that crowd the hash set are sorted instead.
    Representatives reps;
    if (view.is_string || !represent_by_hashing(view, used, sample, &reps)) {
      reps = Representatives();
      represent_by_sorting(used, &reps);
    }
    sort_value_indices(reps.sorted.data(), reps.sorted.data() + reps.sorted.size(), view,
                       comparator);
    merge_equal_neighbours(view, rule, &used, &reps, &distinct, &code_of);
  }
  if (distinct.size() == used.count && vector.data_length >= vector.length) return Status();

  // Slots address the arena with 32-bit offsets. Distinct long strings that
  // overlap in the vector's arena can need more than that once each is stored
  // separately; such a column is written as it is rather than with offsets
  // that wrap.
  if (view.is_string && compacted_arena_bytes(view, distinct) > UINT32_MAX) return Status();

  StoredValues stored;
  if (view.is_string) {
    KORVO_RETURN_IF_ERROR(copy_string_values(view, distinct, name, &stored));
  } else {
    KORVO_RETURN_IF_ERROR(copy_fixed_values(view, distinct, name, &stored));
  }
  CodeBlock codes;
  if (is_shared_identity_selection(vector.selection, vector.length) &&
      vector.data_length == vector.length) {
    // Row r reads index r and no other row does: a row's code is its
    // index's, 0 for a null row's unused index. The codes are the rows'.
    codes = std::move(code_of);
  } else {
    KORVO_RETURN_IF_ERROR(allocate_codes(vector, name, &codes));
    row_codes(vector, code_of, &codes);
  }

  install_ordered(vector, view.is_string, static_cast<uint32_t>(distinct.size()), &stored, &codes,
                  out);
  return Status();
}

}  // namespace korvo
