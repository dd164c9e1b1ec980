// A value made on its first use, once per process, as a function-local
// static would be, but safe across fork(). A function-local static's guard is
// a lock that a fork copies as it is: a child forked while another thread was
// making the value would wait for that thread, which the child does not have,
// forever. glibc's pthread_once records the fork generation beside its state
// and, in such a child, makes the value again.
#pragma once

#include <pthread.h>

namespace korvo {

// The value `make()` returned at the first call (of any thread); T is a
// type that is constant-initialised while empty (a pointer, a plain record).
template <typename T, T (*make)()>
const T& made_once() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  static T value;
  pthread_once(&once, [] { value = make(); });
  return value;
}

}  // namespace korvo
