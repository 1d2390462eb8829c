// The supervisor of a POSIX child: forked from the launcher, it forks and execs the child,
// adopts the orphans of the child's tree (a child subreaper on Linux; elsewhere the child leads
// a process group of its own), ends the tree when asked through its control socket or when the
// launcher is gone, and exits the way the child did. child_process_posix.cpp starts it.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace umbra::process_detail {

// The signals the supervisor does not let end it (it must outlive the launcher to end the
// tree); the child gets the launcher's own handling of them back.
constexpr int shielded_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE};
constexpr int shielded_count = sizeof shielded_signals / sizeof shielded_signals[0];

// Everything the supervisor and the child need, prepared before the fork: after it only
// async-signal-safe calls are made.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: keep the launcher's
  const int* child_fd;
  bool end_with_starter;
  bool carry_on_without_reader;  // SIGPIPE ignored in the child instead of at its default
  pid_t starter;
  struct sigaction launcher_handling[shielded_count];
};

// The supervisor: starts the child, then waits for the child's exit, a request on the control
// socket, or the end of the launcher (the socket's other end closes). Runs in the fork of a
// multi-threaded launcher and never returns.
[[noreturn]] void supervise(const ExecPlan& plan, int report_fd, int control_fd);

}  // namespace umbra::process_detail
