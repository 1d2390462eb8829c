// Child processes of the launcher: start a program with an argument vector (never through a
// shell, so no path or setting can change what runs), a working folder and extra environment
// variables; each standard stream piped, closed (the null device) or inherited; read the pipes;
// wait for the exit; kill; find a program on PATH.
//
// A child and everything it starts form one tree that is ended as a whole: by kill_process,
// and when the child itself exits (what it left running is ended with it). On POSIX a small
// supervisor process, forked from the launcher, is the child's parent: it adopts every orphan
// of the tree (a child subreaper on Linux; elsewhere the child leads a process group of its
// own), ends the tree when asked through a socket, and exits the way the child did. On
// Windows the tree is a job object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace umbra {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;  // file descriptor
#endif

// What a standard stream of the child is connected to.
enum class StdioMode {
  Inherit,  // the launcher's own stream
  Pipe,     // a pipe whose other end the caller gets in ChildProcess
  Null,     // the null device: reads see end of stream, writes are discarded
};

struct ProcessSpec {
  // A program name looked up on PATH, or a path (anything holding a folder separator).
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; empty keeps the launcher's.
  std::filesystem::path cwd;
  // Set for the child on top of the launcher's environment (a name given twice: the last wins).
  std::vector<std::pair<std::string, std::string>> env;
  StdioMode stdin_mode = StdioMode::Inherit;
  StdioMode stdout_mode = StdioMode::Inherit;
  StdioMode stderr_mode = StdioMode::Inherit;
  // The child's tree is ended when the launcher ends, however it ends (killed included), so
  // that a program driving the headless mode cannot leave anything running by ending the
  // launcher. Without it a child outlives the launcher (the window may close during a run).
  bool end_with_starter = false;
  // A write to an output pipe whose reader has gone fails (EPIPE) and the child carries on, as
  // on Windows, instead of being ended by SIGPIPE: the child starts with SIGPIPE ignored, which
  // its own children inherit. For a program that must outlive the launcher reading its output.
  bool carry_on_without_reader = false;
};

// One end of a pipe, closed when the owner goes away. Move-only.
struct PipeEnd {
  NativeHandle handle;

  PipeEnd() noexcept;
  explicit PipeEnd(NativeHandle h) noexcept : handle(h) {}
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd();
};

bool is_open(const PipeEnd& pipe);
void close_pipe(PipeEnd& pipe);

// Reads what is there, up to `size` bytes (blocking until something is). 0 at the end of the
// stream; none on a read error.
std::optional<std::size_t> read_pipe(PipeEnd& pipe, char* buffer, std::size_t size);

// Writes all of `bytes`; false on a write error (for instance a reader that went away).
bool write_pipe(PipeEnd& pipe, std::string_view bytes);

// How a child ended: its exit code, or (POSIX) the signal that ended it.
struct ExitStatus {
  std::uint32_t code = 0;  // Windows exit codes use all 32 bits
  int signal = 0;          // non-zero: ended by this signal, `code` is meaningless
};

bool exited_ok(const ExitStatus& status);

// "exit code: 1", "exit code: 0xc0000005" for codes with the top bit set, "signal: 9".
std::string describe_exit(const ExitStatus& status);

// A started child. The pipes it was given are open here; move them out to read from other
// threads. A child dropped without a successful wait_process is killed and reaped, so none
// outlives its owner unnoticed. Move-only.
struct ChildProcess {
#ifdef _WIN32
  NativeHandle process = nullptr;
  std::uint32_t pid = 0;
  NativeHandle job = nullptr;          // the tree; null when the system refused one
  NativeHandle exit_watch = nullptr;   // ends the job when the child exits
#else
  int pid = -1;      // the supervisor, which exits the way the child does
  PipeEnd control;   // a byte asks the supervisor to end the tree; closing it tells it the
                     // launcher is gone
#endif
  std::atomic<bool> reaped{false};
  PipeEnd stdin_pipe;   // open when stdin_mode was Pipe (write end)
  PipeEnd stdout_pipe;  // open when stdout_mode was Pipe (read end)
  PipeEnd stderr_pipe;  // open when stderr_mode was Pipe (read end)

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
};

// The child, or the system's text for why it could not be started.
struct StartResult {
  std::optional<ChildProcess> child;
  std::string error;
};

StartResult start_process(const ProcessSpec& spec);

// Waits for the child to end. The status, or the system's text for why waiting failed.
struct WaitResult {
  std::optional<ExitStatus> status;
  std::string error;
};

WaitResult wait_process(ChildProcess& child);

// Ends the child and everything it started at once (SIGKILL / TerminateJobObject); the child
// then reads as killed (signal 9 on POSIX). May be called from another thread while
// wait_process waits. False when it was already reaped or the system refused.
bool kill_process(ChildProcess& child);

// Runs a program to its end with standard output and standard error captured (both read at
// the same time, so neither can fill up and stall the child). `spec`'s stdout and stderr modes
// are ignored; its stdin mode is used as given. With a time limit, a child still running when
// it has passed is killed (its whole tree) and the run marked `timed_out`.
struct CapturedRun {
  std::optional<ExitStatus> status;  // none: `error` says why it did not start or was not seen
  std::string out;
  std::string err;
  std::string error;
  bool timed_out = false;
};

CapturedRun run_captured(const ProcessSpec& spec,
                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// As run_captured, but the output is handed to `on_out` and `on_err` piece by piece as it is
// read (each called from one thread at a time), never kept: `out` and `err` stay empty.
using OutputSink = std::function<void(std::string_view)>;
CapturedRun run_streamed(const ProcessSpec& spec, const OutputSink& on_out,
                         const OutputSink& on_err,
                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The program that start_process would run for a name without a folder separator: the first
// PATH entry holding an executable file of that name (on Windows also with ".exe"). An unset
// or empty PATH means the system's default search path (confstr(_CS_PATH) on POSIX, the
// system folders on Windows), never the working folder.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The command line CreateProcessW receives for a program and its arguments: each word quoted
// so that the C runtime's parser gives it back unchanged (on every platform, for tests).
std::string windows_command_line(const std::vector<std::string>& words);

// The system's text for an error number (errno / GetLastError).
std::string system_error_text(int code);

}  // namespace umbra
