// The headless mode of the real umbra-launcher.exe over a fake project: a copy of the launcher
// with a fake ready lifter beside it, fake cmake and clang on PATH, each recording its command
// line; FAKE_* variables make them fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "build_lock.h"
#include "child_process.h"
#include "pipeline.h"
#include "support_env.h"
#include "fake_tools.h"
#include "processes.h"
#include "support_fs.h"
#include "support_folders.h"

namespace umbra {
namespace {

using test::TempDir;

// Starts the launcher as a child process and compares its exit code, both output streams and the
// tool calls with exact texts. Headless lays out the project and the fakes, spec() describes one
// launch, run() carries it out and returns an Outcome, and take_calls() hands over what the fakes
// logged and empties the log. The code starts at 0xffffffff, so a launch without a status cannot
// pass for one of the expected codes.
struct Outcome {
  std::uint32_t code = 0xffffffff;
  std::string out;
  std::string err;
};

// The members are initialised in the order they are declared, and most paths build on earlier
// ones: root has to stay first, and repo before launcher_dir.
struct Headless {
  TempDir root;
  // Names outside any ANSI code page: the launcher passes them on in UTF-16 throughout.
  fs::path repo = root / text_path("umbra recomp \xe2\x9a\x94");
  fs::path launcher_dir = repo / "tools" / "umbra-launcher";
  fs::path launcher = launcher_dir / "umbra-launcher.exe";
  fs::path lifter;
  fs::path game = root / text_path("Gloamhold 2 \xc3\xa9");
  fs::path bin = root / "bin";
  fs::path calls = root / "calls.log";

  Headless() {
    test::make_project(repo);
    test::make_game(game);
    fs::create_directories(launcher_dir);
    fs::copy_file(UMBRA_TEST_LAUNCHER_EXE, launcher);
    // The lifter and cmake write to the same file as their first act, so it shows the order of the
    // calls, and failed calls as well.
    const std::string log = "log " + path_text(calls) + "\n";
    // FAKE_LIFTER_EXIT works as a switch: any text in it gives exit code 3. Otherwise mkfile takes
    // argument 4, the folder after --out in "--input EXE --out DIR", and puts the table file
    // there.
    lifter = test::add_fake(launcher_dir, "umbra-lifter",
                            log +
                                "if-env FAKE_LIFTER_EXIT out lifter out\n"
                                "if-env FAKE_LIFTER_EXIT err lifter: bad input\n"
                                "if-env FAKE_LIFTER_EXIT exit 3\n"
                                "mkfile 4 recomp_tables.c\n");
    // Configuring starts with -S, so the --build lines leave it alone. When held, the build first
    // writes "started" and then waits for "go". The binary comes last, in argument 2, the build
    // folder, so a failing build leaves none behind.
    test::add_fake(bin, "cmake",
                   log +
                       "if-arg 1 --build if-env FAKE_BUILD_FAIL err build broke\n"
                       "if-arg 1 --build if-env FAKE_BUILD_FAIL exit 2\n"
                       "if-arg 1 --build if-env FAKE_BUILD_QUIET out ninja: build stopped\n"
                       "if-arg 1 --build if-env FAKE_BUILD_QUIET exit 2\n"
                       "if-arg 1 --build if-env FAKE_BUILD_HOLD pid " + path_text(root / "started") + "\n"
                       "if-arg 1 --build if-env FAKE_BUILD_HOLD await " + path_text(root / "go") + "\n"
                       "if-arg 1 --build mkfile 2 umbra_recomp.exe\n");
    // Does not log, so compiler probes stay out of the expected call lists.
    test::add_fake(bin, "clang", "if-env FAKE_NO_CC exit 1\n");
  }

  ProcessSpec spec(std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) const {
    ProcessSpec spec;
    spec.program = path_text(launcher);
    spec.args = std::move(args);
    // Not the project folder, so the launcher cannot find the project through its working
    // directory.
    spec.cwd = root.path();
    // PATH holds just the fakes, which keeps this machine's own tools out. The caller's pairs are
    // added after these, and the second PATH in the play test counts on the later one winning.
    spec.env = {{"PATH", path_text(bin)}, {"RECOMPLAUNCHER_DATA", ""}};
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    spec.stdin_mode = StdioMode::Null;
    return spec;
  }

  Outcome run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
              std::optional<std::chrono::milliseconds> limit = std::nullopt) const {
    const CapturedRun r = run_captured(spec(std::move(args), std::move(env)), limit);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the Outcome then
    // keeps its starting code.
    EXPECT_TRUE(r.status) << r.error;
    Outcome o;
    if (r.status) o.code = r.status->code;
    o.out = r.out;
    o.err = r.err;
    return o;
  }

