// Child processes on POSIX: pipes, waitpid, and a socket to the supervisor (supervisor_posix.cpp)
// that the launcher forks and that starts the child.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

#include "child_process.h"
#include "child_process_shared.h"
#include "supervisor_posix.h"

extern char** environ;

namespace umbra {

namespace fs = std::filesystem;
using process_detail::ExecPlan;
using process_detail::shielded_count;
using process_detail::shielded_signals;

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
                spec.carry_on_without_reader,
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
  if (pid == 0) process_detail::supervise(plan, report[1], control[1]);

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
