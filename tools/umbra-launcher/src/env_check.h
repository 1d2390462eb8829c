// The environment check behind the launcher's status checklist: the project and game folders,
// the compilers, the build tools, the libraries found through pkg-config, and the lifter.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace umbra {

// One row of the checklist.
struct ToolCheck {
  std::string label;   // fixed text naming the row
  std::string detail;  // a version line, a path or a hint
  bool ok = false;
  bool pending = false;  // its probe has not answered yet: detail "checking…", not ok

  bool operator==(const ToolCheck&) const = default;
};

inline constexpr const char* checking_detail = "checking…";

struct EnvStatus {
  std::vector<ToolCheck> checks;        // the ten rows, in checklist order
  std::optional<std::string> game_exe;  // VAULTEX.EXE found in game_dir
  bool project_ok = false;              // repo_dir is a project folder
  bool data_ok = false;                 // game_dir holds the game's data folder
  bool generated_ok = false;            // generated/recomp_tables.c exists under repo_dir
  bool built_ok = false;                // build/umbra_recomp(.exe) exists under repo_dir
  bool clang_ok = false;
  bool gcc_ok = false;
  bool compilers_known = false;  // clang and gcc have both answered
};

// The lifter's source build tool: `cmake` in script mode running tools/umbra-lifter/build.cmake,
// which builds the lifter in Release under tools/umbra-lifter/build/release and then runs it
// with the arguments that follow these (its working folder is tools/umbra-lifter).
inline constexpr const char* lifter_build_tool = "cmake";
std::vector<std::string> lifter_build_tool_args();

// tools/umbra-lifter under the project folder: the working folder of the source build tool.
fs::path lifter_source_dir(const fs::path& repo_dir);

// The lifter's release build folder, where a ready lifter is looked for.
fs::path lifter_release_dir(const fs::path& repo_dir);

// The ready lifter's file name: umbra-lifter with this platform's executable suffix.
std::string lifter_file_name();

// The game binary the project's build produces, relative to the project folder.
fs::path built_game_path(const fs::path& repo_dir);

// A probe that has not ended after this long is killed (its whole tree) and fails. Every
// probing function takes the limit as its last parameter, this one by default.
inline constexpr std::chrono::milliseconds probe_time_limit{30000};

// The detail of a row whose probe did not end in time: "{} did not answer within 30 s" (the
// limit in seconds, or "{} ms" for a limit that is not a whole number of seconds).
std::string no_answer_detail(std::string_view program,
                             std::chrono::milliseconds limit = probe_time_limit);

// What a probe found: the first line of the program's standard output, or none.
struct ProbeResult {
  std::optional<std::string> line;  // none: it did not start, exited non-zero or timed out
  bool timed_out = false;

  bool operator==(const ProbeResult&) const = default;
};

ProbeResult run_probe(std::string_view program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = probe_time_limit);

// Runs the program with standard input closed and gives the first line it printed on standard
// output, trimmed ("ok" when it printed nothing); none when it cannot start, exits non-zero or
// does not end within the limit.
std::optional<std::string> probe_tool(std::string_view program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit = probe_time_limit);

// True when `program --version` starts and exits with 0 within the limit (its output
// discarded).
bool tool_runs(std::string_view program, std::chrono::milliseconds limit = probe_time_limit);

// A checklist row for a library known to pkg-config.
ToolCheck pkg_config_check(std::string_view label, std::string_view package,
                           std::chrono::milliseconds limit = probe_time_limit);

// A ready lifter: next to the launcher, else in the lifter's release build folder of the
// project folder (when that is not empty). `exe_path` is the launcher's own path.
std::optional<fs::path> find_prebuilt_lifter(
    const fs::path& repo_dir, const std::optional<fs::path>& exe_path = own_executable_path());

// What the tool probes behind the checklist answered; none for a probe that has not answered
// yet. The tools do not depend on the folders, so one set of answers serves every folder check
// until the next Refresh Status.
struct ToolAnswers {
  std::optional<ProbeResult> clang, gcc, cmake, ninja, glslc, sdl2, vulkan, libavcodec, libpng;

  bool operator==(const ToolAnswers&) const = default;
};

// One probe of the checklist: where its answer goes and what it runs.
struct ToolProbe {
  std::optional<ProbeResult> ToolAnswers::*answer;
  const char* program;
  std::vector<std::string> args;
};

// The nine probes: clang, gcc, cmake, ninja, glslc, and pkg-config for SDL2, Vulkan, FFmpeg and
// libpng (the lifter's source build tool is cmake, whose answer its row shares).
const std::vector<ToolProbe>& tool_probes();

// Runs every probe, one after the other.
ToolAnswers probe_tools(std::chrono::milliseconds limit = probe_time_limit);

// The facts about the folders, found at once (files on disk, no child process); no rows.
EnvStatus folder_status(const std::string& repo_dir, const std::string& game_dir);

// The ten rows (and clang_ok, gcc_ok, compilers_known) from the answers so far: a row whose
// answer is missing is pending. The lifter row looks at the project folder at once.
void set_tool_rows(EnvStatus& status, const std::string& repo_dir, const ToolAnswers& answers,
                   const std::optional<fs::path>& exe_path = own_executable_path(),
                   std::chrono::milliseconds limit = probe_time_limit);

// The whole environment check. Starts up to ten probes, one after the other.
EnvStatus check_environment(const std::string& repo_dir, const std::string& game_dir,
                            const std::optional<fs::path>& exe_path = own_executable_path(),
                            std::chrono::milliseconds limit = probe_time_limit);

}  // namespace umbra
