// The launcher's application state and every operation behind a button of the window: what
// the window shows and what its operations change. It lives in the core so that the
// operations run and are tested without a window; the window only draws it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env_check.h"
#include "pipeline.h"
#include "probe_worker.h"
#include "settings.h"

namespace umbra {

// The tabs, in tab-bar order.
enum class LauncherTab { SetupPlay = 0, GraphicsOptions = 1, BuildConsole = 2 };

// The one-line result message under the tab bar.
struct StatusLine {
  bool ok = false;  // true for a success, false for a failure or a warning
  std::string text;

  bool operator==(const StatusLine&) const = default;
};

inline constexpr const char* welcome_line_1 = "Welcome to the Gloamhold 2 Recomp Launcher.";
inline constexpr const char* welcome_line_2 =
    "Select your UMBRA installation folder, click 'Build Everything' once, then hit Play!";

struct LauncherApp {
  PipelineState pipeline;
  LauncherConfig config;
  EnvStatus env_status;
  std::vector<std::string> log_lines{welcome_line_1, welcome_line_2};
  std::optional<StatusLine> status_line;
  bool auto_scroll = true;
  LauncherTab tab = LauncherTab::SetupPlay;
  // The tool probes' answers so far, and the round still running (none once all answered).
  ToolAnswers tool_answers;
  std::shared_ptr<ProbeRound> probe_round;
};

// The state of a new window: the settings from load_config, the folder rows of their folders
// and a first round of tool probes started, an idle pipeline, the welcome lines, no status
// line, the Setup & Play tab.
LauncherApp create_launcher_app();

// Refresh Status: finds the project folder when `repo_dir` is not one (the change is saved by
// the next save_config), checks the folders at once and starts a new round of tool probes on
// worker threads; their rows read "checking…" until they answer (pump_probes).
void refresh_status(LauncherApp& app);

// After a folder changed or a run ended: the project folder search and the folder rows (the
// lifter row among them) again, at once; the tool rows keep the answers they have.
void refresh_folders(LauncherApp& app);

// Takes in the probe answers that came since the last call and updates the rows. True while a
// probe has not answered: the window then asks for another frame in 50 ms.
bool pump_probes(LauncherApp& app);

// The Auto-Detect button: looks for the game installation, stores and saves a found folder
// and refreshes, and reports through the status line.
void auto_detect_game_dir(LauncherApp& app);

// Applies every queued message of the pipeline to the app (console, current step, status
// line; a completion also refreshes the environment status). True while a run is going on:
// the window then asks for another frame in 50 ms.
bool pump_pipeline(LauncherApp& app);

// Starts a run for a button of the window: clears the status line, switches to the console tab
// when asked, and reports a worker that cannot start in the status line. The run holds `lock`.
void start_app_run(LauncherApp& app, std::vector<BuildStep> steps, bool to_console,
                   std::optional<BuildLock> lock = std::nullopt);

// The button operations: Build Everything, Re-lift, Rebuild (the commands are pipeline.h's)
// and Play (the game's command line and environment are launch.h's).
void build_everything(LauncherApp& app);
void relift(LauncherApp& app);
void rebuild(LauncherApp& app);
void play(LauncherApp& app);

}  // namespace umbra
