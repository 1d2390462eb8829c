// The supervisor of a POSIX child (see supervisor_posix.h). It runs in a fork of a
// multi-threaded launcher and never execs, so it uses only async-signal-safe system calls: no
// allocation, no locks, no standard streams.
#include "supervisor_posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace umbra::process_detail {

namespace {

// Writes the whole buffer without anything that is unsafe between fork and exec.
void write_all_raw(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reports `err` to the launcher through the start-report pipe and ends the forked process.
[[noreturn]] void fail_in_child(int report_fd, int err) {
  write_all_raw(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The forked child: streams into place, the launcher's signal handling, then execve. Never
// returns.
[[noreturn]] void exec_child(const ExecPlan& plan, int report_fd) {
  // Descriptors are moved to 0..2 in two passes so that none overwrites another that is still
  // needed: first out of the low range, then into place.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (plan.child_fd[i] < 0) continue;
    moved[i] = ::fcntl(plan.child_fd[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail_in_child(report_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] < 0) continue;
    // dup2 clears close-on-exec on the new descriptor.
    if (::dup2(moved[i], i) < 0) fail_in_child(report_fd, errno);
  }
  // The launcher's dispositions (a broken pipe at its default, or ignored for a child that
  // must carry on when its reader is gone) and an empty mask.
  for (int i = 0; i < shielded_count; ++i) {
    ::sigaction(shielded_signals[i], &plan.launcher_handling[i], nullptr);
  }
  ::signal(SIGPIPE, plan.carry_on_without_reader ? SIG_IGN : SIG_DFL);
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifndef __linux__
  ::setpgid(0, 0);  // without a subreaper the tree is the child's process group
#endif
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail_in_child(report_fd, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(report_fd, errno);
}

void on_child_signal(int) {}

// Closes every descriptor but those in `keep` (unsorted, -1 entries ignored): the supervisor
// must not hold another child's pipe ends or another supervisor's socket, or those would
// never see their end.
void close_other_descriptors(const int* keep, int count) {
  int sorted[8];
  int n = 0;
  for (int i = 0; i < count && n < 8; ++i) {
    if (keep[i] < 3) continue;
    int j = n++;
    while (j > 0 && sorted[j - 1] > keep[i]) {
      sorted[j] = sorted[j - 1];
      --j;
    }
    sorted[j] = keep[i];
  }
  bool closed = true;
#ifdef SYS_close_range
  unsigned from = 3;
  for (int i = 0; i <= n && closed; ++i) {
    const unsigned next = i < n ? static_cast<unsigned>(sorted[i]) : ~0u;
    if (next > from) {
      closed = ::syscall(SYS_close_range, from, next == ~0u ? ~0u : next - 1, 0u) == 0;
    }
    if (i < n && next + 1 > from) from = next + 1;
  }
#else
  closed = false;
#endif
  if (closed) return;
  // No close_range: every descriptor number up to the limit, the kept ones excepted.
  struct rlimit limit{};
  rlim_t last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < 1048576) {
    last = limit.rlim_cur;
  }
  for (rlim_t fd = 3; fd < last; ++fd) {
    bool kept = false;
    for (int i = 0; i < n; ++i) kept = kept || sorted[i] == static_cast<int>(fd);
    if (!kept) ::close(static_cast<int>(fd));
  }
}

#ifdef __linux__
// The parent's process id in /proc/<pid>/stat ("pid (name) state ppid ..."; the name may hold
// spaces and parentheses, so the last ')' ends it), or -1.
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t len = 6;
  for (const char* p = pid_text; *p && len < 40; ++p) path[len++] = *p;
  const char tail[] = "/stat";
  for (const char* p = tail; *p; ++p) path[len++] = *p;
  path[len] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return -1;
  const char* close_paren = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == ')') close_paren = buf + i;
  }
  if (!close_paren || close_paren + 4 >= buf + n) return -1;
  const char* p = close_paren + 4;  // past ") S "
  pid_t ppid = 0;
  for (; p < buf + n && *p >= '0' && *p <= '9'; ++p) ppid = ppid * 10 + (*p - '0');
  return ppid;
}

// Kills every process whose parent is the supervisor; the number killed.
int kill_adopted(pid_t self) {
  struct DirEntry {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int killed = 0;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const DirEntry*>(buf + at);
      at += entry->reclen;
      const char* name = entry->name;
      if (*name < '1' || *name > '9') continue;
      pid_t pid = 0;
      bool digits = true;
      for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') digits = false;
        else pid = pid * 10 + (*p - '0');
      }
      if (!digits || pid == self || parent_of(name) != self) continue;
      if (::kill(pid, SIGKILL) == 0) ++killed;
    }
  }
  ::close(dir);
  return killed;
}
#endif

