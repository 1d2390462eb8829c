// Starting the built game (the window's Play and the headless mode), the start-up change of
// PATH, and the headless command line `--prepare <folder>` / `--play <folder>` with its line
// protocol on the standard streams.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline.h"
#include "platform.h"
#include "settings.h"

namespace umbra {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The game's UMBRA_ variables for the settings, in their fixed order.
EnvList game_env(const LauncherConfig& config);

// The window's Play step: the built game with the renderer, the game folder and the movie
// switch, in the project folder, with game_env.
BuildStep play_step(const LauncherConfig& config);

// The MSYS2 tool folders put in front of PATH when they exist.
std::vector<std::string> msys2_tool_dirs();

// PATH with those of `candidates` that are folders and not yet entries put in front; none
// when nothing is to be added or the entries cannot be joined.
std::optional<std::string> augmented_path(std::string_view path,
                                          const std::vector<std::string>& candidates);

// Applies augmented_path with msys2_tool_dirs() to the launcher's own PATH.
void augment_path();

// A headless command's outcome: success, or the message to print.
struct CommandResult {
  bool ok = false;
  std::string message;
};

// Runs a program to its end (standard input closed, output captured, nothing shown).
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& cwd);

// The last `count` non-blank lines of standard error followed by standard output, each
// decoded lossily, in the order written, joined with "\n".
std::string output_tail(std::string_view err, std::string_view out, std::size_t count = 8);

// The value of an option given as "--opt=value" or as "--opt value"; the first match counts.
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view option);

// The headless mode for the arguments after the program name: none when they ask for no
// headless work (the window opens), otherwise the process's exit code.
std::optional<int> run_headless(const std::vector<std::string>& args);

}  // namespace umbra
