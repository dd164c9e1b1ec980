#include "reader/section_reader.h"

#include "core/encoding/checksum.h"
#include "korvo/format.h"
#include "reader/reader_status.h"

namespace korvo {

namespace {

constexpr uint16_t kPlain = to_underlying(SectionEncoding::PLAIN);

}  // namespace

Section::~Section() {
  if (reader_ != nullptr) reader_->release(this);
}

SectionReader::SectionReader(const RowGroupContext& context, const ColumnNode& column)
    : context_(context), column_(column) {}

SectionReader::~SectionReader() {
  for (Section* held = first_held_; held != nullptr;) {
    Section* next = held->next_held_;
    held->reader_ = nullptr;
    held->next_held_ = nullptr;
    held = next;
  }
}

void SectionReader::hold(Section* section) {
  section->reader_ = this;
  section->next_held_ = nullptr;
  Section** link = &first_held_;
  while (*link != nullptr) link = &(*link)->next_held_;
  *link = section;
}

void SectionReader::release(Section* section) {
  for (Section** link = &first_held_; *link != nullptr; link = &(*link)->next_held_) {
    if (*link == section) {
      *link = section->next_held_;
      break;
    }
  }
  section->reader_ = nullptr;
  section->next_held_ = nullptr;
}

Status SectionReader::find(uint16_t kind, Section* section) {
  if (section->reader_ != nullptr) release(section);
  section->ref_ = SectionRef();
  section->checksum_pending_ = false;
  section->measured_ = false;
  const std::string& name = column_.name;
  const ColumnDescriptor& d = column_.descriptor;
  KORVO_RETURN_IF_ERROR(first_failure(
      check_slice_range(context_, name, d.first_section, d.section_count, ""), nullptr));
  const uint64_t end = static_cast<uint64_t>(d.first_section) + d.section_count;
  for (uint64_t i = d.first_section; i < end; ++i) {
    const SectionEntry& entry = (*context_.sections)[i];
    if (entry.kind != kind) continue;
    if (section->found()) {
      return first_failure(KORVO_READER_ERROR(Malformed, "column '%s' has two sections of kind %u",
                                              name.c_str(), kind),
                           section);
    }
    KORVO_RETURN_IF_ERROR(first_failure(validate_section_frame(context_, name, entry), nullptr));
    KORVO_RETURN_IF_ERROR(first_failure(claim_section(context_, name, entry), nullptr));
    section->ref_ = section_ref_for(context_, entry);
    section->recorded_checksum_ = entry.checksum;
    section->checksum_pending_ = true;
    hold(section);
  }
  return Status();
}

Status SectionReader::find_index(uint16_t kind, Section* section) {
  if (section->reader_ != nullptr) release(section);
  section->ref_ = SectionRef();
  section->checksum_pending_ = false;
  section->measured_ = false;
  const std::string& name = column_.name;
  const ColumnDescriptor& d = column_.descriptor;
  KORVO_RETURN_IF_ERROR(
      check_slice_range(context_, name, d.first_index_section, d.index_section_count, "index "));
  const uint64_t end = static_cast<uint64_t>(d.first_index_section) + d.index_section_count;
  for (uint64_t i = d.first_index_section; i < end; ++i) {
    const SectionEntry& entry = (*context_.sections)[i];
    if (!is_index_section_kind(entry.kind)) {
      return KORVO_READER_ERROR(Malformed,
                                "column '%s': required section kind %u appears in the index slice, "
                                "where an unknown kind would be skipped",
                                name.c_str(), entry.kind);
    }
    if (entry.kind != kind) continue;
    if (section->found()) {
      return KORVO_READER_ERROR(Malformed, "column '%s' has two index sections of kind %u",
                                name.c_str(), kind);
    }
    KORVO_RETURN_IF_ERROR(validate_section_frame(context_, name, entry));
    const uint64_t computed = checksum_xxh3_64(context_.file + entry.offset, entry.stored_bytes);
    if (computed != entry.checksum)
      return section_checksum_mismatch(name, entry.kind, entry.checksum, computed);
    KORVO_RETURN_IF_ERROR(claim_section(context_, name, entry));
    section->ref_ = section_ref_for(context_, entry);
  }
  return Status();
}

Status SectionReader::judge_decodable(Section& section, const DecodeShape& shape) {
  const Status decodable = check_section_decodable(section.ref_, column_.name, shape.item_width);
  if (!decodable.ok()) return first_failure(decodable, &section);
  section.shape_ = shape;
  section.measured_ = true;
  return Status();
}

Status SectionReader::verify_checksum(Section& section) {
  if (!section.checksum_pending_) return Status();
  section.checksum_pending_ = false;
  const SectionRef& ref = section.ref_;
  const uint64_t computed = checksum_xxh3_64(ref.bytes, ref.stored_bytes);
  if (computed != section.recorded_checksum_) {
    return section_checksum_mismatch(column_.name, ref.kind, section.recorded_checksum_, computed);
  }
  return Status();
}

// Only on the way to a failure: the section's decoding is run into a buffer
// of its own to learn whether it fails.
Status SectionReader::read_whole_aside(Section& section) {
  KORVO_RETURN_IF_ERROR(verify_checksum(section));
  std::vector<uint8_t> scratch;
  const DecodeShape& shape = section.shape_;
  if (shape.count == 0 && shape.item_width == 0)
    return decode_section_to_bytes(section.ref_, column_.name, &scratch);
  scratch.resize(section.ref_.plain_bytes);
  return decode_section_into(section.ref_, column_.name, shape.count, shape.item_width,
                             scratch.data());
}

Status SectionReader::first_failure(Status failure, Section* about) {
  if (failure.ok()) return failure;
  for (Section* held = first_held_; held != nullptr; held = held->next_held_) {
    if (held == about) {
      KORVO_RETURN_IF_ERROR(verify_checksum(*held));
      break;
    }
    KORVO_RETURN_IF_ERROR(held->measured_ ? read_whole_aside(*held) : verify_checksum(*held));
  }
  // A section that is not held (one decoded already, or an index section)
  // has no checksum pending.
  return failure;
}

Status SectionReader::decode_into(Section& section, void* destination,
                                  const PieceInspector* inspector, bool* inspected) {
  const SectionRef& ref = section.ref_;
  if (inspected != nullptr) *inspected = false;
  Status status;
  if (section.checksum_pending_ && ref.encoding == kPlain) {
    // One pass: each piece is hashed (and inspected) while it is still in the
    // cache from its copy.
    status = check_section_decodable(ref, column_.name, section.shape_.item_width);
    if (status.ok()) {
      section.checksum_pending_ = false;
      const size_t length = static_cast<size_t>(ref.plain_bytes);
      const uint64_t computed = inspector != nullptr
                                    ? copy_checksum_and_inspect(static_cast<uint8_t*>(destination),
                                                                ref.bytes, length, *inspector)
                                    : copy_and_checksum_xxh3_64(destination, ref.bytes, length);
      if (computed != section.recorded_checksum_) {
        status =
            section_checksum_mismatch(column_.name, ref.kind, section.recorded_checksum_, computed);
      } else if (inspected != nullptr) {
        *inspected = inspector != nullptr;
      }
    }
  } else {
    status = verify_checksum(section);
    if (status.ok()) {
      status = decode_section_into(ref, column_.name, section.shape_.count,
                                   section.shape_.item_width, destination);
    }
  }
  if (!status.ok()) return first_failure(status, &section);
  if (section.reader_ != nullptr) release(&section);
  return status;
}

Status SectionReader::decode_to_bytes(Section& section, std::vector<uint8_t>* out) {
  Status status = verify_checksum(section);
  if (status.ok()) status = decode_section_to_bytes(section.ref_, column_.name, out);
  if (!status.ok()) return first_failure(status, &section);
  if (section.reader_ != nullptr) release(&section);
  return status;
}

Status SectionReader::read_in_place(Section& section, const uint8_t** bytes) {
  Status status = verify_checksum(section);
  if (status.ok()) status = plain_section_in_place(section.ref_, column_.name, bytes);
  if (!status.ok()) return first_failure(status, &section);
  if (section.reader_ != nullptr) release(&section);
  return status;
}

}  // namespace korvo
