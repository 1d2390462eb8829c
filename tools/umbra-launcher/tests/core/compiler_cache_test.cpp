// The build with a compiler cache, as Rebuild runs it: ccache on PATH is picked up by the
// configure step, so a rebuild after build/ was removed is served from the cache; off in the
// settings, the configure step clears the launcher again.
#include <gtest/gtest.h>

#include <sstream>

#include "app.h"
#include "child_process.h"
#include "pipeline_support_run.h"
#include "support_env.h"
#include "support_fs.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

// ccache's counters: "name<TAB>value" lines.
long ccache_counter(const std::string& stats, const std::string& name) {
  // The tab is part of the match, so a counter whose name merely begins with the wanted one is not
  // taken.
  std::istringstream in(stats);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "\t", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  // A counter that is not in the text gives -1, which can never equal an expected count, so a
  // failed or empty ccache run shows up as a failed check.
  return -1;
}

// The counters belong to the cache folder named by CCACHE_DIR, so this must be called while the
// test's environment override is in place. The exit status is not looked at here.
std::string ccache_stats() {
  ProcessSpec spec;
  spec.program = "ccache";
  spec.args = {"--print-stats"};
  spec.stdin_mode = StdioMode::Null;
  const CapturedRun run = run_captured(spec, std::chrono::seconds(30));
  return run.out;
}

TEST(CompilerCache, ARebuildAfterTheBuildFolderWentIsServedFromTheCache) {
  const std::optional<fs::path> ccache = find_on_path("ccache");
  ASSERT_TRUE(ccache) << "ccache is missing (scripts/setup.sh installs it)";
  test::TempDir dir;
  test::ScopedEnv env;
  // A cache folder of its own makes the counters start at zero and keeps the user's real cache out
  // of the numbers.
  env.set("CCACHE_DIR", (dir.path() / "cache").string());
  env.set("RECOMPLAUNCHER_DATA", (dir.path() / "settings").string());
  const fs::path project = dir.path() / "project";
  // The shader and CMakeLists.txt make this a project folder, and generated/recomp_tables.c makes
  // the generated code count as present. Without them refresh_folders would not report
  // generated_ok.
  test::write_file(project / "runtime" / "shaders" / "umbra.vert", "void main() {}\n");
  test::write_file(project / "generated" / "recomp_tables.c", "int table(void) { return 1; }\n");
  std::string sources;
  // Each part multiplies by a different factor, 2 to 5, so the four sources differ and none can be
  // served from another's cache entry within the first build.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "part" + std::to_string(i) + ".c";
    test::write_file(project / name, "int part" + std::to_string(i) + "(int x) { return x * " +
                                         std::to_string(i + 2) + "; }\n");
    sources += " " + name;
  }
  test::write_file(project / "main.c", "int part0(int);\nint main(void) { return part0(0); }\n");
  test::write_file(project / "CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.20)\nproject(cached C)\n"
                   "add_executable(umbra_recomp main.c generated/recomp_tables.c" + sources + ")\n");

  LauncherApp app;
  app.config.repo_dir = path_text(project);
  app.config.build_type = "Release";
  app.config.use_clang = false;
  // The compiler answers are filled in before refresh_folders, with gcc present and clang left
  // blank, to match use_clang being off.
  app.tool_answers.gcc = ProbeResult{"gcc", false};
  app.tool_answers.clang = ProbeResult{};
  refresh_folders(app);
  ASSERT_TRUE(app.env_status.generated_ok);
  // The compiler launcher row is the last one of the list, which is why back() finds it here and
  // again after the setting is switched off.
  const ToolCheck& row = app.env_status.checks.back();
  EXPECT_EQ(row, (ToolCheck{compiler_launcher_label, "ccache (" + path_text(*ccache) + ")", true}));
  const std::vector<BuildStep> steps = build_steps(app.config, app.env_status);
  // The index is the argument's place in the configure command. An argument added before it moves
  // the launcher and needs a new index here.
  EXPECT_EQ(steps[0].args[7], "-DCMAKE_C_COMPILER_LAUNCHER=" + path_text(*ccache));

  // A failed ASSERT only leaves the lambda, not the test, so each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE to stop at the first broken build. rebuild only starts the work;
  // pump_until_done drives it to its end or to the limit of 120 seconds.
  const auto build = [&](const char* what) {
    rebuild(app);
    ASSERT_TRUE(test::pump_until_done(app, std::chrono::seconds(120))) << what;
    ASSERT_TRUE(app.status_line && app.status_line->ok)
        << what << ": " << (app.status_line ? app.status_line->text : "no end");
    ASSERT_TRUE(app.env_status.built_ok) << what;
  };
  ASSERT_NO_FATAL_FAILURE(build("the first build"));
  const std::string first = ccache_stats();
  // Six misses are the six sources: four parts, main.c and recomp_tables.c.
  EXPECT_EQ(ccache_counter(first, "cache_miss"), 6) << first;

  // This drops the objects and CMake's own cache, so all six sources must compile again. The
  // ccache folder lies outside the project and survives.
  fs::remove_all(project / "build");
  ASSERT_NO_FATAL_FAILURE(build("the rebuild"));
  const std::string second = ccache_stats();
  // The counters add up over both builds, so a total still at 6 means the second build added no
  // miss.
  EXPECT_EQ(ccache_counter(second, "cache_miss"), 6) << "no new miss: " << second;
  // ccache may find a result by either of its two lookups, so only the sum of both hit counters is
  // fixed: one hit for each of the six sources.
  EXPECT_EQ(ccache_counter(second, "direct_cache_hit") +
                ccache_counter(second, "preprocessed_cache_hit"),
            6)
      << second;

  // Off: the configure step clears the launcher that the build's cache holds.
  app.config.use_compiler_launcher = false;
  refresh_folders(app);
  EXPECT_EQ(app.env_status.checks.back(),
            (ToolCheck{compiler_launcher_label, "off (in the settings)", true}));
  // This time build/ is kept, so CMake's cache still names ccache from the previous configure.
  // Leaving the option out would keep it in use; it has to be set to nothing.
  ASSERT_NO_FATAL_FAILURE(build("the build without the cache"));
  const std::string cache_file = test::read_whole(project / "build" / "CMakeCache.txt");
  // CMake records a -D value given without a type as UNINITIALIZED. The line break right after the
  // equals sign proves that the value is blank.
  EXPECT_NE(cache_file.find("CMAKE_C_COMPILER_LAUNCHER:UNINITIALIZED=\n"), std::string::npos)
      << "the launcher is cleared in the build's cache";
  EXPECT_EQ(ccache_counter(ccache_stats(), "cache_miss"), 6) << "nothing went through ccache";
}

