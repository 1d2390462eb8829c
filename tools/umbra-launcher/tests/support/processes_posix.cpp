/*
 * Polls and ends processes by id through kill.
 */
#include "processes.h"

#include <cerrno>
#include <thread>

#include <signal.h>

namespace umbra::test {

// Signal 0 only tests for the process. Other errors, such as a refused permission, mean it exists;
// an id of 0 or less is never gone.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool process_ends_within(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void end_process(int pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace umbra::test
