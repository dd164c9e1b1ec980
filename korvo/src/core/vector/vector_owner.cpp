// Release of one column's buffers. Fields go in the reverse of their
// declaration order, the child owner (recursively) before this owner's own
// buffers, so an ARRAY's element buffers are freed before its offsets.
#include "korvo/brisel.h"

VectorOwner::~VectorOwner() {
  keep_alive.reset();
  brisel_free(owned_extra2);
  child.reset();
  brisel_free(owned_extra);
  brisel_free(owned_selection);
  brisel_free(owned_validity);
  brisel_free(owned_data);
  // logical_type is interned for the life of the process and not owned.
}
