/*
 * Carries out --prepare and --play without a window and turns the outcome into an exit code.
 * run_headless picks the command. prepare checks the game folder, takes the build lock and stops
 * early when the existing binary still matches its inputs; otherwise it lifts, configures and
 * compiles through run_command, which keeps only the tail of each tool's output for the error
 * message. play_headless looks for the binary that prepare leaves, turns flags into environment
 * variables and waits for the game. Progress and wrong-input lines go to standard output, other
 * errors to standard error.
 */
#include "main/headless.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "build_lock.h"
#include "child_process.h"
#include "detect.h"
#include "env_check.h"
#include "launch.h"
#include "lift_state.h"
#include "pipeline.h"

namespace umbra {

namespace {

void print_out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // A piped standard output is normally buffered in full, so without the flush a progress line
  // could reach the reading program only after the step it announces.
  std::fflush(stdout);
}

void print_err(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

namespace {

bool is_blank(std::string_view line) { return trim_space(line).empty(); }

std::string joined_tail(const std::vector<std::string>& lines, std::size_t count) {
  // The test keeps the unsigned subtraction from wrapping when there are fewer lines than asked
  // for; 10 lines with a count of 8 start at index 2.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

// A failing tool says why on standard error; its standard output (CMake's "-- Detecting"
// lines, say) would push that out of the tail.
std::string tail_of(const LineTail& err, const LineTail& out, std::size_t count) {
  std::vector<std::string> lines = err.lines();
  if (lines.empty()) lines = out.lines();
  return joined_tail(lines, count);
}

}  // namespace

// Pieces may break anywhere, even inside a line: current_ and current_cut_ carry the unfinished
// line from one call to the next.
void LineTail::feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t nl = piece.find('\n');
    const std::string_view part = piece.substr(0, nl);
    // std::min keeps the subtraction from wrapping. With a cap of 4096 and 4000 bytes held, room
    // is 96: a part of 200 bytes adds its first 96 and marks the line as cut.
    const std::size_t room = line_cap_ - std::min(line_cap_, current_.size());
    current_.append(part.substr(0, room));
    if (part.size() > room) current_cut_ = true;
    if (nl == std::string_view::npos) break;
    end_line();
    piece.remove_prefix(nl + 1);
  }
}

void LineTail::end_line() {
  std::string line = std::move(current_);
  // A moved-from string has no specified content, so it is cleared before the next line is
  // collected in it.
  current_.clear();
  // Only an uncut line can end in the "\r" of a "\r\n"; the last byte kept of a cut line comes
  // from its middle and stays.
  if (!current_cut_ && !line.empty() && line.back() == '\r') line.pop_back();
  // Reset before the blank test returns, or a cut line of blanks would mark the next line as cut
  // too.
  current_cut_ = false;
  if (is_blank(line)) return;
  lines_.push_back(std::move(line));
  if (lines_.size() > count_) lines_.pop_front();
}

std::vector<std::string> LineTail::lines() const {
  std::vector<std::string> out;
  for (const std::string& line : lines_) out.push_back(utf8_lossy(line));
  // Works on a view of the unfinished line, so feed can still add to it afterwards. That line
  // comes on top of the count_ finished ones, so one entry too many can come back; joined_tail
  // trims it.
  std::string_view last = current_;
  if (!current_cut_ && !last.empty() && last.back() == '\r') last.remove_suffix(1);
  if (!is_blank(last)) out.push_back(utf8_lossy(last));
  return out;
}

std::string output_tail(std::string_view err, std::string_view out, std::size_t count) {
  LineTail err_tail(count), out_tail(count);
  err_tail.feed(err);
  out_tail.feed(out);
  return tail_of(err_tail, out_tail, count);
}

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& cwd) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd;
  spec.stdin_mode = StdioMode::Null;
  spec.end_with_starter = true;
  // Only the tail is ever shown, so only the tail is kept.
  LineTail err, out;
  const CapturedRun run = run_streamed(
      spec, [&](std::string_view piece) { out.feed(piece); },
      [&](std::string_view piece) { err.feed(piece); });
  // Without a status there is no exit to describe, so the message carries run.error instead.
  if (!run.status) return {false, "Failed to start '" + program + "': " + run.error};
  if (exited_ok(*run.status)) return {true, {}};
  return {false, "'" + program + "' exited with " + describe_exit(*run.status) + ": " +
                     tail_of(err, out, 8)};
}

