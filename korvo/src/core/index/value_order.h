// Re-encoding a column as its sorted distinct values plus one code per row,
// when that is worthwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/brisel.h"
#include "korvo/status.h"

namespace korvo {

class BloomHashes;

// Vector flags of an ordered column: its stored values are sorted and distinct.
constexpr uint8_t kSortedDistinctFlags = 0x0C;

// One code per row in a brisel_malloc block. The coding pass writes every
// code before anything reads one, so the block need not be zero-filled: a
// large one comes warm from the page cache, where a fresh std::vector of tens
// of megabytes would fault in and zero every page on each write.
class CodeBlock {
 public:
  using value_type = uint32_t;
  using iterator = uint32_t*;
  using const_iterator = const uint32_t*;

  CodeBlock() = default;
  CodeBlock(const CodeBlock&) = delete;
  CodeBlock& operator=(const CodeBlock&) = delete;
  CodeBlock(CodeBlock&& other) noexcept;
  CodeBlock& operator=(CodeBlock&& other) noexcept;
  ~CodeBlock() { clear(); }

  // Replaces the block with one of `count` codes of indeterminate value;
  // false (the block left empty) when none can be had.
  bool allocate(size_t count);
  // Frees the block; size() is 0 afterwards.
  void clear();

  uint32_t* data() { return codes_; }
  const uint32_t* data() const { return codes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t& operator[](size_t i) { return codes_[i]; }
  uint32_t operator[](size_t i) const { return codes_[i]; }
  iterator begin() { return codes_; }
  iterator end() { return codes_ + size_; }
  const_iterator begin() const { return codes_; }
  const_iterator end() const { return codes_ + size_; }

 private:
  uint32_t* codes_ = nullptr;
  size_t size_ = 0;
};

bool operator==(const CodeBlock& a, const CodeBlock& b);
bool operator==(const CodeBlock& a, const std::vector<uint32_t>& b);

// The result of order_column. The record owns `values` and `arena` (blocks of
// brisel_malloc) and releases them with brisel_free when it is destroyed, so a
// holder never frees them itself; it may take a buffer over by setting the
// field to null.
struct OrderedColumn {
  uint8_t ordered = 0;       // 1 when the fields below hold a result
  void* values = nullptr;    // distinct_count items (StringSlots for strings), ascending
  uint8_t* arena = nullptr;  // strings: bytes of every distinct long string, in value order
  uint64_t arena_used = 0;   // strings: bytes in arena
  uint64_t slot_count = 0;   // strings: slots in values (== distinct_count)
  CodeBlock codes;           // one per row: position in values; 0 for a null row
  uint32_t distinct_count = 0;
  uint8_t flags = 0;  // VectorFlags of the re-encoded column

  OrderedColumn() = default;
  OrderedColumn(const OrderedColumn&) = delete;
  OrderedColumn& operator=(const OrderedColumn&) = delete;
  // Moving hands the buffers over and leaves the source empty.
  OrderedColumn(OrderedColumn&& other) noexcept;
  OrderedColumn& operator=(OrderedColumn&& other) noexcept;
  ~OrderedColumn();
};

// Orders the column into *out when that pays: an orderable type with its
// string payloads present, at least one non-null row, the cardinality tests
// for long columns, and fewer distinct values than stored values or rows.
// Declining returns success with out->ordered == 0 and *out otherwise
// unchanged. Fails with code 7 for a non-null row's selection code at or above
// data_length, 10 for a type without an item width, 11 when the ordered
// values, slots, arena or codes cannot be allocated; out->ordered stays 0 then. A
// long fixed-width column with as many stored values as rows that its sample
// shows to be of high cardinality is declined before its whole selection is
// read, so a caller that stores it must check its codes itself (the writer
// does).
//
// `bloom_hashes`, when not null, is a started BloomHashes of the same vector:
// where the decision hashes the used strings for its distinct estimate, the
// bloom filter's hashes of the same stored values are taken run by run
// alongside, so the strings come from memory once for both. Any prefix of
// the values may be left hashed.
Status order_column(const BriselVector& vector, const LogicalType* logical, const std::string& name,
                    OrderedColumn* out, BloomHashes* bloom_hashes = nullptr);

// For tests: while set, every hash table of order_column counts as crowded,
// so the columns take the sort that values crafted against the tables meet;
// it gives the same results. Off by default.
void set_ordering_tables_crowded_for_testing(bool crowded);

}  // namespace korvo
