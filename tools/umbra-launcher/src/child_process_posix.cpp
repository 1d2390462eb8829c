// Child processes on POSIX: a supervisor forked from the launcher forks and execs the child,
// adopts the orphans of its tree and ends the tree when asked or when the launcher is gone;
// pipes, waitpid, a socket to the supervisor.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

#include "child_process.h"
#include "child_process_shared.h"

extern char** environ;

namespace umbra {

namespace fs = std::filesystem;

PipeEnd::PipeEnd() noexcept : handle(-1) {}
PipeEnd::PipeEnd(PipeEnd&& other) noexcept : handle(other.handle) { other.handle = -1; }
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close_pipe(*this);
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}
PipeEnd::~PipeEnd() { close_pipe(*this); }

bool is_open(const PipeEnd& pipe) { return pipe.handle >= 0; }

void close_pipe(PipeEnd& pipe) {
  if (pipe.handle >= 0) {
    ::close(pipe.handle);
    pipe.handle = -1;
  }
}

std::optional<std::size_t> read_pipe(PipeEnd& pipe, char* buffer, std::size_t size) {
  if (pipe.handle < 0) return std::nullopt;
  for (;;) {
    ssize_t n = ::read(pipe.handle, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool write_pipe(PipeEnd& pipe, std::string_view bytes) {
  if (pipe.handle < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(pipe.handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string system_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid),
      control(std::move(other.control)),
      reaped(other.reaped.load()),
      stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)) {
  other.pid = -1;
  other.reaped = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    new (this) ChildProcess(std::move(other));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_pipe(stdin_pipe);
  close_pipe(stdout_pipe);
  close_pipe(stderr_pipe);
  if (pid > 0 && !reaped) {
    kill_process(*this);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_pipe(control);
}

namespace {

bool has_separator(std::string_view name) { return name.find('/') != std::string_view::npos; }

bool is_executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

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

// Reports `err` to the parent through the start-report pipe and ends the forked child.
[[noreturn]] void fail_in_child(int report_fd, int err) {
  write_all_raw(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The program's absolute path, or the error number for why there is none.
struct ResolvedProgram {
  std::string path;
  int error = 0;
};

ResolvedProgram resolve_program(const std::string& name) {
  if (name.empty()) return {{}, ENOENT};
  fs::path program;
  if (has_separator(name)) {
    program = name;
  } else {
    auto found = find_on_path(name);
    if (!found) return {{}, ENOENT};
    program = *found;
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(program, ec);
  return {ec ? program.string() : absolute.string(), 0};
}

// The launcher's environment with the ProcessSpec's variables on top.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> inherited;
  for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
  return process_detail::merged_environment(
      inherited, spec.env, [](std::string_view a, std::string_view b) { return a == b; });
}

// Pointers into strings for execve, ending with a null pointer.
std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's ends of its standard streams (descriptor for 0, 1, 2, or -1 to inherit) and the
// launcher's ends of the pipes.
struct Streams {
  PipeEnd parent_end[3];
  PipeEnd child_end[3];
  int child_fd[3] = {-1, -1, -1};
};

// Opens the pipes and the null device the ProcessSpec's stdio modes ask for; the error number
// when one fails.
int open_streams(const ProcessSpec& spec, Streams& streams) {
  const StdioMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StdioMode::Pipe) {
      int fds[2];
      if (!make_pipe(fds)) return errno;
      // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
      const int child_side = i == 0 ? 0 : 1;
      streams.child_end[i] = PipeEnd(fds[child_side]);
      streams.parent_end[i] = PipeEnd(fds[1 - child_side]);
      streams.child_fd[i] = streams.child_end[i].handle;
    } else if (modes[i] == StdioMode::Null) {
      int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return errno;
      streams.child_end[i] = PipeEnd(fd);
      streams.child_fd[i] = fd;
    }
  }
  return 0;
}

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
  pid_t starter;
  struct sigaction launcher_handling[shielded_count];
};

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
  // The launcher's dispositions (a broken pipe always at its default) and an empty mask.
  for (int i = 0; i < shielded_count; ++i) {
    ::sigaction(shielded_signals[i], &plan.launcher_handling[i], nullptr);
  }
  ::signal(SIGPIPE, SIG_DFL);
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

// The error number the child reported before its exec, or 0 when the exec succeeded (the
// close-on-exec pipe then closes unwritten).
int read_start_report(PipeEnd& report) {
  int child_errno = 0;
  std::size_t got = 0;
  char* dst = reinterpret_cast<char*>(&child_errno);
  while (got < sizeof child_errno) {
    auto n = read_pipe(report, dst + got, sizeof child_errno - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  return got == sizeof child_errno ? child_errno : 0;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// --- The supervisor ---------------------------------------------------------------------------
// It runs in a fork of a multi-threaded launcher and never execs, so it uses only
// async-signal-safe system calls: no allocation, no locks, no standard streams.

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

// The supervisor: starts the child, then waits for the child's exit, a request on the control
// socket, or the end of the launcher (the socket's other end closes). Never returns.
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

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || has_separator(name)) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string search = path ? path : "";
  if (search.empty()) {
    // No PATH: the system's default search path, as execvp uses.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    search.assign(size, '\0');
    if (size == 0 || ::confstr(_CS_PATH, search.data(), size) == 0) return std::nullopt;
    search.resize(size - 1);
  }
  std::string_view entries = search;
  while (true) {
    std::size_t colon = entries.find(':');
    std::string_view entry = entries.substr(0, colon);
    // An empty entry means the working folder, as for the shells.
    fs::path dir = entry.empty() ? fs::path(".") : fs::path(std::string(entry));
    fs::path candidate = dir / std::string(name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

StartResult start_process(const ProcessSpec& spec) {
  StartResult result;
  const ResolvedProgram program = resolve_program(spec.program);
  if (program.error) {
    result.error = system_error_text(program.error);
    return result;
  }

  std::vector<std::string> arg_storage;
  arg_storage.reserve(spec.args.size() + 1);
  arg_storage.push_back(spec.program);
  arg_storage.insert(arg_storage.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = null_terminated(arg_storage);
  std::vector<std::string> env_storage = child_environment(spec);
  std::vector<char*> envp = null_terminated(env_storage);
  const std::string cwd_text = spec.cwd.empty() ? std::string() : spec.cwd.string();

  Streams streams;
  if (int err = open_streams(spec, streams)) {
    result.error = system_error_text(err);
    return result;
  }
  int report[2];
  if (!make_pipe(report)) {
    result.error = system_error_text(errno);
    return result;
  }
  PipeEnd report_read(report[0]);
  PipeEnd report_write(report[1]);
  int control[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    result.error = system_error_text(errno);
    return result;
  }
  PipeEnd control_launcher(control[0]);
  PipeEnd control_supervisor(control[1]);

  ExecPlan plan{program.path.c_str(),
                argv.data(),
                envp.data(),
                cwd_text.empty() ? nullptr : cwd_text.c_str(),
                streams.child_fd,
                spec.end_with_starter,
                ::getpid(),
                {}};
  for (int i = 0; i < shielded_count; ++i) {
    ::sigaction(shielded_signals[i], nullptr, &plan.launcher_handling[i]);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = system_error_text(errno);
    return result;
  }
  if (pid == 0) supervise(plan, report[1], control[1]);

  close_pipe(report_write);
  close_pipe(control_supervisor);
  for (auto& end : streams.child_end) close_pipe(end);
  if (int child_errno = read_start_report(report_read)) {
    reap(pid);
    result.error = system_error_text(child_errno);
    return result;
  }

  ChildProcess child;
  child.pid = pid;
  child.control = std::move(control_launcher);
  child.stdin_pipe = std::move(streams.parent_end[0]);
  child.stdout_pipe = std::move(streams.parent_end[1]);
  child.stderr_pipe = std::move(streams.parent_end[2]);
  result.child = std::move(child);
  return result;
}

WaitResult wait_process(ChildProcess& child) {
  WaitResult result;
  if (child.pid <= 0 || child.reaped) {
    result.error = system_error_text(ECHILD);
    return result;
  }
  close_pipe(child.stdin_pipe);  // a child reading its input must see the end
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child.pid, &status, 0);
    if (r == child.pid) break;
    if (r < 0 && errno == EINTR) continue;
    result.error = system_error_text(errno);
    return result;
  }
  child.reaped = true;
  ExitStatus exit;
  if (WIFEXITED(status)) {
    exit.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  result.status = exit;
  return result;
}

bool kill_process(ChildProcess& child) {
  if (child.pid <= 0 || child.reaped) return false;
  const char request = 'k';
  ssize_t n;
  do {
    n = ::send(child.control.handle, &request, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

}  // namespace umbra
