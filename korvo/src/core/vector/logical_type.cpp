// The process-wide registry of logical type descriptors. Every vector of the
// process points at one shared copy of each distinct descriptor; entries
// never move and are never removed, so the pointers stay valid.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "core/format/little_endian.h"
#include "core/keyed_hash.h"
#include "core/made_once.h"
#include "core/vector/logical_type_registry.h"
#include "korvo/brisel.h"

namespace korvo {

bool same_logical_type(const LogicalType& a, const LogicalType& b) {
  return a.kind == b.kind && a.unit == b.unit && a.offset_minutes == b.offset_minutes &&
         a.precision == b.precision && a.scale == b.scale && a.dimension == b.dimension;
}

LogicalType logical_type_identity(const LogicalType& descriptor) {
  LogicalType copy{};
  copy.kind = descriptor.kind;
  copy.unit = descriptor.unit;
  copy.offset_minutes = descriptor.offset_minutes;
  copy.precision = descriptor.precision;
  copy.scale = descriptor.scale;
  copy.dimension = descriptor.dimension;
  return copy;
}

namespace {

// Hashes the same fields that same_logical_type compares, bytes 0 to 5 and
// the dimension, under the process's key: descriptors come from files, and
// under a fixed hash a file of distinct descriptors that share one value would
// make every lookup walk all of them, with the registry's mutex held.
struct DescriptorHash {
  size_t operator()(const LogicalType* d) const {
    uint8_t identity[10];
    identity[0] = d->kind;
    identity[1] = d->unit;
    store_u16(identity + 2, static_cast<uint16_t>(d->offset_minutes));
    identity[4] = d->precision;
    identity[5] = d->scale;
    store_u32(identity + 6, d->dimension);
    return static_cast<size_t>(keyed_hash(identity, sizeof(identity)));
  }
};

struct DescriptorEqual {
  bool operator()(const LogicalType* a, const LogicalType* b) const {
    return same_logical_type(*a, *b);
  }
};

// The entries live in a deque, which never moves an element it appends, and
// the index holds their addresses, so a lookup costs one hash whatever the
// registry's size.
struct LogicalTypeRegistry {
  std::mutex mutex;
  std::deque<LogicalType> entries;
  std::unordered_set<const LogicalType*, DescriptorHash, DescriptorEqual> index;
};

LogicalTypeRegistry& registry();

void hold_registry_for_fork() { registry().mutex.lock(); }
void release_registry_after_fork() { registry().mutex.unlock(); }

// A fork copies the mutex as it is: had another thread been interning then,
// the child's first read of a column with a logical type would wait for it
// forever. The fork waits for the mutex instead (held for one lookup and
// perhaps one insertion), and parent and child each release their copy
// right after.
LogicalTypeRegistry* make_registry() {
  LogicalTypeRegistry* registry = new LogicalTypeRegistry();
  ::pthread_atfork(hold_registry_for_fork, release_registry_after_fork,
                   release_registry_after_fork);
  return registry;
}

// Made on first use, also in a child forked while another thread made it.
// Never destroyed, so that the fork handlers, and a thread still reading
// while the process exits, never meet a destroyed registry; the entries stay
// reachable from here, so leak checkers do not count them.
LogicalTypeRegistry& registry() { return *made_once<LogicalTypeRegistry*, make_registry>(); }

}  // namespace

const LogicalType* logical_type_intern(const LogicalType& descriptor) {
  LogicalTypeRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  const auto found = reg.index.find(&descriptor);
  if (found != reg.index.end()) return *found;
  reg.entries.push_back(logical_type_identity(descriptor));
  const LogicalType* entry = &reg.entries.back();
  try {
    reg.index.insert(entry);
  } catch (...) {
    // Without its index entry the new entry could never be found again; drop
    // it so that the registry and its index keep holding the same entries.
    reg.entries.pop_back();
    throw;
  }
  return entry;
}

size_t logical_type_registry_longest_chain() {
  LogicalTypeRegistry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  size_t longest = 0;
  for (size_t b = 0; b < reg.index.bucket_count(); ++b) {
    longest = std::max(longest, reg.index.bucket_size(b));
  }
  return longest;
}

}  // namespace korvo
