// The process-wide registry of logical type descriptors. Every vector of the
// process points at one shared copy of each distinct descriptor; entries
// never move and are never removed, so the pointers stay valid.
#include <deque>
#include <mutex>

#include "korvo/brisel.h"

namespace korvo {
namespace {

struct LogicalTypeRegistry {
  std::mutex mutex;
  std::deque<LogicalType> entries;  // a deque never moves an element it appends
};

LogicalTypeRegistry& registry() {
  static LogicalTypeRegistry instance;  // thread-safe first use, destroyed at exit
  return instance;
}

// Bytes 6 and 7 are reserved and take no part in a descriptor's identity.
bool same_descriptor(const LogicalType& a, const LogicalType& b) {
  return a.kind == b.kind && a.unit == b.unit && a.offset_minutes == b.offset_minutes &&
         a.precision == b.precision && a.scale == b.scale && a.dimension == b.dimension;
}

LogicalType identity_fields(const LogicalType& descriptor) {
  LogicalType copy{};
  copy.kind = descriptor.kind;
  copy.unit = descriptor.unit;
  copy.offset_minutes = descriptor.offset_minutes;
  copy.precision = descriptor.precision;
  copy.scale = descriptor.scale;
  copy.dimension = descriptor.dimension;
  return copy;
}

}  // namespace

const LogicalType* logical_type_intern(const LogicalType& descriptor) {
  LogicalTypeRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (const LogicalType& entry : reg.entries) {
    if (same_descriptor(entry, descriptor)) return &entry;
  }
  reg.entries.push_back(identity_fields(descriptor));
  return &reg.entries.back();
}

}  // namespace korvo
