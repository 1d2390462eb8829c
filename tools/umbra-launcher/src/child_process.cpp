// The platform-neutral part of the child-process layer; the system calls live in
// child_process_posix.cpp and child_process_win32.cpp.
#include "child_process.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace umbra {

namespace fs = std::filesystem;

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

// Reads the pipe to its end (or to a read error) into `sink`.
void drain(PipeEnd& pipe, const OutputSink& sink) {
  char buffer[8192];
  while (is_open(pipe)) {
    auto n = read_pipe(pipe, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    sink(std::string_view(buffer, *n));
  }
  close_pipe(pipe);
}

}  // namespace

CapturedRun run_captured(const ProcessSpec& spec,
                         std::optional<std::chrono::milliseconds> time_limit) {
  std::string out, err;
  CapturedRun run = run_streamed(
      spec, [&](std::string_view piece) { out.append(piece); },
      [&](std::string_view piece) { err.append(piece); }, time_limit);
  run.out = std::move(out);
  run.err = std::move(err);
  return run;
}

CapturedRun run_streamed(const ProcessSpec& spec_in, const OutputSink& on_out,
                         const OutputSink& on_err,
                         std::optional<std::chrono::milliseconds> time_limit) {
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
  PipeEnd err_pipe = std::move(child.stderr_pipe);
  PipeEnd out_pipe = std::move(child.stdout_pipe);

  // The watchdog ends the child's tree when the limit passes first; that closes the pipes and
  // ends the wait below.
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  bool timed_out = false;
  std::thread watchdog;
  if (time_limit) {
    try {
      watchdog = std::thread([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished_cv.wait_for(lock, *time_limit, [&] { return finished; })) {
          timed_out = true;
          kill_process(child);
        }
      });
    } catch (const std::system_error&) {
      // No watchdog thread: the run goes on without its limit.
    }
  }
  std::thread err_reader;
  try {
    err_reader = std::thread([&] { drain(err_pipe, on_err); });
  } catch (const std::system_error&) {
    // No second thread: standard error is read after standard output. A child that fills the
    // error pipe first could stall, so this is only the fallback.
  }
  drain(out_pipe, on_out);
  if (err_reader.joinable()) {
    err_reader.join();
  } else {
    drain(err_pipe, on_err);
  }
  WaitResult waited = wait_process(child);
  if (watchdog.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    finished_cv.notify_all();
    watchdog.join();
  }
  run.status = waited.status;
  run.error = waited.error;
  run.timed_out = timed_out;
  return run;
}

}  // namespace umbra
