#include "reader/column_reconstruction.h"

#include <limits>
#include <memory>

#include "core/format/format_rules.h"
#include "core/format/selection_scan.h"
#include "core/format/type_table.h"
#include "korvo/format.h"
#include "reader/reader_status.h"
#include "reader/section_reader.h"
#include "reader/string_sections.h"

namespace korvo {

namespace {

constexpr uint8_t kConstant = to_underlying(SelectionKind::CONSTANT);
constexpr uint8_t kIdentity = to_underlying(SelectionKind::IDENTITY);
constexpr uint8_t kStored = to_underlying(SelectionKind::STORED);

Status check_selection_rules(const std::string& name, const ColumnDescriptor& d) {
  switch (d.selection_kind) {
    case kIdentity:
      if (d.data_length != d.length) {
        return reader_error(
            Malformed,
            "column '%s': selection_kind is IDENTITY but data_length (%u) != length (%u)",
            name.c_str(), d.data_length, d.length);
      }
      if (d.value_order > kLargestValueOrder) {
        return reader_error(Malformed, "column '%s': unknown value_order %u", name.c_str(),
                            d.value_order);
      }
      return Status();
    case kConstant:
      if (d.data_length != 1 && d.length != 0) {
        return reader_error(Malformed,
                            "column '%s': selection_kind is CONSTANT but data_length is %u, not 1",
                            name.c_str(), d.data_length);
      }
      [[fallthrough]];
    case kStored:
      if (d.value_order > kLargestValueOrder) {
        return reader_error(Malformed, "column '%s': unknown value_order %u", name.c_str(),
                            d.value_order);
      }
      return check_flags_against_selection(d.vector_flags, d.selection_kind, d.data_length,
                                           d.length, name, MessageBuffer::Reader);
    default:
      return reader_error(Malformed, "column '%s': unknown selection_kind %u", name.c_str(),
                          d.selection_kind);
  }
}

// ARRAY offsets are counted over rows (length + 1 of them whatever
// data_length says), so a CONSTANT or STORED selection would address them as
// stored values that may not exist. The writer stores every ARRAY column
// with the identity selection.
Status check_array_selection(const std::string& name, const ColumnDescriptor& d) {
  if (d.type == BRISEL_ARRAY && d.selection_kind != kIdentity) {
    return reader_error(Malformed,
                        "column '%s' is ARRAY with selection_kind %u, not IDENTITY (1), "
                        "over %u rows and %u stored values — its offsets are counted over rows, "
                        "so a selection would address offsets that need not exist",
                        name.c_str(), d.selection_kind, d.length, d.data_length);
  }
  return Status();
}

// The rows a column must hold: the row group's count for a top-level column,
// which the file's directory vouches for; none for an ARRAY child, whose
// element count no field of the row group bounds.
struct RowBound {
  bool bounded = false;
  uint64_t rows = 0;
};

// The refusal that read_morsel makes of a top-level column whose length is
// not the row group's. It is made before that length sizes a decode or a
// buffer, so a column that claims billions of rows in a row group of a few
// costs nothing, following the directory checks of the section that the
// length would size; a column whose length sizes none of its sections is
// held to it once rebuilt.
Status check_length_before_sizing(const ColumnNode& column, const RowBound& bound) {
  if (!bound.bounded || column.descriptor.length == bound.rows) return Status();
  return reader_error(Malformed, "column '%s' has %u rows but the file declares %llu",
                      column.name.c_str(), column.descriptor.length, static_cast<ull>(bound.rows));
}

Status read_validity(SectionReader& sections, const ColumnNode& column, const RowBound& bound,
                     VectorOwner* owner) {
  const std::string& name = column.name;
  const uint32_t length = column.descriptor.length;
  Section* validity = nullptr;
  KORVO_RETURN_IF_ERROR(sections.find(SectionKind::VALIDITY, &validity));
  if (!validity->found()) return Status();
  const uint64_t required = bitmap_bytes(length);
  const uint64_t plain_bytes = validity->plain_bytes();
  Status sized;
  if (plain_bytes != required) {
    sized = reader_error(Malformed, "column '%s': validity is %llu bytes but %u rows require %llu",
                         name.c_str(), static_cast<ull>(plain_bytes), length,
                         static_cast<ull>(required));
  }
  const Status length_matches = check_length_before_sizing(column, bound);
  KORVO_RETURN_IF_ERROR(sections.measure(*validity, DecodeShape{0, 0}, sized, length_matches));
  return sections.decode_into_buffer(*validity, required, &owner->owned_validity);
}

// The bytes the descriptor declares for the data section and the item width
// handed to its decoder. Products that do not fit in 64 bits saturate: no
// section can declare that many bytes.
struct DataShape {
  uint64_t bytes = 0;
  size_t item_width = 0;  // 0 for bool and ARRAY offsets
  size_t one_item = 0;    // bytes of one stored value, for the constant of an empty column
};

uint64_t saturating_product(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

Status declared_data_shape(const std::string& name, const ColumnDescriptor& d,
                           const LogicalType* logical, DataShape* shape) {
  const uint64_t n = d.data_length;
  switch (type_storage_class(d.type)) {
    case StorageClass::BITS:
      shape->bytes = bitmap_bytes(n);
      shape->one_item = 1;
      return Status();
    case StorageClass::ARRAY:
      shape->bytes = array_offsets_bytes(d.length);
      shape->one_item = 4;
      return Status();
    default:
      break;
  }
  const uint64_t width = fixed_item_width(d.type, logical);
  if (width == 0) {
    return reader_error(UnsupportedType, "column '%s': no fixed item width for physical type %u",
                        name.c_str(), d.type);
  }
  shape->bytes = saturating_product(n, width);
  shape->item_width = static_cast<size_t>(width);
  shape->one_item = static_cast<size_t>(width);
  return Status();
}

Status read_data(SectionReader& sections, const ColumnNode& column, const RowBound& bound,
                 VectorOwner* owner) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  DataShape shape;
  KORVO_RETURN_IF_ERROR(declared_data_shape(name, d, owner->logical_type, &shape));
  Section* data = nullptr;
  KORVO_RETURN_IF_ERROR(sections.find(SectionKind::DATA, &data));
  if (!data->found())
    return reader_error(Malformed, "column '%s' has no data section", name.c_str());
  const uint64_t plain_bytes = data->plain_bytes();
  Status sized;
  if (plain_bytes != shape.bytes) {
    sized = reader_error(
        Malformed,
        "column '%s': data section decodes to %llu bytes but the declared shape requires %llu",
        name.c_str(), static_cast<ull>(plain_bytes), static_cast<ull>(shape.bytes));
  }
  const Status length_matches = check_length_before_sizing(column, bound);
  KORVO_RETURN_IF_ERROR(
      sections.measure(*data, DecodeShape{d.data_length, shape.item_width}, sized, length_matches));
  // A constant column of no rows still shows stored value 0, so its buffer
  // holds at least one item.
  uint64_t size = shape.bytes;
  if (d.selection_kind == kConstant && size < shape.one_item) size = shape.one_item;
  return sections.decode_into_buffer(*data, size, &owner->owned_data);
}

// The view for the column's selection kind; a stored selection is decoded and
// every code checked against data_length. A constant or identity view gets
// no selection yet: the shared selections grow to the column's length, never
// shrink, so they are taken only once the whole read has proved sound
// (share_selections).
Status build_view(SectionReader& sections, const ColumnNode& column, const RowBound& bound,
                  VectorOwner* owner) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  const uint8_t* validity = static_cast<const uint8_t*>(owner->owned_validity);
  Section* selection = nullptr;
  KORVO_RETURN_IF_ERROR(sections.find(SectionKind::SELECTION, &selection));
  if (d.selection_kind != kStored) {
    if (selection->found()) {
      return sections.refuse(reader_error(Malformed,
                                          "column '%s': selection_kind is %u, "
                                          "which stores no selection section, "
                                          "but one is present",
                                          name.c_str(), d.selection_kind));
    }
    const uint32_t stored_values = d.selection_kind == kConstant ? 1 : d.length;
    owner->view = brisel_vector_from_dict(owner->owned_data, stored_values, nullptr, d.length,
                                          d.type, validity);
    return Status();
  }
  if (!selection->found()) {
    return reader_error(Malformed,
                        "column '%s': selection_kind is STORED but there is no selection section",
                        name.c_str());
  }
  const uint64_t required = selection_bytes(d.length);
  const uint64_t plain_bytes = selection->plain_bytes();
  Status sized;
  if (plain_bytes != required) {
    sized = reader_error(
        Malformed, "column '%s': selection decodes to %llu bytes but %u rows require %llu",
        name.c_str(), static_cast<ull>(plain_bytes), d.length, static_cast<ull>(required));
  }
  const Status length_matches = check_length_before_sizing(column, bound);
  KORVO_RETURN_IF_ERROR(
      sections.measure(*selection, DecodeShape{d.length, 4}, sized, length_matches));
  KORVO_RETURN_IF_ERROR(sections.decode_into_buffer(*selection, required, &owner->owned_selection));
  const uint32_t* codes = static_cast<const uint32_t*>(owner->owned_selection);
  const uint32_t first_bad = first_code_out_of_range(codes, 0, d.length, d.data_length);
  if (first_bad < d.length) {
    return reader_error(Malformed,
                        "column '%s': selection[%u] == %u is out of range for data_length %u",
                        name.c_str(), first_bad, codes[first_bad], d.data_length);
  }
  owner->view =
      brisel_vector_from_dict(owner->owned_data, d.data_length, codes, d.length, d.type, validity);
  return Status();
}

Status rebuild_column(const RowGroupContext& context, const ColumnNode& column,
                      const RowBound& bound, std::unique_ptr<VectorOwner>* out);

// The element vector of an ARRAY column and the offsets that address it.
Status attach_array_child(const RowGroupContext& context, const ColumnNode& column,
                          VectorOwner* owner) {
  const std::string& name = column.name;
  if (column.children.size() != 1) {
    return reader_error(Malformed, "column '%s': ARRAY with %zu children", name.c_str(),
                        column.children.size());
  }
  std::unique_ptr<VectorOwner> child;
  KORVO_RETURN_IF_ERROR(rebuild_column(context, column.children[0], RowBound{}, &child));
  const uint32_t child_length = child->view.length;
  KORVO_RETURN_IF_ERROR(check_array_offsets(static_cast<const uint8_t*>(owner->owned_data),
                                            column.descriptor.length, &child_length, name,
                                            MessageBuffer::Reader));
  owner->child = std::move(child);
  return Status();
}

// The owner is built up in place; on any failure its destructor releases
// every buffer gathered so far.
Status rebuild_column(const RowGroupContext& context, const ColumnNode& column,
                      const RowBound& bound, std::unique_ptr<VectorOwner>* out) {
  const std::string& name = column.name;
  const ColumnDescriptor& d = column.descriptor;
  KORVO_RETURN_IF_ERROR(check_selection_rules(name, d));
  KORVO_RETURN_IF_ERROR(check_array_selection(name, d));
  KORVO_RETURN_IF_ERROR(check_required_slice(context, column));

  auto owner = std::make_unique<VectorOwner>();
  if (d.has_logical != 0) owner->logical_type = logical_type_intern(column.logical);
  SectionReader sections(context, column);
  KORVO_RETURN_IF_ERROR(read_validity(sections, column, bound, owner.get()));
  if (type_is_string(d.type)) {
    KORVO_RETURN_IF_ERROR(build_string_body(
        sections, column, static_cast<uint8_t*>(owner->owned_validity), &owner->owned_data));
  } else if (d.type != BRISEL_NULL) {
    KORVO_RETURN_IF_ERROR(read_data(sections, column, bound, owner.get()));
  }
  KORVO_RETURN_IF_ERROR(build_view(sections, column, bound, owner.get()));
  owner->view.flags = d.vector_flags;
  if (d.type == BRISEL_ARRAY)
    KORVO_RETURN_IF_ERROR(attach_array_child(context, column, owner.get()));
  *out = std::move(owner);
  return Status();
}

// The shared selection of a constant or identity view, and of its ARRAY
// descendants' views.
Status share_owner_selections(const ColumnNode& column, VectorOwner* owner) {
  const ColumnDescriptor& d = column.descriptor;
  if (d.selection_kind != kStored) {
    const BriselVector pending = owner->view;
    owner->view =
        d.selection_kind == kConstant
            ? brisel_vector_from_constant(pending.data, d.length, d.type, pending.validity)
            : brisel_vector_from_dense(pending.data, d.length, d.type, pending.validity);
    owner->view.flags = d.vector_flags;
    if (owner->view.selection == nullptr) {
      return reader_error(OutOfMemory, "failed to allocate the shared selection for %u rows",
                          d.length);
    }
  }
  if (owner->child != nullptr && column.children.size() == 1) {
    return share_owner_selections(column.children[0], owner->child.get());
  }
  return Status();
}

}  // namespace

Status reconstruct_column(const RowGroupContext& context, const ColumnNode& descriptor,
                          uint64_t row_count, MorselColumn* column) {
  const RowBound bound{true, row_count};
  std::unique_ptr<VectorOwner> owner;
  KORVO_RETURN_IF_ERROR(rebuild_column(context, descriptor, bound, &owner));
  KORVO_RETURN_IF_ERROR(check_length_before_sizing(descriptor, bound));
  std::shared_ptr<VectorOwner> shared(std::move(owner));
  column->view = shared->view;
  column->owner = std::move(shared);
  return Status();
}

Status share_selections(const ColumnNode& descriptor, MorselColumn* column) {
  KORVO_RETURN_IF_ERROR(share_owner_selections(descriptor, column->owner.get()));
  column->view = column->owner->view;
  return Status();
}

}  // namespace korvo
