// The schema entries and statistics blocks of the file footer.
#include "core/format/schema_tree.h"

#include "core/error_status.h"
#include "core/format/format_records.h"
#include "core/format/little_endian.h"

namespace korvo {

void encode_schema_entry(const SchemaEntry& node, std::vector<uint8_t>& out) {
  SchemaDescriptor descriptor;
  descriptor.field_id = node.field_id;
  descriptor.name_length = static_cast<uint32_t>(node.name.size());
  descriptor.type = node.type;
  descriptor.has_logical = node.has_logical ? 1 : 0;
  descriptor.child_count = static_cast<uint32_t>(node.children.size());
  encode_schema_descriptor(descriptor, out);
  append_bytes(out, node.name.data(), node.name.size());
  if (node.has_logical) encode_logical_type(node.logical, out);
  for (const SchemaEntry& child : node.children) encode_schema_entry(child, out);
}

void encode_schema(const std::vector<SchemaEntry>& schema, std::vector<uint8_t>& out) {
  for (const SchemaEntry& node : schema) encode_schema_entry(node, out);
}

Status decode_schema_entry(ByteCursor& cursor, SchemaEntry* node, int depth) {
  if (depth > kMaxNestingDepth) {
    return reader_error(Malformed, "schema nesting exceeds 32 levels; refusing to recurse further");
  }
  const uint8_t* fixed = cursor.take(kSchemaDescriptorBytes);
  if (fixed == nullptr) {
    return reader_error(Truncated, "file footer ends inside a schema entry");
  }
  const SchemaDescriptor d = decode_schema_descriptor(fixed);
  node->field_id = d.field_id;
  node->type = d.type;
  node->has_logical = d.has_logical != 0;  // any non-zero byte means present
  if (!cursor.read_bytes(d.name_length, &node->name)) {
    return reader_error(Truncated,
                        "schema entry name claims %u bytes but only %zu remain in the file footer",
                        d.name_length, cursor.remaining());
  }
  if (node->has_logical) {
    const uint8_t* logical = cursor.take(kLogicalTypeBytes);
    if (logical == nullptr) {
      return reader_error(
          Truncated,
          "schema entry '%s' declares a logical type descriptor but the file footer ends before it",
          node->name.c_str());
    }
    node->logical = decode_logical_type(logical);
  }
  if (d.type == BRISEL_ARRAY && d.child_count != 1) {
    return reader_error(
        Malformed, "schema entry '%s' is ARRAY with child_count %u; exactly one child is required",
        node->name.c_str(), d.child_count);
  }
  if (d.type != BRISEL_ARRAY && d.child_count != 0) {
    return reader_error(Malformed, "schema entry '%s' has child_count %u but type %u is not ARRAY",
                        node->name.c_str(), d.child_count, d.type);
  }
  node->children.resize(d.child_count);  // one or none, by the rule above
  for (SchemaEntry& child : node->children) {
    KORVO_RETURN_IF_ERROR(decode_schema_entry(cursor, &child, depth + 1));
  }
  return Status();
}

Status decode_schema(ByteCursor& cursor, uint32_t column_count, std::vector<SchemaEntry>* schema) {
  if (static_cast<uint64_t>(column_count) * kSchemaDescriptorBytes > cursor.remaining()) {
    return reader_error(
        Malformed, "file claims %u columns, which cannot fit in its remaining %zu footer bytes",
        column_count, cursor.remaining());
  }
  schema->resize(column_count);
  for (SchemaEntry& node : *schema) KORVO_RETURN_IF_ERROR(decode_schema_entry(cursor, &node, 0));
  return Status();
}

uint32_t count_schema_nodes(const SchemaEntry& node) {
  uint32_t count = 1;
  for (const SchemaEntry& child : node.children) count += count_schema_nodes(child);
  return count;
}

uint64_t count_schema_nodes(const std::vector<SchemaEntry>& schema) {
  uint64_t count = 0;
  for (const SchemaEntry& node : schema) count += count_schema_nodes(node);
  return count;
}

void encode_statistics_blocks(const std::vector<std::vector<OptionalStatistics>>& row_groups,
                              std::vector<uint8_t>& out) {
  for (const std::vector<OptionalStatistics>& records : row_groups) {
    for (const OptionalStatistics& record : records) encode_statistics_block(record, out);
  }
}

namespace {

// The n bytes of a block, as ByteCursor::take. The writer's blocks are empty
// or hold one 48-byte record; taking those sizes as constants lets the
// processor go on to the next length field on the predicted branch before
// this one has loaded, instead of waiting for a chain of loads as long as the
// footer.
const uint8_t* take_statistics_bytes(ByteCursor& cursor, uint32_t n) {
  if (__builtin_expect(n == 0, 1)) return cursor.take(0);
  if (__builtin_expect(n == kColumnStatisticsBytes, 1)) return cursor.take(kColumnStatisticsBytes);
  return cursor.take(n);
}

// One row group's blocks read one length field after the other, with the
// framing checks in file order: each block's length field and the bytes it
// claims. `take` is handed each block that passes (row group i, node j, its
// n bytes at p); the decoder keeps them, the skip does not, so both refuse
// the same footers with the same messages. When `layout` is given it is
// left holding the length of each block read.
template <typename Take>
Status walk_row_group_blocks(ByteCursor& cursor, size_t i, uint64_t node_count, Take take,
                             std::vector<uint32_t>* layout) {
  if (layout != nullptr) layout->clear();
  uint64_t j = 0;
  while (j < node_count) {
    // Columns without statistics, the writer's default, leave runs of
    // empty blocks; four of them in the same row group are passed with
    // one test, with the outcome each would have had on its own.
    if (node_count - j >= 4 && cursor.remaining() >= 16 &&
        (load_u64(cursor.position()) | load_u64(cursor.position() + 8)) == 0) {
      for (int k = 0; k < 4; ++k) take(i, cursor.position(), 0);
      if (layout != nullptr) layout->insert(layout->end(), 4, 0);
      cursor.skip(16);
      j += 4;
      continue;
    }
    uint32_t n = 0;
    if (!cursor.read_u32(&n)) {
      return reader_error(Truncated, "file footer ends inside row group %u's statistics",
                          static_cast<uint32_t>(i));
    }
    const uint8_t* p = take_statistics_bytes(cursor, n);
    if (p == nullptr) {
      return reader_error(Truncated,
                          "row group %u column %u declares %u statistics bytes "
                          "but only %zu remain in the file footer",
                          static_cast<uint32_t>(i), static_cast<uint32_t>(j), n,
                          cursor.remaining());
    }
    take(i, p, n);
    if (layout != nullptr) layout->push_back(n);
    ++j;
  }
  return Status();
}

// Whether the `count` length fields at `p`, `stride` bytes apart, all read n.
// Four at a time: where each field lies follows from the stride alone, so the
// loads wait neither on one another nor on a table of lengths.
bool fields_all_read(const uint8_t* p, uint64_t count, size_t stride, uint32_t n) {
  uint32_t differ = 0;
  uint64_t k = 0;
  for (; count - k >= 4; k += 4, p += 4 * stride) {
    differ |= (load_u32(p) ^ n) | (load_u32(p + stride) ^ n) | (load_u32(p + 2 * stride) ^ n) |
              (load_u32(p + 3 * stride) ^ n);
  }
  for (; k < count; ++k, p += stride) differ |= load_u32(p) ^ n;
  return differ == 0;
}

// The lengths of one row group's blocks, in node order, as the last row group
// walked field by field had them. The row groups of one writer mostly repeat
// one another's lengths (every block empty, or every block one record), and
// a row group that repeats them is passed without a walk.
class BlockLayout {
 public:
  // Where a walk field by field records the lengths it reads.
  std::vector<uint32_t>* recording() {
    known_ = false;
    return &lengths_;
  }