  // Removing the log lets each check see the calls since the last one. No log gives an empty text,
  // and removing a file that is not there is no error.
  std::string take_calls() const {
    std::string text = is_file(calls) ? test::read_whole(calls) : "";
    fs::remove(calls);
    return text;
  }
};

// Console programs on Windows end their lines with CR LF.
std::string crlf(std::string_view text) {
  // Turns "a\n" into "a\r\n". The call log is compared without it, as the fake tool writes that
  // file in binary mode.
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

const std::string all_progress = crlf(
    "progress 0.1 Lifting VAULTEX.EXE to C11...\n"
    "progress 0.4 Configuring CMake & Ninja...\n"
    "progress 0.6 Compiling umbra_recomp native binary & Vulkan shaders...\n"
    "progress 1 Ready to play!\n");

// Two launchers on one project: while the first builds, the second says that a build is
// running and leaves it alone.
TEST(WindowsHeadless, ASecondPrepareWhileOneBuildsSaysSo) {
  Headless h;
  ProcessSpec first = h.spec({"--prepare", path_text(h.game)}, {{"FAKE_BUILD_HOLD", "1"}});
  // Nobody reads this launcher's output while it is held, so it goes nowhere instead of into a
  // pipe.
  first.stdout_mode = first.stderr_mode = StdioMode::Null;
  StartResult running = start_process(first);
  ASSERT_TRUE(running.child) << running.error;
  // Once this file is there, the first launcher is inside its build step; starting the second one
  // sooner would leave open which of them builds.
  ASSERT_TRUE(test::wait_for_file(h.root / "started", std::chrono::seconds(30)));
  // The time limit is for a second launcher that waits for the first instead of giving up, as the
  // first cannot end before "go" is written.
  const Outcome second = h.run({"--prepare", path_text(h.game)}, {}, std::chrono::seconds(30));
  EXPECT_EQ(second.code, 1u);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, crlf(std::string(build_running_text) + "\n"));
  // Being there is enough to let the build go on, so the file is empty. The checks above are
  // EXPECTs, so this line is reached even when they fail.
  test::write_file(h.root / "go", "");
  const WaitResult waited = wait_process(*running.child);
  ASSERT_TRUE(waited.status);
  EXPECT_TRUE(exited_ok(*waited.status));
}

TEST(WindowsHeadless, PrepareRunsTheToolsWithWindowsPathsThenReportsAlreadyBuilt) {
  Headless h;
  // An hour back, so that the binary made by the first run is newer beyond doubt.
  fs::last_write_time(h.repo / "CMakeLists.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const Outcome first = h.run({"--prepare", path_text(h.game)});
  EXPECT_EQ(first.code, 0u) << first.err;
  EXPECT_EQ(first.out, all_progress);
  EXPECT_EQ(first.err, "");
  const std::string r = path_text(h.repo);
  // Lifter, configure and build in that order, all in the project folder although the launcher was
  // started in root.
  EXPECT_EQ(h.take_calls(),
            "umbra-lifter cwd=" + r + " --input " + path_text(h.game / "VAULTEX.EXE") + " --out " +
                r + "\\generated\n"
                "cmake cwd=" + r + " -S " + r + " -B " + r + "\\build -G Ninja -DCMAKE_C_COMPILER=clang "
                "-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUMBRA_GENERATED_DIR=" +
                r + "\\generated\n"
                "cmake cwd=" + r + " --build " + r + "\\build -j" + std::to_string(processor_count()) + "\n");
  EXPECT_TRUE(is_file(h.repo / "build" / "umbra_recomp.exe"));

  // Uses the form with an equals sign, so both ways of writing the option are covered.
  const Outcome second = h.run({"--prepare=" + path_text(h.game)});
  EXPECT_EQ(second.code, 0u);
  EXPECT_EQ(second.out, crlf("progress 1 Already built\n"));
  EXPECT_EQ(h.take_calls(), "");
}

TEST(WindowsHeadless, FailuresGiveTheirMessagesAndExitCodeOne) {
  Headless h;
  // Has the Data folder, so the executable is the one thing missing.
  const fs::path no_exe = h.root / "no exe";
  test::make_dirs(no_exe / "Data");
  // Each text extends the one before it: a run that fails in a step has printed the progress up to
  // and including that step.
  const std::string lift = "progress 0.1 Lifting VAULTEX.EXE to C11...\n";
  const std::string conf = lift + "progress 0.4 Configuring CMake & Ninja...\n";
  const std::string comp = conf + "progress 0.6 Compiling umbra_recomp native binary & Vulkan shaders...\n";
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out, err;
  };
  // The cases share one project, which works because none of them leaves a binary behind. A wrong
  // folder is reported on standard output, the other failures on standard error. A tool's own
  // standard error goes into the message, and its standard output is used when there is none, as
  // in the last case.
  const Case cases[] = {
      {"no executable", no_exe, {},
       "wrong-input game Missing VAULTEX.EXE in the selected Gloamhold 2 folder.\n", ""},
      {"lifter fails", h.game, {{"FAKE_LIFTER_EXIT", "1"}}, lift,
       "'" + path_text(h.lifter) + "' exited with exit code: 3: lifter: bad input\n"},
      {"no compiler", h.game, {{"FAKE_NO_CC", "1"}}, conf,
       "No C/C++ compiler found. On Windows, install MSYS2 (C:\\msys64) with CLANG64 packages.\n"},
      {"compile fails", h.game, {{"FAKE_BUILD_FAIL", "1"}}, comp,
       "'cmake' exited with exit code: 2: build broke\n"},
      {"compile fails, nothing on standard error", h.game, {{"FAKE_BUILD_QUIET", "1"}}, comp,
       "'cmake' exited with exit code: 2: ninja: build stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = h.run({"--prepare", path_text(c.folder)}, c.env);
    EXPECT_EQ(o.code, 1u);
    EXPECT_EQ(o.out, crlf(c.out));
    EXPECT_EQ(o.err, crlf(c.err));
  }
}

// The game gets the flags, its folder and the UMBRA_ variables, in the project folder, and its
// exit code is the launcher's; MSYS2's tool folders come first on its PATH.
TEST(WindowsHeadless, PlayPassesFlagsAndEnvironmentAndReturnsTheGamesCode) {
  Headless h;
  const fs::path env_record = h.root / "game-env.txt";
  // The 7 differs from the launcher's own 0 and 1, so it can only have come from the game.
  test::add_fake(h.repo / "build", "umbra_recomp",
                 "log " + path_text(h.calls) + "\nenv " + path_text(env_record) + "\nexit 7\n");
  // MSYS2's folders, made on the C: drive when this machine has none.
  const std::vector<fs::path> msys = {"C:\\msys64\\clang64\\bin", "C:\\msys64\\usr\\bin"};
  // Looks at the top folder before anything is created, so an existing installation is not removed
  // at the end.
  const bool made_msys = !fs::exists("C:\\msys64");
  for (const fs::path& dir : msys) fs::create_directories(dir);

  const std::string g = "D:\\Games \xe2\x9a\x94\\Gloamhold 2";
  const Outcome o = h.run({"--play", g, "--opengl", "--fullscreen", "--nomovies", "--no-bloom"});
  EXPECT_EQ(o.code, 7u) << o.err;
  EXPECT_EQ(o.err, "");
  // Of the four flags only --opengl reaches the command line; the other three arrive as variables.
  EXPECT_EQ(h.take_calls(), "umbra_recomp cwd=" + path_text(h.repo) + " --game-dir " + g +
                                " --opengl\n");
  // A variable as the game saw it, from its last run.
  const auto game_env = [&](const std::string& name) -> std::string {
    for (const std::string& line : test::file_lines(env_record)) {
      // Ignores case, as Windows does for variable names, and compares the equals sign too, so
      // PATH does not match PATHEXT.
      if (line.size() > name.size() && ascii_iequals(line.substr(0, name.size() + 1), name + "=")) {
        return line.substr(name.size() + 1);
      }
    }
    return "(unset)";
  };
  EXPECT_EQ(game_env("UMBRA_RENDERER"), "opengl");
  EXPECT_EQ(game_env("UMBRA_FULLSCREEN"), "1");
  EXPECT_EQ(game_env("UMBRA_NOMOVIES"), "1");
  EXPECT_EQ(game_env("UMBRA_BLOOM"), "0");
  EXPECT_EQ(game_env("PATH"), "C:\\msys64\\clang64\\bin;C:\\msys64\\usr\\bin;" + path_text(h.bin));

  // A folder already on PATH is not added again; a quoted entry holding the separator stays
  // one entry, quoted.
  const std::string rest = path_text(h.bin) + ";\"C:\\semi;colon\"";
  // Here usr\bin is already in front and clang64 is missing: clang64 goes before it, and usr\bin
  // appears once.
  const Outcome again = h.run({"--play", g}, {{"PATH", "C:\\msys64\\usr\\bin;" + rest}});
  EXPECT_EQ(again.code, 7u) << again.err;
  EXPECT_EQ(game_env("PATH"), "C:\\msys64\\clang64\\bin;C:\\msys64\\usr\\bin;" + rest);
  if (made_msys) fs::remove_all("C:\\msys64");

  // With the binary gone, the code is the launcher's own 1 and no longer the game's 7.
  fs::remove(h.repo / "build" / "umbra_recomp.exe");
  const Outcome missing = h.run({"--play", g});
  EXPECT_EQ(missing.code, 1u);
  EXPECT_EQ(missing.err, crlf("umbra_recomp binary not built yet. Run setup/prepare first.\n"));
}

}  // namespace
}  // namespace umbra