// PATH holds only sccache and distcc here, so an installed ccache cannot change the outcome.
TEST(CompilerCache, TheLauncherChosenFromTheSettingsAndPath) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  for (const char* tool : {"sccache", "distcc"}) {
    test::write_file(bin / tool, "#!/bin/sh\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  test::ScopedEnv env("PATH", bin.string());
  const std::string sccache = path_text(bin / "sccache");
  const std::string distcc = path_text(bin / "distcc");
  // With no command set, the launcher is looked up on PATH and given by its full path. A command
  // from the settings is split at spaces and joined with semicolons, the form of a CMake list, so
  // "  distcc  -j 4 " becomes "distcc;-j;4". A missing one such as icecc stays in the list, and
  // only its row fails.
  const struct {
    bool on;
    const char* command;
    std::string list;
    ToolCheck row;
  } cases[] = {
      {true, "", sccache, {compiler_launcher_label, "sccache (" + sccache + ")", true}},
      {true, "distcc", "distcc", {compiler_launcher_label, "distcc (" + distcc + ")", true}},
      {true, "  distcc  -j 4 ", "distcc;-j;4",
       {compiler_launcher_label, "distcc -j 4 (" + distcc + ")", true}},
      {true, "icecc", "icecc", {compiler_launcher_label, "icecc not found in PATH", false}},
      {false, "distcc", "", {compiler_launcher_label, "off (in the settings)", true}},
  };
  for (const auto& c : cases) {
    LauncherConfig config;
    config.use_compiler_launcher = c.on;
    config.compiler_launcher = c.command;
    EXPECT_EQ(compiler_launcher_list(config), c.list) << c.command;
    EXPECT_EQ(compiler_launcher_row(config), c.row) << c.command;
  }
  // Nothing on PATH: no launcher, and the row is fine.
  test::ScopedEnv empty("PATH", (dir.path() / "nothing").string());
  EXPECT_EQ(compiler_launcher_list(LauncherConfig{}), "");
  EXPECT_EQ(compiler_launcher_row(LauncherConfig{}),
            (ToolCheck{compiler_launcher_label, "none (optional: ccache or sccache on PATH)", true}));
}

}  // namespace
}  // namespace umbra
