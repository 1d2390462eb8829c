/*
 * Checks what a build needs in two halves: folder facts read straight from disk, and rows made
 * from the answers of child processes. Each probe goes through run_probe_process, which runs one
 * program under a time limit, and run_probe reduces the outcome to a line, a timeout or a plain
 * failure. probe_tools stores those results in a ToolAnswers, and set_tool_rows turns them into
 * rows without starting a process itself, so it can be called again as answers come in.
 * check_environment does the whole sequence in one blocking call.
 */
#include "env_check.h"

#include <algorithm>

#include "child_process.h"
#include "detect.h"

namespace umbra {

namespace {

// The libraries checked through pkg-config: row label and package name.
struct PackageRow {
  const char* label;
  const char* package;
};
constexpr PackageRow sdl2_row = {"SDL2", "sdl2"};
constexpr PackageRow ffmpeg_row = {"FFmpeg (libavcodec)", "libavcodec"};
constexpr PackageRow libpng_row = {"libpng", "libpng"};

}  // namespace

std::vector<std::string> lifter_build_tool_args() { return {"-P", "build.cmake", "--"}; }

fs::path lifter_source_dir(const fs::path& repo_dir) { return repo_dir / "tools" / "umbra-lifter"; }

fs::path lifter_release_dir(const fs::path& repo_dir) {
  return lifter_source_dir(repo_dir) / "build" / "release";
}

std::string lifter_file_name() { return std::string("umbra-lifter") + exe_suffix; }

fs::path built_game_path(const fs::path& repo_dir) {
  return repo_dir / "build" / (std::string("umbra_recomp") + exe_suffix);
}

// Whole seconds are shown as seconds and anything else stays in milliseconds: 30000 gives "30 s",
// 1500 gives "1500 ms".
std::string no_answer_detail(std::string_view program, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                            : std::to_string(ms) + " ms";
  return std::string(program) + " did not answer within " + amount;
}

namespace {

// A probe's first line is all that is used: standard output is kept up to and with its first
// line feed (at most probe_output_cap bytes), standard error not at all.
constexpr std::size_t probe_output_cap = 64 * 1024;

// Collects output through the callback instead of taking all of it, so a talkative program costs
// at most probe_output_cap bytes of memory.
CapturedRun run_probe_process(std::string_view program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
  ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = args;
  spec.stdin_mode = StdioMode::Null;
  spec.end_with_starter = true;
  std::string out;
  bool line_done = false;
  CapturedRun run = run_streamed(
      spec,
      [&](std::string_view piece) {
        // Pieces that arrive after the line is complete are dropped here; the callback does not
        // stop the run, so the exit status still comes from the program's own end.
        if (line_done) return;
        const std::size_t nl = piece.find('\n');
        // The line feed itself is kept: for the piece "14.2\nmore" nl is 4 and five characters are
        // taken. A piece without one is taken whole, and the line goes on in the next piece.
        const std::size_t through = nl == std::string_view::npos ? piece.size() : nl + 1;
        // The subtraction cannot wrap around: out never grows past the cap, and reaching it sets
        // line_done, which ends collecting.
        out.append(piece.substr(0, std::min(through, probe_output_cap - out.size())));
        line_done = nl != std::string_view::npos || out.size() >= probe_output_cap;
      },
      [](std::string_view) {}, limit);
  run.out = std::move(out);
  return run;
}

}  // namespace

// Tells three failures and successes apart by order: a timeout is looked at first, so a killed
// probe is reported as such and not as a missing program; then a missing status or a bad exit
// gives an empty result.
ProbeResult run_probe(std::string_view program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) {
  const CapturedRun run = run_probe_process(program, args, limit);
  if (run.timed_out) return {std::nullopt, true};
  if (!run.status || !exited_ok(*run.status)) return {};
  // Silence with a good exit still counts as an answer. A first line that is blank also yields a
  // present, though empty, line, so callers must test the optional and not the text.
  if (run.out.empty()) return {"ok"};
  // The views below point into this string, so it has to stay alive until the trimmed line is
  // returned.
  const std::string out = utf8_lossy(run.out);
  std::string_view first(out);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return {trim_space(first)};
}

// Drops the timed_out flag, so a caller that must tell a slow tool from an absent one needs
// run_probe.
std::optional<std::string> probe_tool(std::string_view program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  return run_probe(program, args, limit).line;
}

// Judges by the exit status alone, so no line is decoded or trimmed.
bool tool_runs(std::string_view program, std::chrono::milliseconds limit) {
  const CapturedRun run = run_probe_process(program, {"--version"}, limit);
  return !run.timed_out && run.status && exited_ok(*run.status);
}

// Starts pkg-config itself and waits for it, unlike answered_package_row, which words the same
// three outcomes from an answer already held. A version line "2.30.0" becomes "v2.30.0".
ToolCheck pkg_config_check(std::string_view label, std::string_view package,
                           std::chrono::milliseconds limit) {
  const ProbeResult probe = run_probe("pkg-config", {"--modversion", std::string(package)}, limit);
  if (probe.line) return {std::string(label), "v" + *probe.line, true};
  if (probe.timed_out) return {std::string(label), no_answer_detail("pkg-config", limit), false};
  return {std::string(label), "pkg-config '" + std::string(package) + "' missing", false};
}

// The launcher's own folder wins over the project's build, so a lifter shipped beside the
// executable is used even when the project has built another.
std::optional<fs::path> find_prebuilt_lifter(const fs::path& repo_dir,
                                             const std::optional<fs::path>& exe_path) {
  if (exe_path) {
    const fs::path beside = exe_path->parent_path() / lifter_file_name();
    if (is_file(beside)) return beside;
  }
  // An empty folder would leave a relative path, which would be looked up in the current working
  // folder.
  if (!repo_dir.empty()) {
    const fs::path built = lifter_release_dir(repo_dir) / lifter_file_name();
    if (is_file(built)) return built;
  }
  return std::nullopt;
}

// Built once, on the first call, and shared afterwards. Each entry pairs a ToolAnswers member with
// its command, so a new probe needs both a member there and an entry here, plus a row in
// set_tool_rows.
const std::vector<ToolProbe>& tool_probes() {
  static const std::vector<ToolProbe> probes{
      {&ToolAnswers::clang, "clang", {"--version"}},
      {&ToolAnswers::gcc, "gcc", {"--version"}},
      {&ToolAnswers::cmake, "cmake", {"--version"}},
      {&ToolAnswers::ninja, "ninja", {"--version"}},
      {&ToolAnswers::glslc, "glslc", {"--version"}},
      {&ToolAnswers::sdl2, "pkg-config", {"--modversion", sdl2_row.package}},
      {&ToolAnswers::vulkan, "pkg-config", {"--modversion", "vulkan"}},
      {&ToolAnswers::libavcodec, "pkg-config", {"--modversion", ffmpeg_row.package}},
      {&ToolAnswers::libpng, "pkg-config", {"--modversion", libpng_row.package}},
  };
  return probes;
}

ToolAnswers probe_tools(std::chrono::milliseconds limit) {
  ToolAnswers answers;
  for (const ToolProbe& probe : tool_probes()) {
    // The member pointer selects the field to fill. Even a failed probe stores a ProbeResult,
    // which is how "answered, but not found" differs from "not answered yet".
    answers.*probe.answer = run_probe(probe.program, probe.args, limit);
  }
  return answers;
}

// Leaves the rows and the compiler flags at their defaults; set_tool_rows fills those.
EnvStatus folder_status(const std::string& repo_dir, const std::string& game_dir) {
  EnvStatus s;
  const fs::path repo = text_path(repo_dir);
  s.project_ok = is_project_dir(repo);
  if (!game_dir.empty()) {
    const fs::path game = text_path(game_dir);
    if (auto exe = find_game_exe(game)) s.game_exe = path_text(*exe);
    s.data_ok = has_data_dir(game);
  }
  // Outside a project folder both flags stay false, whatever files happen to lie there.
  if (s.project_ok) {
    s.generated_ok = is_file(repo / "generated" / "recomp_tables.c");
    s.built_ok = is_file(built_game_path(repo));
  }
  return s;
}

namespace {

ToolCheck pending_row(std::string_view label) {
  return {std::string(label), checking_detail, false, true};
}

// A plain tool's row from its answer.
ToolCheck answered_tool_row(std::string_view label, std::string_view tool,
                            const std::optional<ProbeResult>& answer,
                            std::chrono::milliseconds limit) {
  // The missing answer must be ruled out first, since the lines below dereference it.
  if (!answer) return pending_row(label);
  if (answer->line) return {std::string(label), *answer->line, true};
  if (answer->timed_out) return {std::string(label), no_answer_detail(tool, limit), false};
  return {std::string(label), std::string(tool) + " not found in PATH", false};
}

ToolCheck answered_package_row(const PackageRow& row, const std::optional<ProbeResult>& answer,
                               std::chrono::milliseconds limit) {
  if (!answer) return pending_row(row.label);
  if (answer->line) return {row.label, "v" + *answer->line, true};
  if (answer->timed_out) return {row.label, no_answer_detail("pkg-config", limit), false};
  return {row.label, "pkg-config '" + std::string(row.package) + "' missing", false};
}

}  // namespace

// Rebuilds the rows from scratch on every call and touches only the rows and the three compiler
// fields, so the folder facts in the status survive. The order of the pushes is the order of the
// checklist.
void set_tool_rows(EnvStatus& s, const std::string& repo_dir, const ToolAnswers& a,
                   const std::optional<fs::path>& exe_path, std::chrono::milliseconds limit) {
  s.clang_ok = a.clang && a.clang->line.has_value();
  s.gcc_ok = a.gcc && a.gcc->line.has_value();
  s.compilers_known = a.clang.has_value() && a.gcc.has_value();
  s.checks.clear();
  // A lifter on disk settles this row without any probe. Otherwise the row shows the cmake answer,
  // as the next row does too, because cmake would build the lifter from source.
  if (auto lifter = find_prebuilt_lifter(text_path(repo_dir), exe_path)) {
    s.checks.push_back({"umbra-lifter", "prebuilt (" + path_text(*lifter) + ")", true});
  } else {
    s.checks.push_back(answered_tool_row(lifter_build_tool, lifter_build_tool, a.cmake, limit));
  }
  s.checks.push_back(answered_tool_row("cmake", "cmake", a.cmake, limit));
  s.checks.push_back(answered_tool_row("ninja", "ninja", a.ninja, limit));
  // One compiler that answers is enough; the row waits only while neither has.
  if (s.clang_ok) {
    s.checks.push_back({"C/C++ compiler", "clang found", true});
  } else if (s.gcc_ok) {
    s.checks.push_back({"C/C++ compiler", "gcc found", true});
  } else if (!s.compilers_known) {
    s.checks.push_back(pending_row("C/C++ compiler"));
  } else if (a.clang->timed_out || a.gcc->timed_out) {
    s.checks.push_back(
        {"C/C++ compiler", no_answer_detail(a.clang->timed_out ? "clang" : "gcc", limit), false});
  } else {
    s.checks.push_back({"C/C++ compiler", "missing (install clang or gcc)", false});
  }
  s.checks.push_back(answered_tool_row("glslc", "glslc", a.glslc, limit));
  s.checks.push_back(answered_package_row(sdl2_row, a.sdl2, limit));
  // The variable alone is enough, even if empty, so the row can turn ok while the pkg-config
  // answer is still pending or after it has failed.
  if ((a.vulkan && a.vulkan->line) || env_text("VULKAN_SDK")) {
    s.checks.push_back({"Vulkan", "Vulkan headers/loader found", true});
  } else if (!a.vulkan) {
    s.checks.push_back(pending_row("Vulkan"));
  } else if (a.vulkan->timed_out) {
    s.checks.push_back({"Vulkan", no_answer_detail("pkg-config", limit), false});
  } else {
    s.checks.push_back({"Vulkan", "install mingw-w64-clang-x86_64-vulkan-devel or Vulkan SDK", false});
  }
  s.checks.push_back({"OpenGL", "built-in (opengl32)", true});
  s.checks.push_back(answered_package_row(ffmpeg_row, a.libavcodec, limit));
  s.checks.push_back(answered_package_row(libpng_row, a.libpng, limit));
}

// The probes run in turn on the calling thread, so the worst case is the sum of their limits: nine
// probes at the default 30 s make 270 s.
EnvStatus check_environment(const std::string& repo_dir, const std::string& game_dir,
                            const std::optional<fs::path>& exe_path,
                            std::chrono::milliseconds limit) {
  EnvStatus s = folder_status(repo_dir, game_dir);
  set_tool_rows(s, repo_dir, probe_tools(limit), exe_path, limit);
  return s;
}

}  // namespace umbra
