// Child processes for the tests that fork: a bounded wait, so that a child
// that hangs fails the test instead of stopping the run, and a fork race
// against a thread that keeps using some shared state.
#pragma once

#include <sys/types.h>

#include <functional>

namespace korvo::testing {

// The exit code of `child`, or -1 when it did not end by itself within
// `seconds` (it is then killed) or ended by a signal.
int bounded_exit_code(pid_t child, int seconds);

// Forks `rounds` children while a thread runs `churn` over and over; each
// child runs `in_child` and exits with its result. Stops at the first child
// that fails or hangs for 20 seconds. Returns how many children exited with 0.
int children_that_finish(int rounds, const std::function<void()>& churn,
                         const std::function<int()>& in_child);

}  // namespace korvo::testing
