#include "writer/column_encoding.h"

#include "core/format/format_rules.h"
#include "core/format/selection_scan.h"
#include "core/format/string_slots.h"

#include <limits>

#include "core/encoding/bitpack.h"
#include "core/encoding/delta.h"
#include "core/error_status.h"
#include "core/format/little_endian.h"
#include "writer/read_acceleration.h"

namespace korvo {

namespace {

uint16_t kind_code(SectionKind kind) { return to_underlying(kind); }
uint16_t encoding_code(SectionEncoding encoding) { return to_underlying(encoding); }

uint32_t load_slot_u32(const StringSlot& slot, size_t byte) { return load_u32(slot.bytes + byte); }

// ---- Shape checks that keep the file readable --------------------------------

// The readers refuse columns nested deeper than kMaxNestingDepth, so a tree
// that deep is refused here, before anything of it is written. The walk is a
// loop over the owner chain, not a recursion.
Status check_nesting(const MorselColumn& column, const std::string& name) {
  const BriselVector* view = &column.view;
  const VectorOwner* owner = column.owner.get();
  int depth = 0;
  while (view->type == BRISEL_ARRAY && owner != nullptr && owner->child != nullptr) {
    if (++depth > kMaxNestingDepth) {
      return writer_error(
          Malformed, "column '%s': ARRAY nesting exceeds %d levels; a reader would refuse the file",
          name.c_str(), kMaxNestingDepth);
    }
    owner = owner->child.get();
    view = &owner->view;
  }
  return Status();
}

// ---- Selection kind ---------------------------------------------------------

Status null_selection_failure(const std::string& name) {
  return writer_error(
      Malformed,
      "column '%s': selection is null; the unified vector model guarantees it is never null",
      name.c_str());
}

Status decide_selection_kind(const BriselVector& vector, const ColumnValues& values,
                             const std::string& name, SelectionKind* kind) {
  const uint32_t length = vector.length;
  const uint32_t data_length = values.data_length;
  if (length == 0) {
    // No rows: nothing reads the selection. An IDENTITY column must have as
    // many stored values as rows, so stored values without rows (a constant
    // vector of length 0) are kept as CONSTANT, which a reader accepts with
    // any data_length when there are no rows.
    *kind = data_length == 0 ? SelectionKind::IDENTITY : SelectionKind::CONSTANT;
    return Status();
  }
  const uint32_t* selection = values.selection;
  if (selection == nullptr) return null_selection_failure(name);
  // Codes that ordering built need no scan: each lies below the distinct
  // count, which lies below the row count (ordering declines otherwise), so
  // they are never the identity; and each value is some valid row's, so the
  // codes are all 0 exactly when there is one value.
  if (values.value_order == to_underlying(ValueOrder::SORTED_DISTINCT)) {
    *kind = data_length == 1 ? SelectionKind::CONSTANT : SelectionKind::STORED;
    return Status();
  }
  // The shared identity and zero selections are known without reading them:
  // only a vector with one of them whose codes may be out of range is scanned.
  bool identity = true;
  bool all_zero = true;
  uint32_t scan_from = 0;
  if (is_shared_identity_selection(selection, length) && length <= data_length) {
    all_zero = length == 1;
    scan_from = length;
  } else if (is_shared_zero_selection(selection, length) && data_length != 0) {
    identity = length == 1;
    scan_from = length;
  }
  // The selection of every column is scanned in full, a block at a time; a
  // block holding an out-of-range code is searched again for the first one.
  for (uint32_t start = scan_from; start < length; start += kSelectionScanBlock) {
    const uint32_t end =
        length - start < kSelectionScanBlock ? length : start + kSelectionScanBlock;
    CodeScan scan;
    scan_code_block(selection, start, end, data_length, &scan);
    if (scan.out_of_range != 0) {
      const uint32_t row = first_code_out_of_range(selection, start, end, data_length);
      return writer_error(Malformed,
                          "column '%s': selection[%u] == %u is out of range for data_length %u",
                          name.c_str(), row, selection[row], data_length);
    }
    identity = identity && scan.differs_from_row == 0;
    all_zero = all_zero && scan.non_zero == 0;
  }
  if (identity) {
    // Codes 0, 1, 2, ... below data_length leave data_length >= length. A
    // file's IDENTITY column holds exactly as many values as rows, so a
    // dictionary whose codes happen to read as the identity but that stores
    // more values (one row showing value 0 of two; the first rows of a larger
    // dictionary) keeps its selection: STORED reads back the same rows.
    *kind = data_length == length ? SelectionKind::IDENTITY : SelectionKind::STORED;
  } else if (all_zero && data_length == 1) {
    // Codes that are all 0 over more stored values (the first rows of a
    // dictionary that all show its first value) keep their selection too:
    // whether a morsel can be written never depends on which codes it holds.
    *kind = SelectionKind::CONSTANT;
  } else {
    *kind = SelectionKind::STORED;
  }
  return Status();
}

// ARRAY offsets are stored per row (length + 1 of them), so a selection over
// them has nothing to address beyond the rows; readers accept an ARRAY
// column only with the identity selection.
Status check_array_identity(const BriselVector& vector, SelectionKind kind,
                            const std::string& name) {
  if (vector.type != BRISEL_ARRAY || kind == SelectionKind::IDENTITY) return Status();
  return writer_error(Malformed,
                      "column '%s': ARRAY vector has selection_kind %u, not IDENTITY (1), "
                      "over %u rows and %u stored values — its offsets are counted over rows, "
                      "so only the identity selection can address them",
                      name.c_str(), static_cast<unsigned>(to_underlying(kind)), vector.length,
                      vector.data_length);
}

// The reader refuses SEL_IDENTITY on a column that is not IDENTITY and
// SEL_PERMUTATION with data_length != length (IDENTITY has both equal), so a
// vector whose flags contradict its selection is refused here.
Status check_flags_agree(const ColumnValues& values, uint32_t length, SelectionKind kind,
                         const std::string& name) {
  return check_flags_against_selection(values.vector_flags, to_underlying(kind), values.data_length,
                                       length, name, MessageBuffer::Writer);
}

// ---- Strings ----------------------------------------------------------------

// Checks the StringBody that the vector's data addresses and takes its string
// fields into `values`. Every slot is examined, not only the first
// data_length, because every slot is written.
Status check_string_body(const BriselVector& vector, const std::string& name,
                         ColumnValues* values) {
  const StringBody* body = static_cast<const StringBody*>(vector.data);
  if (body == nullptr) {
    return writer_error(Malformed, "column '%s': string vector has null data", name.c_str());
  }
  const unsigned long long slot_count = body->slot_count;
  if (vector.data_length > body->slot_count) {
    return writer_error(Malformed, "column '%s': data_length %u exceeds slot count %llu",
                        name.c_str(), vector.data_length, slot_count);
  }
  if (body->slots == nullptr && body->slot_count != 0) {
    return writer_error(Malformed, "column '%s': %llu slots but null slot array", name.c_str(),
                        slot_count);
  }
  if (body->slot_count > std::numeric_limits<uint64_t>::max() / kStringSlotBytes) {
    return writer_error(Malformed, "column '%s': %llu slots overflow a 64-bit section size",
                        name.c_str(), slot_count);
  }
  // Without elided payloads only a slot past the arena fails: the search
  // starts at the first block that holds one.
  const uint64_t first = body->payloads_elided
                             ? 0
                             : first_block_past_arena(reinterpret_cast<const uint8_t*>(body->slots),
                                                      body->slot_count, body->arena_used);
  for (uint64_t i = first; i < body->slot_count; ++i) {
    const StringSlot& slot = body->slots[i];
    if (slot.length <= kInlineStringBytes) continue;
    const uint32_t offset = load_slot_u32(slot, 8);
    if (body->payloads_elided) {
      if (offset != kElidedArenaOffset) {
        return writer_error(
            Malformed,
            "column '%s': payloads_elided is set but slot %llu carries arena offset %u, "
            "not the elided trap value",
            name.c_str(), static_cast<unsigned long long>(i), offset);
      }
    } else {
      const uint64_t end = static_cast<uint64_t>(offset) + slot.length;
      if (end > body->arena_used) {
        return writer_error(
            Malformed,
            "column '%s': slot %llu spans arena bytes [%u, %llu) but only %llu bytes are used",
            name.c_str(), static_cast<unsigned long long>(i), offset,
            static_cast<unsigned long long>(end),
            static_cast<unsigned long long>(body->arena_used));
      }
    }
  }
  if (body->payloads_elided && body->arena_used != 0) {
    return writer_error(Malformed, "column '%s': payloads_elided is set but arena_used is %llu",
                        name.c_str(), static_cast<unsigned long long>(body->arena_used));
  }
  values->slots = body->slots;
  values->arena = body->arena;
  values->slot_count = body->slot_count;
  values->arena_used = body->arena_used;
  values->arena_capacity = body->arena_capacity;
  values->payloads_elided = body->payloads_elided;
  values->strings_checked = true;
  return Status();
}

Status null_arena_failure(const ColumnValues& values, const std::string& name) {
  return writer_error(Malformed, "column '%s': arena_used is %llu but the arena is null",
                      name.c_str(), static_cast<unsigned long long>(values.arena_used));
}

bool arena_is_missing(const ColumnValues& values) {
  return values.arena_used != 0 && values.arena == nullptr;
}

void write_string_sections(SectionWriter& writer, const ColumnValues& values) {
  write_section(writer, kind_code(SectionKind::SLOTS), encoding_code(SectionEncoding::PLAIN),
                values.slots, values.slot_count * kStringSlotBytes,
                values.slot_count * kStringSlotBytes);
}

// ---- Fixed-size data --------------------------------------------------------

// Bytes of the DATA section of a non-string, non-null column, or a failure
// before anything is written: code 10 for a type without an item width, 7 for
// a size beyond 64 bits or values declared behind a null pointer.
Status plan_data_bytes(const BriselVector& vector, const ColumnValues& values,
                       const LogicalType* logical, const std::string& name, uint64_t* bytes,
                       uint64_t* item_width) {
  *item_width = 0;
  if (vector.type == BRISEL_BOOL) {
    *bytes = bitmap_bytes(values.data_length);
  } else if (vector.type == BRISEL_ARRAY) {
    *bytes = array_offsets_bytes(vector.length);
  } else {
    const uint64_t width = fixed_item_width(vector.type, logical);
    if (width == 0) {
      return writer_error(UnsupportedType, "column '%s': no fixed item width for physical type %u",
                          name.c_str(), vector.type);
    }
    if (values.data_length != 0 &&
        width > std::numeric_limits<uint64_t>::max() / values.data_length) {
      return writer_error(Malformed,
                          "column '%s': %u values of %llu bytes overflow a 64-bit section size",
                          name.c_str(), values.data_length, static_cast<unsigned long long>(width));
    }
    *item_width = width;
    *bytes = width * values.data_length;
  }
  if (*bytes != 0 && values.data == nullptr) {
    return writer_error(Malformed,
                        "column '%s': data is null but %llu bytes of values are declared",
                        name.c_str(), static_cast<unsigned long long>(*bytes));
  }
  return Status();
}

// The offsets rule that the reader holds a file to, checked here before the
// parent writes anything. Without a child owner the child's length is
// unknown, and the missing child is reported after the parent's sections, as
// for any ARRAY column.
Status check_array_offsets(const MorselColumn& column, const ColumnValues& values,
                           const std::string& name) {
  const VectorOwner* child = column.owner ? column.owner->child.get() : nullptr;
  return korvo::check_array_offsets(static_cast<const uint8_t*>(values.data), column.view.length,
                                    child != nullptr ? &child->view.length : nullptr, name,
                                    MessageBuffer::Writer);
}

// ---- Validity and selection -----------------------------------------------

// True when one of the first `length` bits of the bitmap is clear.
bool has_null_row(const uint8_t* validity, uint32_t length) {
  const uint32_t full_bytes = length / 8;
  for (uint32_t i = 0; i < full_bytes; ++i) {
    if (validity[i] != 0xFF) return true;
  }
  const uint32_t tail_bits = length % 8;
  if (tail_bits == 0) return false;
  const uint8_t mask = static_cast<uint8_t>((1u << tail_bits) - 1);
  return (validity[full_bytes] & mask) != mask;
}

void write_validity(SectionWriter& writer, const BriselVector& vector) {
  if (vector.validity == nullptr || !has_null_row(vector.validity, vector.length)) return;
  const uint64_t bytes = bitmap_bytes(vector.length);
  write_section(writer, kind_code(SectionKind::VALIDITY), encoding_code(SectionEncoding::PLAIN),
                vector.validity, bytes, bytes);
}

void write_selection(SectionWriter& writer, const ColumnValues& values, uint32_t length) {
  const uint64_t plain = selection_bytes(length);
  std::vector<uint8_t> packed;
  if (bitpack_encode_codes(values.selection, length, values.data_length, packed)) {
    write_section(writer, kind_code(SectionKind::SELECTION),
                  encoding_code(SectionEncoding::BITPACK), packed.data(), packed.size(), plain);
  } else {
    write_section(writer, kind_code(SectionKind::SELECTION), encoding_code(SectionEncoding::PLAIN),
                  values.selection, plain, plain);
  }
}

void write_data(SectionWriter& writer, const ColumnValues& values, uint64_t bytes,
                uint64_t item_width) {
  if (values.try_delta && encoding_fits_kind(kind_code(SectionKind::DATA),
                                             encoding_code(SectionEncoding::DELTA_BITPACK),
                                             static_cast<size_t>(item_width))) {
    std::vector<uint8_t> delta;
    if (delta_bitpack_encode(values.data, values.data_length, static_cast<size_t>(item_width),
                             delta)) {
      write_section(writer, kind_code(SectionKind::DATA),
                    encoding_code(SectionEncoding::DELTA_BITPACK), delta.data(), delta.size(),
                    bytes);
      return;
    }
  }
  write_section(writer, kind_code(SectionKind::DATA), encoding_code(SectionEncoding::PLAIN),
                values.data, bytes, bytes);
}

// What is known of the vector's own selection once its kind is decided: for
// a column written as it is, choosing its selection kind read every code (or
// knew the shared buffer); an ordered column's kind describes its codes, and
// ordering only checked the codes of non-null rows.
RowCodes own_row_codes(const BriselVector& vector, const ColumnValues& values, SelectionKind kind) {
  if (values.value_order == to_underlying(ValueOrder::UNORDERED)) {
    return kind == SelectionKind::IDENTITY ? RowCodes::IDENTITY : RowCodes::IN_RANGE;
  }
  if (is_shared_identity_selection(vector.selection, vector.length) &&
      vector.length <= vector.data_length) {
    return RowCodes::IDENTITY;
  }
  return RowCodes::NON_NULL_IN_RANGE;
}

// ---- The ARRAY child ----------------------------------------------------------

Status encode_array_child(SectionWriter& writer, const MorselColumn& column,
                          const std::string& name, uint32_t field_id, const WriteOptions& options,
                          ColumnNode& build) {
  if (!column.owner || column.owner->child == nullptr) {
    return writer_error(
        Malformed, "column '%s': ARRAY column has no child owner; its elements are unreachable",
        name.c_str());
  }
  MorselColumn child;
  child.view = column.owner->child->view;
  // Shares ownership with the parent's owner, which owns the child.
  child.owner = std::shared_ptr<VectorOwner>(column.owner, column.owner->child.get());
  build.children.emplace_back();
  KORVO_RETURN_IF_ERROR(encode_column(writer, child, name + ".element", field_id, options, false,
                                      build.children.back()));
  build.descriptor.child_count = 1;
  return Status();
}

// ---- The column's own fields ------------------------------------------------------

// The descriptor's fields that come from the vector and its owner: name,
// field id, type, flags, lengths and the logical type.
Status describe_column(const MorselColumn& column, const std::string& name, uint32_t field_id,
                       ColumnNode& build, const LogicalType** logical) {
  const BriselVector& vector = column.view;
  ColumnDescriptor& descriptor = build.descriptor;
  build.name = name;
  if (name.size() > std::numeric_limits<uint32_t>::max()) {
    return writer_error(Malformed,
                        "column name is %zu bytes, which exceeds the 32-bit name_length field",
                        name.size());
  }
  descriptor.field_id = field_id;
  descriptor.name_length = static_cast<uint32_t>(name.size());
  descriptor.type = vector.type;
  descriptor.vector_flags = vector.flags;
  descriptor.length = vector.length;
  descriptor.data_length = vector.data_length;
  descriptor.value_order = to_underlying(ValueOrder::UNORDERED);

  *logical = column.owner ? column.owner->logical_type : nullptr;
  if (*logical != nullptr) {
    descriptor.has_logical = 1;
    build.logical = logical_type_identity(**logical);  // the two reserved bytes stay 0
  } else if (type_needs_logical_type(vector.type)) {
    return writer_error(
        Malformed,
        "column '%s': physical type %u requires a LogicalType descriptor and has none — "
        "the stored bits would be uninterpretable",
        name.c_str(), vector.type);
  }
  return Status();
}

// Items up to this width are copied a chunk at a time with the statistics
// pass, a chunk's values then staying in the cache; wider ones (fixed-size
// lists, which keep no statistics but the null count) are written whole.
constexpr uint64_t kLargestChunkedItem = 16;

// Sizes of the data that write_required_sections will write.
struct DataPlan {
  uint64_t data_bytes = 0;
  uint64_t item_width = 0;
};

// Everything that can refuse the column's data, checked before its first
// section is written.
Status plan_column_data(const MorselColumn& column, ColumnValues& values,
                        const LogicalType* logical, const std::string& name, DataPlan* plan) {
  const BriselVector& vector = column.view;
  if (type_is_string(vector.type)) {
    return values.strings_checked ? Status() : check_string_body(vector, name, &values);
  }
  if (vector.type == BRISEL_NULL) return Status();
  KORVO_RETURN_IF_ERROR(
      plan_data_bytes(vector, values, logical, name, &plan->data_bytes, &plan->item_width));
  if (vector.type == BRISEL_ARRAY) return check_array_offsets(column, values, name);
  return Status();
}

// Copies each chunk's values into the DATA section just before the
// statistics pass reads them: chunk c's rows are chunk c's values under the
// identity selection.
class DataChunkCopier final : public ChunkHook {
 public:
  DataChunkCopier(PlainSectionAppender& data, const void* values, uint64_t item_width)
      : data_(data), values_(static_cast<const uint8_t*>(values)), item_width_(item_width) {}