  // The lengths recorded are those of a whole row group.
  void settle() {
    bytes_ = 0;
    uniform_ = true;
    for (uint32_t n : lengths_) {
      bytes_ += 4 + static_cast<uint64_t>(n);
      uniform_ = uniform_ && n == lengths_.front();
    }
    known_ = true;
  }

  // How many of the next row groups, in a row and at most `most` of them,
  // have blocks of exactly these lengths: the walk field by field would pass
  // them, since all their blocks together fit in what remains. At most a
  // stretch of about kStepBytes, so that a caller told of each step hears of
  // it often.
  size_t repeats(const ByteCursor& cursor, size_t most) const {
    if (!known_) return 0;
    if (bytes_ == 0) return most;  // row groups without blocks
    uint64_t groups = cursor.remaining() / bytes_;
    const uint64_t step = kStepBytes / bytes_ == 0 ? 1 : kStepBytes / bytes_;
    if (groups > step) groups = step;
    if (groups > most) groups = most;
    const uint8_t* p = cursor.position();
    const size_t stride = 4 + static_cast<size_t>(uniform_ ? lengths_.front() : 0);
    // Blocks of one length: the row groups' fields are one run at one stride.
    if (uniform_ && fields_all_read(p, groups * lengths_.size(), stride, lengths_.front()))
      return static_cast<size_t>(groups);
    size_t g = 0;
    for (; g < groups; ++g, p += bytes_) {
      const bool same = uniform_ ? fields_all_read(p, lengths_.size(), stride, lengths_.front())
                                 : group_repeats(p);
      if (!same) break;
    }
    return g;
  }

