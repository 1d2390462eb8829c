/*
 * Starts child processes, moves bytes through their pipes and waits for or kills them, with one
 * implementation for POSIX and one for Windows behind the same functions. start_process finds the
 * program, builds its arguments and environment, connects the three standard streams and returns a
 * ChildProcess that owns the process and the parent's pipe ends. run_captured builds on it: it
 * reads both outputs to their end and then calls wait_process. Failures come back as text in the
 * result. Once wait_process has set reaped, neither kill_process nor the destructor tries to end
 * the process again.
 */
#include "child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace umbra {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool exited_ok(const ExitStatus& status) { return status.signal == 0 && status.code == 0; }

// A signal takes precedence over the code. Codes with the top bit set are printed as eight hex
// digits, the usual form for Windows crash codes: 0xc0000005 instead of 3221225477.
std::string describe_exit(const ExitStatus& status) {
  if (status.signal != 0) return "signal: " + std::to_string(status.signal);
  if (status.code & 0x80000000u) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(status.code >> shift) & 0xfu];
    return "exit code: 0x" + hex;
  }
  return "exit code: " + std::to_string(status.code);
}

// Windows passes a process one string, which the program splits again itself. The quoting here is
// the form that the usual C runtime rules turn back into the same words.
std::string windows_command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& arg : words) {
    if (!line.empty()) line += ' ';
    // An empty word has to be written as "" or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except before a quote: there each one is doubled, and the
    // quote itself escaped; those before the closing quote are doubled too.
    line += '"';
    // Length of the current run of backslashes, held back until the next character shows whether
    // they need doubling.
    std::size_t backslashes = 0;
    for (char ch : arg) {
      if (ch == '\\') {
        ++backslashes;
        continue;
      }
      // One backslash before a quote becomes three and then the quote: two for the backslash, one
      // to escape the quote. Before an ordinary letter it stays one.
      line.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += ch;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

namespace {

// Decides between a path and a bare name to look up on PATH. On Windows a colon counts too, so
// C:tool is a path.
bool has_separator(std::string_view name) {
#ifdef _WIN32
  return name.find_first_of("/\\:") != std::string_view::npos;
#else
  return name.find('/') != std::string_view::npos;
#endif
}

// Reads the pipe to its end (or to a read error) into `out`.
void drain(PipeEnd& pipe, std::string& out) {
  char buffer[8192];
  while (is_open(pipe)) {
    auto n = read_pipe(pipe, buffer, sizeof buffer);
    // An error and the end of the stream both stop the loop, and what was read before is kept.
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  close_pipe(pipe);
}

}  // namespace

// Both outputs become pipes whatever the caller asked for; the rest of the spec is used as given.
// If the start fails, only the error is filled in.
CapturedRun run_captured(const ProcessSpec& spec_in) {
  ProcessSpec spec = spec_in;
  spec.stdout_mode = StdioMode::Pipe;
  spec.stderr_mode = StdioMode::Pipe;
  CapturedRun run;
  StartResult started = start_process(spec);
  if (!started.child) {
    run.error = started.error;
    return run;
  }
  ChildProcess& child = *started.child;
  // Each pipe moves to a variable of its own, so that the reader thread and this one share no
  // object.
  PipeEnd err_pipe = std::move(child.stderr_pipe);
  PipeEnd out_pipe = std::move(child.stdout_pipe);
  // The two streams are read at the same time. Otherwise a child blocked on a full error pipe
  // would never close its output, and the read of the output would never end.
  std::thread err_reader;
  try {
    err_reader = std::thread([&] { drain(err_pipe, run.err); });
  } catch (const std::system_error&) {
    // No second thread: standard error is read after standard output. A child that fills the
    // error pipe first could stall, so this is only the fallback.
  }
  drain(out_pipe, run.out);
  // run.err belongs to the thread until the join.
  if (err_reader.joinable()) {
    err_reader.join();
  } else {
    drain(err_pipe, run.err);
  }
  // Waiting comes last: a child that still has output to write cannot exit until somebody reads
  // it.
  WaitResult waited = wait_process(child);
  run.status = waited.status;
  run.error = waited.error;
  return run;
}

// ---------------------------------------------------------------------------------------------
#ifndef _WIN32  // POSIX

PipeEnd::PipeEnd() noexcept : handle(-1) {}
// The source is left at -1, so one object owns the descriptor and it is closed once.
PipeEnd::PipeEnd(PipeEnd&& other) noexcept : handle(other.handle) { other.handle = -1; }
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak.
    close_pipe(*this);
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}
PipeEnd::~PipeEnd() { close_pipe(*this); }

// 0 is a valid descriptor, so closed is marked by a negative value.
bool is_open(const PipeEnd& pipe) { return pipe.handle >= 0; }

void close_pipe(PipeEnd& pipe) {
  if (pipe.handle >= 0) {
    ::close(pipe.handle);
    // The system reuses descriptor numbers, so a second close without this reset could hit an
    // unrelated file.
    pipe.handle = -1;
  }
}

// Returns the bytes read, which may be fewer than size, 0 at the end of the stream, or nullopt for
// an error or a closed pipe. A read interrupted by a signal is tried again.
std::optional<std::size_t> read_pipe(PipeEnd& pipe, char* buffer, std::size_t size) {
  if (pipe.handle < 0) return std::nullopt;
  for (;;) {
    ssize_t n = ::read(pipe.handle, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

// write may accept only part of the data, so the loop goes on with the rest. After false, some of
// the bytes may already have been sent. A reader that has gone away shows up here as an error only
// if SIGPIPE is ignored.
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

// Code 2, for instance, gives "No such file or directory (os error 2)" on Linux.
std::string system_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid),
      reaped(other.reaped),
      stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)) {
  // The emptied source no longer refers to the process, so its destructor will not kill it.
  other.pid = -1;
  other.reaped = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The destructor kills and collects a child still held here; the move constructor, which
    // cannot throw, then rebuilds the object in the same place.
    this->~ChildProcess();
    new (this) ChildProcess(std::move(other));
  }
  return *this;
}

// Dropping a ChildProcess that was not waited for kills the child. It is also waited for, so that
// no zombie remains, and the destructor blocks until it is gone.
ChildProcess::~ChildProcess() {
  close_pipe(stdin_pipe);
  close_pipe(stdout_pipe);
  close_pipe(stderr_pipe);
  if (pid > 0 && !reaped) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

namespace {

// Folders usually carry the execute bit as well, so access alone would accept them.
bool is_executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The close-on-exec flag is set in the same call that makes the pipe. Set later, a fork in another
// thread could pass the ends to an unrelated child, whose copy of a write end would keep the
// reader from seeing the end.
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

}  // namespace

// Returns the first regular, executable match in PATH order. A name with a separator is already a
// path and is not looked up.
std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || has_separator(name)) return std::nullopt;
  const char* path = std::getenv("PATH");
  // With PATH unset this is a single empty entry, so the working folder is still searched.
  std::string_view entries = path ? path : "";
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

// Prepares everything, forks, then waits to learn whether the exec worked. The result holds either
// a child or an error. On an early return the PipeEnd objects close whatever was opened so far.
StartResult start_process(const ProcessSpec& spec) {
  StartResult result;

  // Everything the child needs is prepared here: after fork only async-signal-safe calls.
  fs::path program;
  if (spec.program.empty()) {
    result.error = system_error_text(ENOENT);
    return result;
  }
  if (has_separator(spec.program)) {
    std::error_code ec;
    // Made absolute because the child changes folder before execve; a relative path has to mean
    // the launcher's folder, not spec.cwd.
    program = fs::absolute(fs::path(spec.program), ec);
    if (ec) program = spec.program;
  } else {
    auto found = find_on_path(spec.program);
    if (!found) {
      result.error = system_error_text(ENOENT);
      return result;
    }
    std::error_code ec;
    program = fs::absolute(*found, ec);
    if (ec) program = *found;
  }
  const std::string program_text = program.string();

  std::vector<std::string> arg_storage;
  arg_storage.reserve(spec.args.size() + 1);
  // The child sees its name as the caller wrote it, not the resolved path.
  arg_storage.push_back(spec.program);
  for (const auto& a : spec.args) arg_storage.push_back(a);
  std::vector<char*> argv;
  // Taken after arg_storage is complete, since the pointers refer to its strings.
  for (auto& a : arg_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // An entry without '=' counts as a name in full.
    std::string_view name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : spec.env) {
      if (k == name) {
        overridden = true;
        break;
      }
    }
    if (!overridden) env_storage.emplace_back(entry);
  }
  for (std::size_t i = 0; i < spec.env.size(); ++i) {
    // For a name given twice the last value wins: A=1 followed by A=2 passes on only A=2.
    bool later = false;
    for (std::size_t j = i + 1; j < spec.env.size(); ++j) {
      if (spec.env[j].first == spec.env[i].first) later = true;
    }
    if (!later) env_storage.push_back(spec.env[i].first + "=" + spec.env[i].second);
  }
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string cwd_text = spec.cwd.empty() ? std::string() : spec.cwd.string();

  // Child-side descriptors for 0, 1, 2 (-1: inherit), parent-side pipe ends.
  int child_fd[3] = {-1, -1, -1};
  // These arrays own the descriptors, while child_fd only repeats the numbers for use after the
  // fork.
  PipeEnd parent_end[3];
  PipeEnd child_end[3];
  const StdioMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StdioMode::Pipe) {
      int fds[2];
      if (!make_pipe(fds)) {
        result.error = system_error_text(errno);
        return result;
      }
      // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
      if (i == 0) {
        child_end[i] = PipeEnd(fds[0]);
        parent_end[i] = PipeEnd(fds[1]);
      } else {
        child_end[i] = PipeEnd(fds[1]);
        parent_end[i] = PipeEnd(fds[0]);
      }
      child_fd[i] = child_end[i].handle;
    } else if (modes[i] == StdioMode::Null) {
      int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) {
        result.error = system_error_text(errno);
        return result;
      }
      child_end[i] = PipeEnd(fd);
      child_fd[i] = fd;
    }
  }

  // The child reports an exec failure through this close-on-exec pipe: a successful exec
  // closes it unwritten.
  int report[2];
  if (!make_pipe(report)) {
    result.error = system_error_text(errno);
    return result;
  }
  PipeEnd report_read(report[0]);
  PipeEnd report_write(report[1]);

  // Read before the fork, so that the child can compare it with its own parent later.
  const pid_t starter = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = system_error_text(errno);
    return result;
  }
  if (pid == 0) {
    // Child. Descriptors are moved to 0..2 in two passes so that none overwrites another
    // that is still needed: first out of the low range, then into place.
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
      if (child_fd[i] < 0) continue;
      // If the launcher runs with its standard streams closed, a pipe may itself have a number
      // from 0 to 2, and dup2 for one stream would overwrite the source of another. Copies from 3
      // upwards cannot collide with the targets.
      moved[i] = ::fcntl(child_fd[i], F_DUPFD_CLOEXEC, 3);
      if (moved[i] < 0) {
        // Saved at once, as the calls that follow may change errno.
        int err = errno;
        write_all_raw(report[1], &err, sizeof err);
        ::_exit(127);
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (moved[i] < 0) continue;
      if (::dup2(moved[i], i) < 0) {  // dup2 clears close-on-exec on the new descriptor
        int err = errno;
        write_all_raw(report[1], &err, sizeof err);
        ::_exit(127);
      }
    }
    // Default signal dispositions and an empty mask, whatever the launcher uses.
    sigset_t none;
    // A blocked mask and ignored signals both survive exec, so the program would otherwise inherit
    // them.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
#ifdef __linux__
    if (spec.end_with_starter) {
      // Asks the kernel to kill this child when its parent dies; the setting survives an ordinary
      // exec. It follows the thread that called fork, so that thread has to live as long as the
      // child should.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        int err = errno;
        write_all_raw(report[1], &err, sizeof err);
        ::_exit(127);
      }
      // If the launcher died before prctl took effect, no signal would ever arrive; a changed
      // parent id reveals that.
      if (::getppid() != starter) ::_exit(127);  // the launcher is already gone
    }
