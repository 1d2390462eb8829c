// The build pipeline: a list of commands run one after the other by a detached worker thread
// as child processes, their output streamed line by line to the window's console, one
// completion message at the end. The lift, the CMake configure and compile and the game
// itself run this way.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_lock.h"
#include "child_process.h"
#include "env_check.h"
#include "lift_state.h"
#include "settings.h"

namespace umbra {

// One command of a run.
struct BuildStep {
  std::string title;    // shown for the step and used in its failure message
  std::string program;  // a name looked up on PATH, or a path
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::vector<std::pair<std::string, std::string>> env;  // on top of the launcher's own
  // (input, record file): once the step has exited with 0, the record of each input is written
  // to its file (lift_state.h), or the file removed for an input that does not exist.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> records;
  // The child goes on when the launcher is gone: its writes to the console's pipes then fail
  // instead of ending it (the game; see ProcessSpec::carry_on_without_reader).
  bool outlives_launcher = false;

  bool operator==(const BuildStep&) const = default;
};

// A message from the worker (and its readers) to the window.
struct PipelineMsg {
  enum class Kind { Line, Step, Done };
  Kind kind = Kind::Line;
  std::string text;  // Line: a console entry; Step: the title; Done: the final message
  bool ok = false;   // Done only

  bool operator==(const PipelineMsg&) const = default;
};

// Unbounded first-in-first-out channel: any number of senders, one receiver; sending never
// blocks.
struct PipelineChannel {
  std::mutex mutex;
  std::deque<PipelineMsg> queue;
};

void send_msg(PipelineChannel& channel, PipelineMsg msg);
// Everything queued now, in order, without waiting.
std::vector<PipelineMsg> take_msgs(PipelineChannel& channel);

// The slot of the running step's child: the worker holds the lock only to store or take the
// child, the cancel only to kill it.
struct ChildSlot {
  std::mutex mutex;
  std::optional<ChildProcess> child;
};

// The window's handle on the worker.
struct PipelineState {
  std::shared_ptr<PipelineChannel> receiver;  // none before the first run
  std::string current_step;                   // title of the running step; empty when idle
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
};

bool is_running(const PipelineState& pipeline);

// The console keeps at most this many entries: an append to a log of `log_cap` or more
// entries drops the oldest `log_trim`.
inline constexpr std::size_t log_cap = 4000;
inline constexpr std::size_t log_trim = 500;

// The readers take the child's output in pieces of this size.
inline constexpr std::size_t reader_buffer_size = 8 * 1024;

// A console entry holds at most this many bytes of a line; a longer line keeps its start
// (whole characters) followed by `entry_cut_mark`, and the rest of it is read and dropped.
inline constexpr std::size_t entry_cap = 16 * 1024;
inline constexpr const char* entry_cut_mark = " [\u2026 line cut]";

inline constexpr const char* lift_step_title = "Lift VAULTEX.EXE to C11";
inline constexpr const char* configure_step_title = "Configure CMake (Ninja)";
inline constexpr const char* completed_text = "Completed successfully.";
inline constexpr const char* cancelled_text = "Cancelled by user";

// The step that runs the lifter over the game executable found in `env`, or none when there
// is none: the ready lifter when one exists, else the lifter's source build tool. The project's
// lift.toml goes with --config, the faster form of the settings with --registers-in-locals;
// a successful lift records the executable and the configuration it was lifted from.
std::optional<BuildStep> lift_step(const LauncherConfig& config, const EnvStatus& env,
                                   const std::optional<fs::path>& exe_path = own_executable_path());

// The form of the generated code the settings ask for, and whether the generated sources are
// in the other one.
LiftForm wanted_form(const LauncherConfig& config);
bool form_differs(const LauncherConfig& config);

// True when the generated sources must be lifted (again) before a build: the tables are
// missing, they are of the other form than the settings ask for, the project's lift.toml
// changed since (lift_state.h), or the record of the executable they were lifted from names
// another one than the game folder holds.
bool lift_needed(const LauncherConfig& config, const EnvStatus& env);

// The C and C++ compiler names for the build.
std::pair<std::string, std::string> compiler_pair(const LauncherConfig& config,
                                                  const EnvStatus& env);

// The number of logical processors the launcher may run on, or 4 when the system does not
// tell.
unsigned processor_count();

// The compiler launcher the configure step sets up: the CMake list of its command words (the
// program first), empty for none. Off in the settings: none. On: the settings' launcher
// command when there is one, else ccache or sccache found on PATH, else none.
std::string compiler_launcher_list(const LauncherConfig& config);

inline constexpr const char* compiler_launcher_label = "Compiler launcher";

// The checklist row of the compiler launcher, from a look along PATH (no child process): ok
// when none is set up or found; not ok only when the settings name a command that is not
// there.
ToolCheck compiler_launcher_row(const LauncherConfig& config);

// Configure and compile. The configure step always sets CMAKE_C_COMPILER_LAUNCHER and
// CMAKE_CXX_COMPILER_LAUNCHER, empty for none, so that a launcher an earlier configure left in
// the build's cache goes with it; the compile runs `extra_jobs` jobs beyond the processors.
std::vector<BuildStep> build_steps(const LauncherConfig& config, const EnvStatus& env);

// The console entry that opens a step: "\n=== title ===\n$ program args...\n".
std::string step_header(const BuildStep& step);

// Starts a run of the steps on a new worker thread. Nothing happens while a run is going on
// or when the list is empty. When the worker cannot be started the run ends at once: false,
// with the reason in `error` (running is clear again). A build lock given here is held by the
// worker until the run is over (released before the completion is sent).
bool start_pipeline(PipelineState& pipeline, std::vector<BuildStep> steps,
                    std::string* error = nullptr, std::optional<BuildLock> lock = std::nullopt);

// Asks the run to stop: no further step starts, and the running child is killed.
void cancel_pipeline(PipelineState& pipeline);

// Appends one entry to the console with the cap.
void append_log(std::vector<std::string>& log, std::string entry);

}  // namespace umbra