  void before_chunk(uint32_t first, uint32_t end) override {
    data_.append(values_ + first * item_width_, static_cast<size_t>((end - first) * item_width_));
  }

 private:
  PlainSectionAppender& data_;
  const uint8_t* values_;
  uint64_t item_width_;
};

// With read acceleration the statistics pass reads every row's value. For a
// column written as it is with the identity selection whose DATA section is
// stored plain, it runs while DATA is copied into the image, a chunk at a
// time, so the values come from memory once for the copy, the checksum and
// the statistics alike.
bool statistics_ride_on_data(const BriselVector& vector, const ColumnValues& values,
                             const DataPlan& plan, SelectionKind kind,
                             const WriteOptions& options) {
  return options.read_acceleration && values.value_order == to_underlying(ValueOrder::UNORDERED) &&
         kind == SelectionKind::IDENTITY && !values.try_delta && plan.item_width != 0 &&
         plan.item_width <= kLargestChunkedItem &&
         plan.data_bytes == uint64_t{vector.length} * plan.item_width;
}

// The DATA section as write_data writes it for a column that
// statistics_ride_on_data accepts. The codec has the first say: when it
// saves space the section is compressed and false is returned (the
// statistics still to be gathered); when it declines (values that do not
// compress), the plain copy that follows carries the statistics pass, which
// then does not read the values from memory a second time.
bool write_data_with_statistics(SectionWriter& writer, const MorselColumn& column,
                                const LogicalType* logical, const ColumnValues& values,
                                const DataPlan& plan, ColumnNode& build) {
  if (write_section_compressed(writer, kind_code(SectionKind::DATA),
                               encoding_code(SectionEncoding::PLAIN), values.data, plan.data_bytes,
                               plan.data_bytes)) {
    return false;
  }
  PlainSectionAppender data(writer, kind_code(SectionKind::DATA), plan.data_bytes);
  DataChunkCopier copier(data, values.data, plan.item_width);
  add_statistics_and_zone_map(writer, column, logical, values, RowCodes::IDENTITY, &copier, build);
  data.finish();
  return true;
}

// The required sections: data (or slots and arena), validity, selection. Sets
// *statistics_done when the statistics were gathered with the data.
Status write_required_sections(SectionWriter& writer, const MorselColumn& column,
                               const LogicalType* logical, const ColumnValues& values,
                               const DataPlan& plan, SelectionKind kind, const std::string& name,
                               const WriteOptions& options, ColumnNode& build,
                               bool* statistics_done) {
  const BriselVector& vector = column.view;
  ColumnDescriptor& descriptor = build.descriptor;
  *statistics_done = false;
  if (type_is_string(vector.type)) {
    descriptor.slot_count = values.slot_count;
    descriptor.arena_used = values.arena_used;
    descriptor.arena_capacity = values.arena_capacity;
    descriptor.payloads_elided = values.payloads_elided;
    write_string_sections(writer, values);
    if (values.arena_used != 0) {
      if (arena_is_missing(values)) return null_arena_failure(values, name);
      write_section(writer, kind_code(SectionKind::ARENA), encoding_code(SectionEncoding::PLAIN),
                    values.arena, values.arena_used, values.arena_used);
    }
  } else if (statistics_ride_on_data(vector, values, plan, kind, options)) {
    *statistics_done = write_data_with_statistics(writer, column, logical, values, plan, build);
  } else if (vector.type != BRISEL_NULL) {
    write_data(writer, values, plan.data_bytes, plan.item_width);
  }
  // The null type has no validity: every row is null.
  if (vector.type != BRISEL_NULL) write_validity(writer, vector);
  if (kind == SelectionKind::STORED) write_selection(writer, values, vector.length);
  return Status();
}

}  // namespace

Status encode_column(SectionWriter& writer, const MorselColumn& column, const std::string& name,
                     uint32_t field_id, const WriteOptions& options, bool allow_ordering,
                     ColumnNode& build) {
  const BriselVector& vector = column.view;
  ColumnDescriptor& descriptor = build.descriptor;

  // The descriptor's own fields and the logical type come first: every
  // later check names the column and may need its logical type.
  const LogicalType* logical = nullptr;
  KORVO_RETURN_IF_ERROR(describe_column(column, name, field_id, build, &logical));
  KORVO_RETURN_IF_ERROR(check_nesting(column, name));

  ColumnValues values;
  values.data = vector.data;
  values.selection = vector.selection;
  values.data_length = vector.data_length;
  values.vector_flags = vector.flags;

  // Read acceleration may order a top-level column; ordering reads the
  // selection and the string body, so both are checked first.
  if (options.read_acceleration && allow_ordering) {
    if (vector.length > 0 && vector.selection == nullptr) return null_selection_failure(name);
    if (type_is_string(vector.type)) {
      KORVO_RETURN_IF_ERROR(check_string_body(vector, name, &values));
      // Ordering, statistics and the bloom filter read long strings from the
      // vector's arena, so a missing arena is refused before any of them.
      if (arena_is_missing(values)) return null_arena_failure(values, name);
    }
    KORVO_RETURN_IF_ERROR(order_column_for_write(column, logical, name, options, &values));
    descriptor.value_order = values.value_order;
    descriptor.data_length = values.data_length;
    descriptor.vector_flags = values.vector_flags;
  }

  // Selection kind, and flags that agree with it, are decided on the values
  // that will be written (ordered or not); then the data's checks.
  SelectionKind kind = SelectionKind::IDENTITY;
  KORVO_RETURN_IF_ERROR(decide_selection_kind(vector, values, name, &kind));
  descriptor.selection_kind = to_underlying(kind);
  KORVO_RETURN_IF_ERROR(check_array_identity(vector, kind, name));
  KORVO_RETURN_IF_ERROR(check_flags_agree(values, vector.length, kind, name));
  DataPlan plan;
  KORVO_RETURN_IF_ERROR(plan_column_data(column, values, logical, name, &plan));

  // The column's required slice starts here.
  const size_t first_section = writer.entries.size();
  bool statistics_done = false;
  KORVO_RETURN_IF_ERROR(write_required_sections(writer, column, logical, values, plan, kind, name,
                                                options, build, &statistics_done));

  // Statistics, zone map and bloom filter read stored values only after
  // every code and the string body have been checked above.
  if (options.read_acceleration) {
    KORVO_RETURN_IF_ERROR(add_read_acceleration(writer, column, logical, values,
                                                own_row_codes(vector, values, kind),
                                                statistics_done, options, build));
  }

  // The slice covers the required sections only: index sections are queued
  // and written after every column's required sections.
  descriptor.first_section = static_cast<uint32_t>(first_section);
  descriptor.section_count = static_cast<uint32_t>(writer.entries.size() - first_section);

  // The ARRAY child follows its parent in the directory, as readers walk it.
  if (vector.type == BRISEL_ARRAY) {
    KORVO_RETURN_IF_ERROR(encode_array_child(writer, column, name, field_id, options, build));
  }
  return Status();
}

}  // namespace korvo