  // Hands each block of `groups` row groups from `p` on, the first of them
  // row group i, to `take`, as the walk field by field would.
  template <typename Take>
  void take_repeated(const uint8_t* p, size_t i, size_t groups, Take take) const {
    for (size_t g = 0; g < groups; ++g) {
      for (uint32_t n : lengths_) {
        take(i + g, p + 4, n);
        p += 4 + static_cast<size_t>(n);
      }
    }
  }

  uint64_t bytes() const { return bytes_; }

 private:
  static constexpr uint64_t kStepBytes = 16 * 1024;

  // The row group at `p` has these lengths; where each length field lies
  // follows from the lengths alone, not from the fields read.
  bool group_repeats(const uint8_t* p) const {
    uint32_t differ = 0;
    for (uint32_t n : lengths_) {
      differ |= load_u32(p) ^ n;
      p += 4 + static_cast<size_t>(n);
    }
    return differ == 0;
  }

  // A list grows only as its length fields are read, so it holds no more
  // than the footer's bytes; each block was read inside the footer, so the
  // sum of the blocks' bytes stays below 2^32 plus four bytes a field.
  std::vector<uint32_t> lengths_;
  uint64_t bytes_ = 0;
  bool uniform_ = false;  // every block of the same length
  bool known_ = false;
};

// Every row group's blocks, in file order: the row groups that repeat the
// layout of the last one walked field by field are passed with the outcome
// that walk would have had, and any other is walked field by field.
template <typename Take>
Status walk_blocks(ByteCursor& cursor, size_t row_group_count, uint64_t node_count, Take take,
                   const BlocksProgress& progress) {
  BlockLayout layout;
  size_t i = 0;
  while (i < row_group_count) {
    if (progress.reached != nullptr) progress.reached(cursor.position(), progress.context);
    const size_t repeated = layout.repeats(cursor, row_group_count - i);
    if (repeated > 0) {
      layout.take_repeated(cursor.position(), i, repeated, take);
      cursor.skip(static_cast<size_t>(repeated * layout.bytes()));
      i += repeated;
      continue;
    }
    // A single row group, or the last one, has no row group after it to
    // compare with its layout.
    const bool keep_layout = i + 1 < row_group_count;
    KORVO_RETURN_IF_ERROR(walk_row_group_blocks(cursor, i, node_count, take,
                                                keep_layout ? layout.recording() : nullptr));
    if (keep_layout) layout.settle();
    ++i;
  }
  return Status();
}

// The walk runs on a copy of the caller's cursor: a byte load may alias any
// object, so through the caller's own cursor every length field would store
// the position and load it back, one more chain through memory per block.
template <typename Take>
Status walk_statistics_blocks(ByteCursor& cursor, size_t row_group_count, uint64_t node_count,
                              Take take, const BlocksProgress& progress = BlocksProgress()) {
  ByteCursor at = cursor;
  Status status = walk_blocks(at, row_group_count, node_count, take, progress);
  cursor = at;
  return status;
}

}  // namespace

// A list grows only as its length fields are read, so a footer that claims
// many row groups and many nodes cannot make the reader allocate more than
// the bytes it actually holds.
Status decode_statistics_blocks(ByteCursor& cursor, size_t row_group_count, uint64_t node_count,
                                std::vector<std::vector<OptionalStatistics>>* row_groups) {
  row_groups->resize(row_group_count);
  return walk_statistics_blocks(cursor, row_group_count, node_count,
                                [&](size_t i, const uint8_t* p, uint32_t n) {
                                  (*row_groups)[i].push_back(decode_statistics_block(p, n));
                                });
}

Status skip_statistics_blocks(ByteCursor& cursor, size_t row_group_count, uint64_t node_count,
                              const BlocksProgress& progress) {
  return walk_statistics_blocks(
      cursor, row_group_count, node_count, [](size_t, const uint8_t*, uint32_t) {}, progress);
}

}  // namespace korvo