// Ends the whole tree below the supervisor and reaps it; records the child's status when it
// is among the reaped.
void end_tree(pid_t child, int& child_status, bool& child_done) {
  const pid_t self = ::getpid();
  (void)self;
  for (;;) {
#ifdef __linux__
    kill_adopted(self);
#else
    ::kill(-child, SIGKILL);
#endif
    if (!child_done) ::kill(child, SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;  // no child left
    }
    if (r == child) {
      child_status = status;
      child_done = true;
    }
  }
}

// Ends the supervisor the way the child ended: the same exit code, or the same signal.
[[noreturn]] void exit_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(127);
}

}  // namespace

[[noreturn]] void supervise(const ExecPlan& plan, int report_fd, int control_fd) {
  const int keep[5] = {plan.child_fd[0], plan.child_fd[1], plan.child_fd[2], report_fd,
                       control_fd};
  close_other_descriptors(keep, 5);
  // SIGCHLD is blocked except while waiting in pselect, so no exit is missed between a check
  // and the wait.
  struct sigaction wake{};
  wake.sa_handler = on_child_signal;
  sigemptyset(&wake.sa_mask);
  ::sigaction(SIGCHLD, &wake, nullptr);
  sigset_t with_child;
  ::sigprocmask(SIG_SETMASK, nullptr, &with_child);
  sigdelset(&with_child, SIGCHLD);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  for (int sig : shielded_signals) ::signal(sig, SIG_IGN);
#ifdef __linux__
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_in_child(report_fd, errno);
#endif
  if (plan.end_with_starter && ::getppid() != plan.starter) ::_exit(127);  // launcher gone

  const pid_t child = ::fork();
  if (child < 0) fail_in_child(report_fd, errno);
  if (child == 0) {
    ::close(control_fd);
    exec_child(plan, report_fd);
  }
#ifndef __linux__
  ::setpgid(child, child);
#endif
  // Only the child holds its streams now: the supervisor's copies of the pipe ends, and of
  // the launcher's own streams that the child does not use, would keep them open.
  ::close(report_fd);
  for (int i = 0; i < 3; ++i) {
    if (plan.child_fd[i] >= 0) ::close(plan.child_fd[i]);
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int i = 0; i < 3; ++i) ::dup2(null_fd, i);
    if (null_fd > 2) ::close(null_fd);
  }

  int child_status = 0;
  bool child_done = false;
  bool watching = true;
  for (;;) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (r == child) {
        child_status = status;
        child_done = true;
      }
    }
    if (child_done) break;
    fd_set readable;
    FD_ZERO(&readable);
    if (watching) FD_SET(control_fd, &readable);
    const int ready =
        ::pselect(watching ? control_fd + 1 : 0, &readable, nullptr, nullptr, nullptr, &with_child);
    if (ready <= 0 || !watching || !FD_ISSET(control_fd, &readable)) continue;
    char request = 0;
    const ssize_t got = ::read(control_fd, &request, 1);
    if (got < 0) continue;
    if (got == 1 || plan.end_with_starter) break;  // asked to stop, or the launcher is gone
    watching = false;  // the launcher is gone and the child may outlive it
  }
  end_tree(child, child_status, child_done);
  exit_like(child_status);
}

}  // namespace umbra::process_detail
