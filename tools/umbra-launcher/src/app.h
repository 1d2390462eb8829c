// The launcher's application state: what the window shows and what its operations change.
// It lives in the core so that the operations run and are tested without a window; the window
// only draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "env_check.h"
#include "pipeline.h"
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
};

// The state of a new window: the settings from load_config, the first environment check on
// their folders, an idle pipeline, the welcome lines, no status line, the Setup & Play tab.
LauncherApp create_launcher_app();

// Finds the project folder when `repo_dir` is not one (the change is saved by the next
// save_config), then replaces `env_status` with a fresh check.
void refresh_status(LauncherApp& app);

// The Auto-Detect button: looks for the game installation, stores and saves a found folder
// and refreshes, and reports through the status line.
void auto_detect_game_dir(LauncherApp& app);

// The Play button (see launch.h for the game's command line and environment).
void play(LauncherApp& app);

}  // namespace umbra