std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view option) {
  // The "=" is part of the prefix, so "--prepare=x" gives "x" while "--prepared=x" does not match.
  const std::string with_eq = std::string(option) + "=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind(with_eq, 0) == 0) return a.substr(with_eq.size());
    // The next argument is taken as the value whatever it looks like, leading dashes included. As
    // the last argument a bare option has no value, and the search ends with none.
    if (a == option && i + 1 < args.size()) return args[i + 1];
  }
  return std::nullopt;
}

namespace {

// The folder that receives generated/ and build/: RECOMPLAUNCHER_DATA when set and not empty.
fs::path data_root(const fs::path& project) {
  if (auto v = env_text("RECOMPLAUNCHER_DATA"); v && !v->empty()) {
    return absolute_path(text_path(*v));
  }
  return project;
}

// What the binary was built from: the record of lift_state.h for the input executable, kept
// in the build folder once the compile has succeeded. "Already built" compares that one, so a
// later prepare for another game (or one whose compile failed) never leaves the binary of the
// first reported as ready.
constexpr const char* built_stamp_name = "built-input.stamp";

std::string game_binary_name() { return std::string("umbra_recomp") + exe_suffix; }

// Doubt counts as out of date: a missing file or an unreadable time leads to a new build. Only the
// time of CMakeLists.txt is compared here; prepare checks the game executable and the lift
// configuration itself.
bool up_to_date(const fs::path& game, const fs::path& tables, const fs::path& cmake_lists) {
  if (!is_file(game) || !is_file(tables)) return false;
  std::error_code e1, e2;
  const auto game_time = fs::last_write_time(game, e1);
  const auto lists_time = fs::last_write_time(cmake_lists, e2);
  // Equal times pass, so a binary written within the same clock tick as CMakeLists.txt is not
  // built again.
  return !e1 && !e2 && game_time >= lists_time;
}

int prepare(const std::string& game_folder, const std::vector<std::string>& args) {
  const bool force = std::find(args.begin(), args.end(), "--force") != args.end();
  const auto project = find_project_dir();
  if (!project) {
    print_err("Could not locate umbra-recomp install directory (missing CMakeLists.txt / runtime/).\n");
    return 1;
  }
  const fs::path game_dir = absolute_path(text_path(game_folder));
  const auto game_exe = find_game_exe(game_dir);
  if (!game_exe) {
    print_out("wrong-input game Missing VAULTEX.EXE in the selected Gloamhold 2 folder.\n");
    return 1;
  }
  if (!has_data_dir(game_dir)) {
    print_out("wrong-input game Missing Data/ folder in the selected Gloamhold 2 folder.\n");
    return 1;
  }
  const fs::path root = data_root(*project);
  const fs::path generated = root / "generated";
  const fs::path build = root / "build";
  const fs::path game = build / game_binary_name();

  // One build at a time in a data root, held until this process ends.
  LockAttempt locked = try_lock_build(build);
  if (locked.busy) {
    print_err(std::string(build_running_text) + "\n");
    return 1;
  }
  // The headless mode reads no settings: it always lifts the specified form.
  const fs::path built_stamp = build / built_stamp_name;
  // Each test covers a different way to be stale: an old or missing binary, another game
  // executable, generated code of another form, and a changed lift configuration. One failing test
  // is enough for a full run, and --force skips them all.
  if (!force && up_to_date(game, generated / "recomp_tables.c", *project / "CMakeLists.txt") &&
      same_input(*game_exe, built_stamp) && lifted_form(generated) == LiftForm::specified &&
      !lift_config_changed(*project, generated)) {
    print_out("progress 1 Already built\n");
    return 0;
  }
  std::error_code ignored;
  fs::create_directories(generated, ignored);
  fs::create_directories(build, ignored);
  // Removed before any step runs, so that a failure further down leaves no record saying that the
  // binary still in the folder belongs to this input.
  fs::remove(built_stamp, ignored);

  print_out("progress 0.1 Lifting VAULTEX.EXE to C11...\n");
  std::vector<std::string> lift_args{"--input", path_text(*game_exe), "--out", path_text(generated)};
  for (std::string& arg : lift_extra_args(*project, LiftForm::specified)) {
    lift_args.push_back(std::move(arg));
  }
  CommandResult lifted;
  if (auto lifter = find_prebuilt_lifter(*project)) {
    lifted = run_command(path_text(*lifter), lift_args, *project);
  } else {
    // The build tool's own arguments must come first, with the lifter's behind them; this branch
    // also runs in the lifter's source folder instead of the project folder.
    std::vector<std::string> tool_args = lifter_build_tool_args();
    tool_args.insert(tool_args.end(), lift_args.begin(), lift_args.end());
    lifted = run_command(lifter_build_tool, tool_args, lifter_source_dir(*project));
  }
  if (!lifted.ok) {
    print_err(lifted.message + "\n");
    return 1;
  }
  // Written only after a successful lift, so these records describe the input and configuration
  // that the code in generated/ came from. lift_config_changed is asked about that folder on the
  // next run.
  record_input_or_none(*game_exe, generated / lifted_input_name);
  record_input_or_none(lift_config_path(*project), generated / lifted_config_name);

  print_out("progress 0.4 Configuring CMake & Ninja...\n");
  std::string cc, cxx;
  // Clang is preferred when both are there. Only the C compiler is probed; the C++ one is taken
  // from the same toolchain so that the two are not mixed.
  if (tool_runs("clang")) {
    cc = "clang", cxx = "clang++";
  } else if (tool_runs("gcc")) {
    cc = "gcc", cxx = "g++";
  } else {
    print_err("No C/C++ compiler found. On Windows, install MSYS2 (C:\\msys64) with CLANG64 packages.\n");
    return 1;
  }
  // The generated folder is passed explicitly because with RECOMPLAUNCHER_DATA set it lies outside
  // the project folder's own generated/.
  CommandResult configured =
      run_command("cmake",
                  {"-S", path_text(*project), "-B", path_text(build), "-G", "Ninja",
                   "-DCMAKE_C_COMPILER=" + cc, "-DCMAKE_CXX_COMPILER=" + cxx,
                   "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                   "-DUMBRA_GENERATED_DIR=" + path_text(generated)},
                  *project);
  if (!configured.ok) {
    print_err(configured.message + "\n");
    return 1;
  }

  print_out("progress 0.6 Compiling umbra_recomp native binary & Vulkan shaders...\n");
  CommandResult compiled = run_command(
      "cmake", {"--build", path_text(build), "-j" + std::to_string(processor_count())}, *project);
  if (!compiled.ok) {
    print_err(compiled.message + "\n");
    return 1;
  }
  // A zero exit code from the build is not enough: the stamp is written only when the binary is at
  // the path that the "Already built" test and --play look at.
  if (is_file(game)) {
    write_input_record(*game_exe, built_stamp);
    print_out("progress 1 Ready to play!\n");
    return 0;
  }
  print_err("Build succeeded but binary was not found at " + path_text(game) + "\n");
  return 1;
}

// Headless flags that set one of the game's variables.
struct GameFlag {
  // Compared with the whole argument, so "--rt=1" matches nothing.
  const char* flag;
  const char* variable;
  const char* value;
};

// Opposite flags share a variable and differ only in its value. A flag that is not given adds
// nothing to the game's variables.
constexpr GameFlag game_flags[] = {
    {"--rt", "UMBRA_RT", "1"},
    {"--no-rt", "UMBRA_RT", "0"},
    {"--pt", "UMBRA_PT", "1"},
    {"--no-pt", "UMBRA_PT", "0"},
    {"--ssao", "UMBRA_SSAO", "1"},
    {"--no-ssao", "UMBRA_SSAO", "0"},
    {"--bloom", "UMBRA_BLOOM", "1"},
    {"--no-bloom", "UMBRA_BLOOM", "0"},
    {"--enhancements", "UMBRA_ENHANCEMENTS", "1"},
    {"--no-enhancements", "UMBRA_ENHANCEMENTS", "0"},
    {"--fullscreen", "UMBRA_FULLSCREEN", "1"},
    {"--windowed", "UMBRA_FULLSCREEN", "0"},
    {"--fps-hud", "UMBRA_FPS_HUD", "1"},
    {"--fe2d", "UMBRA_FE2D", "1"},
    {"--nomovies", "UMBRA_NOMOVIES", "1"},
};

// Overwrites an existing entry so that each name appears once and the later flag wins: "--rt
// --no-rt" ends with UMBRA_RT as "0".
void set_var(EnvList& env, const std::string& name, const std::string& value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

int play_headless(const std::string& game_folder, const std::vector<std::string>& args) {
  const auto project = find_project_dir();
  if (!project) {
    print_err("Could not locate umbra-recomp install directory.\n");
    return 1;
  }
  // The data root comes first, then the project's own build folder; both are the same path when
  // RECOMPLAUNCHER_DATA is unset or empty.
  fs::path game = data_root(*project) / "build" / game_binary_name();
  if (!is_file(game)) {
    game = *project / "build" / game_binary_name();
    if (!is_file(game)) {
      print_err("umbra_recomp binary not built yet. Run setup/prepare first.\n");
      return 1;
    }
  }
  bool opengl = false;
  EnvList env;
  // Goes through all arguments, the --play option and its folder included; whatever matches no
  // flag is passed over without an error.
  for (const std::string& a : args) {
    if (a == "--vulkan") opengl = false;
    if (a == "--opengl") opengl = true;
    for (const GameFlag& f : game_flags) {
      if (a == f.flag) set_var(env, f.variable, f.value);
    }
  }
  // Set after the loop from the final choice, so the variable agrees with the renderer argument
  // given to the game below.
  set_var(env, "UMBRA_RENDERER", opengl ? "opengl" : "vulkan");

  ProcessSpec spec;
  spec.program = path_text(game);
  // Made absolute because the game runs in the project folder, where a relative path typed by the
  // user would point elsewhere.
  spec.args = {"--game-dir", path_text(absolute_path(text_path(game_folder))),
               opengl ? "--opengl" : "--vulkan"};
  spec.cwd = *project;
  spec.env = std::move(env);
  spec.end_with_starter = true;
  StartResult started = start_process(spec);
  if (!started.child) {
    print_err("Failed to launch " + path_text(game) + ": " + started.error + "\n");
    return 1;
  }
  WaitResult waited = wait_process(*started.child);
  if (!waited.status) {
    print_err("Failed to launch " + path_text(game) + ": " + waited.error + "\n");
    return 1;
  }
  // A game ended by a signal has no exit code of its own: the shells' 128 + signal.
  if (waited.status->signal != 0) return 128 + waited.status->signal;
  return static_cast<int>(waited.status->code);
}

}  // namespace

std::optional<int> run_headless(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // --prepare wins when both options are given. An option without a value counts as not given, so
  // the caller goes on as if no headless work was asked for.
  if (auto folder = option_value(args, "--prepare")) return prepare(*folder, args);
  if (auto folder = option_value(args, "--play")) return play_headless(*folder, args);
  return std::nullopt;
}

}  // namespace umbra
