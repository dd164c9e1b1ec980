/*
 * Runs forked children under a time limit. bounded_exit_code polls waitpid without blocking about
 * once per millisecond; past the deadline it kills the child with SIGKILL and reaps it.
 * children_that_finish keeps one thread calling `churn` in a loop while it forks and waits on
 * children one at a time, then stops and joins that thread before returning.
 */
#include "support/child_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvo::testing {

int bounded_exit_code(pid_t child, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int wait_status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running.
  while (waitpid(child, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // The blocking wait after the kill reaps the child so it does not stay a zombie.
      waitpid(child, &wait_status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int children_that_finish(int rounds, const std::function<void()>& churn,
                         const std::function<int()>& in_child) {
  std::atomic<bool> stop{false};
  std::thread churner([&stop, &churn] {
    while (!stop) churn();
  });
  int finished = 0;
  for (int round = 0; round < rounds; ++round) {
    const pid_t child = fork();
    // _exit ends the child without running the process's exit handlers or flushing stdio buffers
    // copied from the parent.
    if (child == 0) _exit(in_child());
    if (child < 0 || bounded_exit_code(child, 20) != 0) break;
    ++finished;
  }
  stop = true;
  churner.join();
  return finished;
}

}  // namespace korvo::testing