#else
    (void)starter;
#endif
    // A folder that cannot be entered is reported to the parent in the same way as a failed exec.
    if (!cwd_text.empty() && ::chdir(cwd_text.c_str()) != 0) {
      int err = errno;
      write_all_raw(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execve(program_text.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, since on success it does not return.
    int err = errno;
    write_all_raw(report[1], &err, sizeof err);
    ::_exit(127);
  }

  // Parent.
  close_pipe(report_write);
  // The parent must give up its copies of the child's ends and of report_write. While it held a
  // write end, reads from that pipe would never see the end.
  for (auto& end : child_end) close_pipe(end);
  int child_errno = 0;
  std::size_t got = 0;
  char* dst = reinterpret_cast<char*>(&child_errno);
  // Blocks until the child has either started the program or failed, so the caller learns of a bad
  // program right away.
  while (got < sizeof child_errno) {
    auto n = read_pipe(report_read, dst + got, sizeof child_errno - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  // A full int means that the child failed before the program ran. It has exited or is about to,
  // so it is collected here and no ChildProcess is returned. Nothing received means that the exec
  // succeeded.
  if (got == sizeof child_errno) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = system_error_text(child_errno);
    return result;
  }

  ChildProcess child;
  child.pid = pid;
  child.stdin_pipe = std::move(parent_end[0]);
  child.stdout_pipe = std::move(parent_end[1]);
  child.stderr_pipe = std::move(parent_end[2]);
  result.child = std::move(child);
  return result;
}

// Blocks until the child ends and collects its status, which works once; a further call, or one on
// an empty ChildProcess, gives the ECHILD text.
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
  // From here on the system may give the pid to another process, so nothing may signal it any
  // more.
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

// Only sends the signal. The child still has to be collected with wait_process, which then reports
// signal 9 if that is what ended it.
bool kill_process(ChildProcess& child) {
  if (child.pid <= 0 || child.reaped) return false;
  return ::kill(child.pid, SIGKILL) == 0;
}

// ---------------------------------------------------------------------------------------------
#else  // Windows

namespace {

// The first conversion call measures, the second fills. Empty text returns early because the API
// treats a length of 0 as an error.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n,
                      nullptr, nullptr);
  return s;
}

bool is_file_w(const fs::path& p) {
  DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Ignores case, so tool.EXE ends with .exe. The length check keeps the pointer from moving before
// the start of s.
bool iends_with(std::wstring_view s, std::wstring_view suffix) {
  if (s.size() < suffix.size()) return false;
  return CompareStringOrdinal(s.data() + s.size() - suffix.size(),
                              static_cast<int>(suffix.size()), suffix.data(),
                              static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Null marks a closed pipe here, so INVALID_HANDLE_VALUE must be sorted out before a handle is
// wrapped.
PipeEnd::PipeEnd() noexcept : handle(nullptr) {}
PipeEnd::PipeEnd(PipeEnd&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close_pipe(*this);
    handle = other.handle;
    other.handle = nullptr;
  }
  return *this;
}
PipeEnd::~PipeEnd() { close_pipe(*this); }

bool is_open(const PipeEnd& pipe) { return pipe.handle != nullptr; }

void close_pipe(PipeEnd& pipe) {
  if (pipe.handle) {
    CloseHandle(pipe.handle);
    pipe.handle = nullptr;
  }
}

std::optional<std::size_t> read_pipe(PipeEnd& pipe, char* buffer, std::size_t size) {
  if (!pipe.handle) return std::nullopt;
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so larger sizes are capped and the caller gets a short read.
  DWORD want = size > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(size);
  if (!ReadFile(pipe.handle, buffer, want, &got, nullptr)) {
    // Windows reports the end of a pipe as an error; returning 0 gives callers the same sign as on
    // POSIX.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer closed its end
    return std::nullopt;
  }
  return got;
}

bool write_pipe(PipeEnd& pipe, std::string_view bytes) {
  if (!pipe.handle) return false;
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD want = bytes.size() > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(bytes.size());
    if (!WriteFile(pipe.handle, bytes.data(), want, &put, nullptr)) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

std::string system_error_text(int code) {
  wchar_t* text = nullptr;
  // The system allocates the text, which LocalFree releases below. Inserts are ignored because
  // some messages contain placeholders and no values are supplied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n && text) {
    std::wstring_view w(text, n);
    // System messages end in a line break, which would split the combined text.
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    message = narrow(w);
  } else {
    message = "unknown error";
  }
  if (text) LocalFree(text);
  return message + " (os error " + std::to_string(code) + ")";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process(other.process),
      pid(other.pid),
      reaped(other.reaped),
      stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)) {
  // Without a handle the source's destructor leaves the process alone.
  other.process = nullptr;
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
  if (process) {
    if (!reaped) {
      TerminateProcess(process, 1);
      // TerminateProcess only starts the ending, so the wait makes sure that the process is gone.
      // The handle is closed in either case, even after wait_process.
      WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
  }
}

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || has_separator(name)) return std::nullopt;
  std::wstring wname = widen(name);
  // Called without a buffer it returns the size including the terminator; the second call returns
  // the length without it, hence the second resize.
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path;
  if (n > 0) {
    path.resize(n);
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
  }
  std::wstring_view entries = path;
  while (true) {
    std::size_t semi = entries.find(L';');
    std::wstring_view entry = entries.substr(0, semi);
    // PATH entries may be quoted, and the quotes are not part of the folder name.
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    // An empty entry is skipped here, whereas the POSIX version takes it as the working folder.
    if (!entry.empty()) {
      fs::path dir{std::wstring(entry)};
      // The .exe form is tried first, so cmake finds cmake.exe even when a file called just cmake
      // lies beside it.
      if (!iends_with(wname, L".exe") && is_file_w(dir / (wname + L".exe"))) {
        return dir / (wname + L".exe");
      }
      if (is_file_w(dir / wname)) return dir / wname;
    }
    if (semi == std::wstring_view::npos) break;
    entries.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

StartResult start_process(const ProcessSpec& spec) {
  StartResult result;
  fs::path program;
  if (spec.program.empty()) {
    result.error = system_error_text(ERROR_FILE_NOT_FOUND);
    return result;
  }
  if (has_separator(spec.program)) {
    program = fs::path(widen(spec.program));
    // For a path the exact name wins, and .exe is added only if no such file exists.
    if (!is_file_w(program) && !iends_with(program.native(), L".exe")) {
      fs::path with_exe = program;
      with_exe += L".exe";
      if (is_file_w(with_exe)) program = with_exe;
    }
  } else {
    auto found = find_on_path(spec.program);
    if (!found) {
      result.error = system_error_text(ERROR_FILE_NOT_FOUND);
      return result;
    }
    program = *found;
  }
  // Batch files would run through cmd.exe, whose own parsing of the command line no quoting
  // can make safe.
  if (iends_with(program.native(), L".bat") || iends_with(program.native(), L".cmd")) {
    result.error = system_error_text(ERROR_BAD_EXE_FORMAT);
    return result;
  }

  std::vector<std::string> words;
  words.reserve(spec.args.size() + 1);
  words.push_back(spec.program);
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  // Kept in a modifiable string because CreateProcessW may write to the buffer.
  std::wstring command_line = widen(windows_command_line(words));

  // The environment block: the launcher's variables with the extra ones replacing equal names
  // (compared without letter case, as Windows does), sorted is not required.
  std::wstring env_block;
  // With no extra variables the block stays empty and a null pointer is passed, which makes the
  // child inherit the launcher's environment.
  if (!spec.env.empty()) {
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings that ends with an empty one.
    for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) {
      std::wstring_view entry(e);
      // The search starts at 1 because Windows keeps hidden entries such as =C:=C:\dir, whose
      // names begin with '='.
      std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
      bool overridden = false;
      for (const auto& [k, v] : spec.env) {
        std::wstring wk = widen(k);
        if (CompareStringOrdinal(wk.data(), static_cast<int>(wk.size()), name.data(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
          overridden = true;
        }
      }
      if (!overridden) {
        env_block += entry;
        env_block += L'\0';
      }
    }
    if (block) FreeEnvironmentStringsW(block);
    for (std::size_t i = 0; i < spec.env.size(); ++i) {
      bool later = false;
      for (std::size_t j = i + 1; j < spec.env.size(); ++j) {
        if (spec.env[j].first == spec.env[i].first) later = true;
      }
      if (later) continue;
      env_block += widen(spec.env[i].first) + L"=" + widen(spec.env[i].second);
      env_block += L'\0';
    }
    // The additional zero ends the block.
    env_block += L'\0';
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_handle[3] = {nullptr, nullptr, nullptr};
  PipeEnd parent_end[3];
  PipeEnd child_end[3];
  const StdioMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StdioMode::Pipe) {
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, &inherit, 0)) {
        result.error = system_error_text(static_cast<int>(GetLastError()));
        return result;
      }
      // Wrapped at once, so that both handles are closed on any later return.
      PipeEnd read_end(r), write_end(w);
      if (i == 0) {
        child_end[i] = std::move(read_end);
        parent_end[i] = std::move(write_end);
      } else {
        child_end[i] = std::move(write_end);
        parent_end[i] = std::move(read_end);
      }
      // The child must not inherit the parent's end: with a copy of the write end of its own input
      // it would never see that input end.
      SetHandleInformation(parent_end[i].handle, HANDLE_FLAG_INHERIT, 0);
      child_handle[i] = child_end[i].handle;
    } else if (modes[i] == StdioMode::Null) {
      HANDLE h = CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        result.error = system_error_text(static_cast<int>(GetLastError()));
        return result;
      }
      child_end[i] = PipeEnd(h);
      child_handle[i] = h;
    } else {
      // Borrowed from the launcher, so it is not put in child_end and not closed afterwards.
      child_handle[i] = GetStdHandle(std_ids[i]);
    }
  }

  // Only the three standard handles are inherited, not every inheritable handle that another
  // thread of the launcher happens to hold open.
  HANDLE list[3];
  DWORD list_count = 0;
  for (HANDLE h : child_handle) {
    if (!h || h == INVALID_HANDLE_VALUE) continue;
    bool seen = false;
    // Output and error may share one handle, which is listed once.
    for (DWORD k = 0; k < list_count; ++k) seen = seen || list[k] == h;
    if (!seen && (GetFileType(h) != FILE_TYPE_UNKNOWN)) {
      // A handle in the list must also be inheritable, which a borrowed one need not be yet.
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      list[list_count++] = h;
    }
  }
  SIZE_T attr_size = 0;
  // This call only asks for the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_storage(attr_size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  // If the list cannot be set up, the process is started with ordinary handle inheritance instead.
  bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                   (list_count == 0 ||
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                              list_count * sizeof(HANDLE), nullptr, nullptr));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_handle[0];
  si.StartupInfo.hStdOutput = child_handle[1];
  si.StartupInfo.hStdError = child_handle[2];
  if (have_list) si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi{};
  std::wstring cwd = spec.cwd.empty() ? std::wstring() : spec.cwd.native();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                           list_count > 0 ? TRUE : FALSE, flags,
                           env_block.empty() ? nullptr : env_block.data(),
                           cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  // Read before the clean-up below, which could replace the last error.
  DWORD err = ok ? 0 : GetLastError();
  if (have_list) DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    result.error = system_error_text(static_cast<int>(err));
    return result;
  }
  CloseHandle(pi.hThread);
  // Once the child holds the only write ends, its exit ends the parent's reads.
  for (auto& end : child_end) close_pipe(end);

  ChildProcess child;
  child.process = pi.hProcess;
  child.pid = pi.dwProcessId;
  child.stdin_pipe = std::move(parent_end[0]);
  child.stdout_pipe = std::move(parent_end[1]);
  child.stderr_pipe = std::move(parent_end[2]);
  result.child = std::move(child);
  return result;
}

WaitResult wait_process(ChildProcess& child) {
  WaitResult result;
  if (!child.process || child.reaped) {
    result.error = system_error_text(ERROR_INVALID_HANDLE);
    return result;
  }
  // As on POSIX, a child that reads its input to the end could otherwise never finish.
  close_pipe(child.stdin_pipe);
  if (WaitForSingleObject(child.process, INFINITE) != WAIT_OBJECT_0) {
    result.error = system_error_text(static_cast<int>(GetLastError()));
    return result;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process, &code)) {
    result.error = system_error_text(static_cast<int>(GetLastError()));
    return result;
  }
  // Set only when the code is in hand, so a failed attempt can be repeated. The handle stays open
  // for the destructor.
  child.reaped = true;
  ExitStatus exit;
  exit.code = code;
  result.status = exit;
  return result;
}

// The child ends with exit code 1, so unlike on POSIX a killed process looks like one that failed
// by itself.
bool kill_process(ChildProcess& child) {
  if (!child.process || child.reaped) return false;
  return TerminateProcess(child.process, 1) != 0;
}

#endif

}  // namespace umbra
