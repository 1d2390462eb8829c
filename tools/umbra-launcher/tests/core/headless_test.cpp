// The headless mode of the real umbra-launcher over a fake project (a fake ready lifter next to
// a copy of the launcher, a fake cmake and clang on PATH), and its helpers in-process.
#include "main/headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "app.h"
#include "build_lock.h"
#include "pipeline_support_run.h"
#include "child_process.h"
#include "support_env.h"
#include "support_folders.h"
#include "support_fs.h"
#include "support_tools.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

#ifndef _WIN32

struct Outcome {
  // Stays -1 when the launcher could not be started at all, a value that no exit status gives.
  int code = -1;
  std::string out;
  std::string err;
};

// A project folder holding a copy of the launcher (so that it finds this project by its own
// path) with a fake ready lifter beside it, a game folder, and fake tools that append what they
// were asked to `calls`. FAKE_* variables make the fakes fail.
struct Headless {
  // The other paths are built from root, and members are initialised in the order they are
  // declared, so root must stay first and launcher must come before lifter.
  TempDir root;
  fs::path repo = root / "umbra-recomp";
  fs::path launcher = repo / "tools" / "umbra-launcher" / "umbra-launcher";
  fs::path lifter = launcher.parent_path() / "umbra-lifter";
  fs::path game = root / "Gloamhold 2";
  fs::path bin = root / "bin";
  fs::path calls = root / "calls.log";

  Headless() {
    test::make_project(repo);
    test::make_game(game);
    fs::create_directories(launcher.parent_path());
    fs::copy_file(UMBRA_TEST_LAUNCHER_EXE, launcher);
    // A piece of shell text added to the echo line of a fake, so every call appends one line to
    // the same log and the log shows the order of the calls. The path stands in single quotes and
    // must not contain one.
    const std::string log = " >> '" + calls.string() + "'";
    // The lifter is called as "--input X --out D", which makes $4 the output folder. mkdir needs
    // its full path because PATH holds nothing but the fakes. The failing branch writes one line
    // to each stream, so a test can see the order in which the launcher reports them.
    test::write_script(lifter,
                "echo \"lifter cwd=$(pwd) $*\"" + log +
                    "\nif [ -n \"$FAKE_LIFTER_EXIT\" ]; then echo 'lifter out'; "
                    "echo 'lifter: bad input' >&2; exit $FAKE_LIFTER_EXIT; fi\n"
                    "/bin/mkdir -p \"$4\" && : > \"$4/recomp_tables.c\"");
    // With --build, $2 is the build folder and the fake leaves an empty executable there, as a
    // finished build would. Without it, the call counts as the configure step. fail writes err 1
    // to err 30 to stderr and exits with 2, more lines than the launcher repeats in its message.
    test::write_script(bin / "cmake",
                "echo \"cmake cwd=$(pwd) $*\"" + log +
                    "\nfail() { i=1; while [ $i -le 30 ]; do echo \"err $i\" >&2; "
                    "[ $i -eq 15 ] && echo '   ' >&2; i=$((i+1)); done; exit 2; }\n"
                    "if [ \"$1\" = --build ]; then\n"
                    "  [ -n \"$FAKE_BUILD_FAIL\" ] && fail\n"
                    "  [ -n \"$FAKE_NO_BINARY\" ] || { /bin/mkdir -p \"$2\" && : > \"$2/umbra_recomp\" && "
                    "/bin/chmod +x \"$2/umbra_recomp\"; }\n"
                    "else\n"
                    "  [ -n \"$FAKE_CONFIGURE_FAIL\" ] && fail\n"
                    "fi\nexit 0");
    test::write_script(bin / "clang", "[ -z \"$FAKE_NO_CC\" ]");
  }

  ProcessSpec spec(std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) const {
    ProcessSpec spec;
    spec.program = launcher.string();
    spec.args = std::move(args);
    spec.cwd = root.path();
    spec.env = {{"PATH", bin.string()}, {"RECOMPLAUNCHER_DATA", ""}};
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    spec.stdin_mode = StdioMode::Null;
    return spec;
  }

  Outcome run(std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> env = {},
              std::optional<std::chrono::milliseconds> limit = std::nullopt) const {
    CapturedRun r = run_captured(spec(std::move(args), std::move(env)), limit);
    EXPECT_TRUE(r.status) << r.error;
    Outcome o;
    if (r.status) o.code = r.status->signal ? 128 + r.status->signal : static_cast<int>(r.status->code);
    o.out = r.out;
    o.err = r.err;
    return o;
  }

  // The launcher started through a shell that writes the launcher's own process id (the
  // shell execs it) to `pid_file`, so that a test can kill the launcher alone, as a program
  // driving it would; its standard streams are closed.
  StartResult start_alone(std::vector<std::string> args, const fs::path& pid_file) const {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "echo $$ > \"$0\"; exec \"$@\"", pid_file.string(), launcher.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env = {{"PATH", bin.string()}, {"RECOMPLAUNCHER_DATA", ""}};
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = StdioMode::Null;
    return start_process(spec);
  }

  // Reads the log and deletes it, so each call returns only what was logged since the last one. An
  // empty text means that no lifter or cmake ran.
  std::string take_calls() const {
    std::string text = fs::exists(calls) ? test::read_whole(calls) : "";
    fs::remove(calls);
    return text;
  }

  // The exact command lines of one full prepare, with the output under data. Working folder and
  // source folder are the project in every case; only the generated and build folders move. The -j
  // value comes from this machine's processor count, so it cannot be a fixed text.
  std::string expected_calls(const fs::path& data) const {
    const std::string r = repo.string(), d = data.string();
    return "lifter cwd=" + r + " --input " + (game / "VAULTEX.EXE").string() + " --out " + d +
           "/generated\n"
           "cmake cwd=" + r + " -S " + r + " -B " + d + "/build -G Ninja -DCMAKE_C_COMPILER=clang "
           "-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUMBRA_GENERATED_DIR=" +
           d + "/generated\n"
           "cmake cwd=" + r + " --build " + d + "/build -j" + std::to_string(processor_count()) +
           "\n";
  }
};

// Standard output of a prepare that goes through every stage. Tests compare it as a whole, so an
// added, missing or reordered progress line fails them.
const std::string all_progress =
    "progress 0.1 Lifting VAULTEX.EXE to C11...\n"
    "progress 0.4 Configuring CMake & Ninja...\n"
    "progress 0.6 Compiling umbra_recomp native binary & Vulkan shaders...\n"
    "progress 1 Ready to play!\n";

// Moves the file's time by whole hours from now, so that the comparison with a binary made during
// the test does not depend on how fine the file system's clock is.
void set_mtime(const fs::path& file, std::chrono::hours shift) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + shift);
}

TEST(Headless, PrepareBuildsOnceThenReportsAlreadyBuilt) {
  Headless h;
  const fs::path lists = h.repo / "CMakeLists.txt";
  // Puts the file an hour back, so the binary made by the first run is clearly newer than it.
  set_mtime(lists, std::chrono::hours(-1));
  Outcome first = h.run({"--prepare", h.game.string()});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, all_progress);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(h.take_calls(), h.expected_calls(h.repo));

  Outcome second = h.run({"--prepare=" + h.game.string()});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "progress 1 Already built\n");
  // The message alone would not prove that nothing was done; the empty log does.
  EXPECT_EQ(h.take_calls(), "");

  // A project file newer than the binary builds again; --force always builds.
  set_mtime(lists, std::chrono::hours(1));
  Outcome touched = h.run({"--prepare", h.game.string()});
  EXPECT_EQ(touched.out, all_progress);
  EXPECT_EQ(h.take_calls(), h.expected_calls(h.repo));
  // Sets the time back so that the next run finds the build up to date. After that, --force is the
  // only reason left for building again.
  set_mtime(lists, std::chrono::hours(-1));
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
  Outcome forced = h.run({"--force", "--prepare", h.game.string()});
  EXPECT_EQ(forced.out, all_progress);
  EXPECT_EQ(h.take_calls(), h.expected_calls(h.repo));
  // Without the generated tables it is not up to date either.
  fs::remove(h.repo / "generated" / "recomp_tables.c");
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
}

TEST(Headless, ADifferentOrPatchedInputIsLiftedAgain) {
  Headless h;
  set_mtime(h.repo / "CMakeLists.txt", std::chrono::hours(-1));
  const fs::path exe = h.game / "VAULTEX.EXE";
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
  h.take_calls();
  // Patched in place: same size, same modification time, other bytes.
  const auto mtime = fs::last_write_time(exe);
  test::write_file(exe, "MX");
  fs::last_write_time(exe, mtime);
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  EXPECT_EQ(h.take_calls(), h.expected_calls(h.repo));
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
  // Another executable.
  test::write_file(exe, "MZ, another release");
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
}

// A tool that prints 60 MB: the launcher keeps only what it reports (the tail of a failing
// tool, the first line of a probe), so its memory stays far below what the tool printed.
// Measured in a child of the test, which runs the launcher and reports the peak memory of the
// largest process it waited for, in MB.
TEST(Headless, AToolsFloodOfOutputIsNotKept) {
  const std::string flood = "/usr/bin/yes 'tool output line' | /usr/bin/head -c 60000000";
  const std::string failing = "; echo 'lifter: bad input' >&2; exit 3";
  struct Case {
    const char* what;
    const char* tool;  // the lifter, or the compiler the headless mode probes
    std::string body;
    int code;
    const char* said;  // in the launcher's output
  };
  const Case cases[] = {
      {"failing lifter, lines", "lifter", flood + failing, 1,
       "exited with exit code: 3: lifter: bad input\n"},
      {"failing lifter, one line", "lifter", flood + " | /usr/bin/tr -d '\\n'" + failing, 1,
       "exited with exit code: 3: lifter: bad input\n"},
      {"compiler probe", "clang", flood, 0, "progress 1 Ready to play!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headless h;
    test::write_script(std::string(c.tool) == "lifter" ? h.lifter : h.bin / "clang", c.body);
    const pid_t helper = ::fork();
    if (helper == 0) {
      // Under AddressSanitizer freed memory waits in a quarantine; it does not count here.
      const Outcome o = h.run({"--prepare", h.game.string()},
                              {{"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=0"}});
      const bool reported = o.code == c.code && (o.out + o.err).find(c.said) != std::string::npos;
      struct rusage usage {};
      ::getrusage(RUSAGE_CHILDREN, &usage);
      const long mb = usage.ru_maxrss / 1024;
      ::_exit(reported ? static_cast<int>(std::min(mb, 250L)) : 255);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 255) << "not what the launcher should have said";
    EXPECT_LT(WEXITSTATUS(status), 40) << "MB at the peak";
  }
}

// Two launchers on one data root: while the first builds, the second says that a build is
// running and leaves it alone.
TEST(Headless, ASecondPrepareWhileOneBuildsSaysSoAndLeavesItAlone) {
  Headless h;
  set_mtime(h.repo / "CMakeLists.txt", std::chrono::hours(-1));
  const fs::path started = h.root / "started", go = h.root / "go";
  test::write_script(h.bin / "cmake",
                     "[ \"$1\" = --build ] || exit 0\n"
                     ": > '" + started.string() + "'\n"
                     "while [ ! -e '" + go.string() + "' ]; do /bin/sleep 0.02; done\n"
                     "/bin/mkdir -p \"$2\" && : > \"$2/umbra_recomp\"");
  ProcessSpec first = h.spec({"--prepare", h.game.string()});
  first.stdout_mode = first.stderr_mode = StdioMode::Null;
  StartResult running = start_process(first);
  ASSERT_TRUE(running.child) << running.error;
  ASSERT_TRUE(test::wait_for_file(started, std::chrono::seconds(20)));

  const Outcome second = h.run({"--prepare", h.game.string()}, {}, std::chrono::seconds(20));
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, std::string(build_running_text) + "\n");

  test::write_file(go, "");
  const WaitResult waited = wait_process(*running.child);
  ASSERT_TRUE(waited.status);
  EXPECT_TRUE(exited_ok(*waited.status));
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
}

// The binary counts as built for the executable it was built from: a prepare for another game
// whose compile fails leaves nothing reported as ready.
TEST(Headless, AFailedBuildForAnotherGameIsNotReportedAsBuilt) {
  Headless h;
  set_mtime(h.repo / "CMakeLists.txt", std::chrono::hours(-1));
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  test::write_file(h.game / "VAULTEX.EXE", "MZ, another game");
  EXPECT_EQ(h.run({"--prepare", h.game.string()}, {{"FAKE_BUILD_FAIL", "1"}}).code, 1);
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
}

// The project's lift.toml goes to the lifter with --config; changed later, it makes the next
// prepare lift again. Sources of the faster form (a window's build) are lifted again in the
// specified form, the only one the headless mode builds.
TEST(Headless, PrepareLiftsWithTheProjectsLiftConfigurationAndTheSpecifiedForm) {
  Headless h;
  set_mtime(h.repo / "CMakeLists.txt", std::chrono::hours(-1));
  const fs::path toml = h.repo / "lift.toml";
  test::write_file(toml, "[functions]\n");
  set_mtime(toml, std::chrono::hours(-1));
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  const std::string calls = h.take_calls();
  EXPECT_NE(calls.find(" --out " + h.repo.string() + "/generated --config " + toml.string() + "\n"),
            std::string::npos)
      << calls;
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
  test::write_file(toml, "[functions]\nnames = {}\n");
  set_mtime(toml, std::chrono::hours(1));
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, "progress 1 Already built\n");
  test::write_file(h.repo / "generated" / "recomp_form.txt", "registers-in-locals\n");
  EXPECT_EQ(h.run({"--prepare", h.game.string()}).out, all_progress);
  EXPECT_EQ(h.take_calls().find("--registers-in-locals"), std::string::npos);
}

TEST(Headless, RelativePathsAreTakenFromTheWorkingFolder) {
  Headless h;  // the launcher runs in h.root, which holds the game folder
  const fs::path data = h.root / "data";
  const std::vector<std::pair<std::string, std::string>> relative_data = {
      {"RECOMPLAUNCHER_DATA", "data"}};
  Outcome prepared = h.run({"--prepare", h.game.filename().string()}, relative_data);
  EXPECT_EQ(prepared.code, 0) << prepared.err;
  EXPECT_EQ(prepared.out, all_progress);
  EXPECT_EQ(h.take_calls(), h.expected_calls(data));
  EXPECT_TRUE(fs::exists(data / "build" / "umbra_recomp"));

  test::write_script(data / "build" / "umbra_recomp", "echo \"args $*\"");
  Outcome played = h.run({"--play=" + h.game.filename().string()}, relative_data);
  EXPECT_EQ(played.code, 0) << played.err;
  EXPECT_EQ(played.out, "args --game-dir " + h.game.string() + " --vulkan\n");
}

TEST(Headless, PrepareWinsOverPlayAndTheDataRootHoldsTheOutput) {
  Headless h;
  // The folder does not exist yet; it comes into being through the fakes when they write to it.
  const fs::path data = h.root / "data";
  Outcome o = h.run({"--play", h.game.string(), "--prepare=" + h.game.string()},
                    {{"RECOMPLAUNCHER_DATA", data.string()}});
  EXPECT_EQ(o.code, 0) << o.err;
  // --play is given first, yet the output is exactly that of a prepare, so neither the order of
  // the options matters nor is a game started afterwards.
  EXPECT_EQ(o.out, all_progress);
  // The lifter still runs in the project folder and CMake's source folder is the project.
  EXPECT_EQ(h.take_calls(), h.expected_calls(data));
  EXPECT_TRUE(fs::exists(data / "generated" / "recomp_tables.c"));
  EXPECT_TRUE(fs::exists(data / "build" / "umbra_recomp"));
  EXPECT_FALSE(fs::exists(h.repo / "build"));
}

TEST(Headless, PrepareFailuresAndTheirMessages) {
  Headless h;
  const fs::path no_exe = h.root / "no-exe";
  test::make_dirs(no_exe / "Data");
  const fs::path no_data = h.root / "no-data";
  test::write_file(no_data / "vaultex.exe", "MZ");
  const std::string lift = "progress 0.1 Lifting VAULTEX.EXE to C11...\n";
  const std::string conf = lift + "progress 0.4 Configuring CMake & Ninja...\n";
  const std::string comp =
      conf + "progress 0.6 Compiling umbra_recomp native binary & Vulkan shaders...\n";
  const std::string tail = "err 23\nerr 24\nerr 25\nerr 26\nerr 27\nerr 28\nerr 29\nerr 30";
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out, err;
  };
  const Case cases[] = {
      {"no executable", no_exe, {},
       "wrong-input game Missing VAULTEX.EXE in the selected Gloamhold 2 folder.\n", ""},
      {"no data", no_data, {},
       "wrong-input game Missing Data/ folder in the selected Gloamhold 2 folder.\n", ""},
      {"lifter fails", h.game, {{"FAKE_LIFTER_EXIT", "3"}}, lift,
       "'" + h.lifter.string() + "' exited with exit code: 3: lifter: bad input\n"},
      {"no compiler", h.game, {{"FAKE_NO_CC", "1"}}, conf,
       "No C/C++ compiler found. On Windows, install MSYS2 (C:\\msys64) with CLANG64 packages.\n"},
      {"configure fails", h.game, {{"FAKE_CONFIGURE_FAIL", "1"}}, conf,
       "'cmake' exited with exit code: 2: " + tail + "\n"},
      {"compile fails", h.game, {{"FAKE_BUILD_FAIL", "1"}}, comp,
       "'cmake' exited with exit code: 2: " + tail + "\n"},
      {"no binary", h.game, {{"FAKE_NO_BINARY", "1"}}, comp,
       "Build succeeded but binary was not found at " + (h.repo / "build" / "umbra_recomp").string() +
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = h.run({"--prepare", c.folder.string()}, c.env);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Headless, WithoutAProjectFolderBothModesFail) {
  TempDir lonely;
  const fs::path launcher = lonely / "umbra-launcher";
  fs::copy_file(UMBRA_TEST_LAUNCHER_EXE, launcher);
  const struct {
    const char* mode;
    const char* err;
  } cases[] = {
      {"--prepare", "Could not locate umbra-recomp install directory (missing CMakeLists.txt / runtime/).\n"},
      {"--play", "Could not locate umbra-recomp install directory.\n"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = launcher.string();
    spec.args = {c.mode, lonely.path().string()};
    // Neither the launcher's own folder nor its working folder holds a project here, so both modes
    // must stop before any work, each with its own message.
    spec.cwd = lonely.path();
    spec.stdin_mode = StdioMode::Null;
    CapturedRun r = run_captured(spec);
    ASSERT_TRUE(r.status) << r.error;
    EXPECT_EQ(r.status->code, 1u) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode;
  }
}

TEST(Headless, PlayPassesTheFlagsAndReturnsTheGamesStatus) {
  Headless h;
  const fs::path game_bin = h.repo / "build" / "umbra_recomp";
  test::write_script(game_bin,
              "echo \"cwd $(pwd)\"; echo \"args $*\"; "
              "for v in RENDERER RT PT SSAO BLOOM ENHANCEMENTS FULLSCREEN FPS_HUD FE2D NOMOVIES RES; do "
              "eval \"x=\\${UMBRA_$v-}\"; [ -n \"$x\" ] && echo \"$v=$x\"; done; exit 7");
  const std::string g = "/not/checked/Gloamhold 2";
  struct Case {
    std::vector<std::string> flags;
    std::string expected;  // after the cwd line
  };
  const Case cases[] = {
      {{}, "args --game-dir " + g + " --vulkan\n" "RENDERER=vulkan\n"},
      {{"--opengl", "--vulkan"}, "args --game-dir " + g + " --vulkan\nRENDERER=vulkan\n"},
      {{"--vulkan", "--opengl"}, "args --game-dir " + g + " --opengl\nRENDERER=opengl\n"},
      {{"--windowed", "--fullscreen"}, "args --game-dir " + g + " --vulkan\nRENDERER=vulkan\nFULLSCREEN=1\n"},
      {{"--fullscreen", "--windowed"}, "args --game-dir " + g + " --vulkan\nRENDERER=vulkan\nFULLSCREEN=0\n"},
      {{"--no-rt", "--rt", "--pt", "--no-pt", "--ssao", "--no-bloom", "--no-enhancements",
        "--fps-hud", "--fe2d", "--nomovies", "--RT", "--vulkan=x"},
       "args --game-dir " + g + " --vulkan\nRENDERER=vulkan\nRT=1\nPT=0\nSSAO=1\nBLOOM=0\n"
       "ENHANCEMENTS=0\nFPS_HUD=1\nFE2D=1\nNOMOVIES=1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.begin(), {"--play", g});
    Outcome o = h.run(args);
    EXPECT_EQ(o.code, 7) << o.err;
    EXPECT_EQ(o.out, "cwd " + h.repo.string() + "\n" + c.expected);
    EXPECT_EQ(o.err, "");
  }

  // A game under the data root is preferred; one that cannot start is reported.
  const fs::path data = h.root / "data";
  test::write_script(data / "build" / "umbra_recomp", "exit 0");
  EXPECT_EQ(h.run({"--play=" + g}, {{"RECOMPLAUNCHER_DATA", data.string()}}).code, 0);
  fs::permissions(game_bin, fs::perms::owner_read | fs::perms::owner_write);
  Outcome broken = h.run({"--play", g});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err,
            "Failed to launch " + game_bin.string() + ": Permission denied (os error 13)\n");
  fs::remove(game_bin);
  Outcome missing = h.run({"--play", g});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "umbra_recomp binary not built yet. Run setup/prepare first.\n");
}

#ifdef __linux__
// A program that drives the headless mode and ends the launcher leaves neither the game nor a
// build tool running behind it.
TEST(Headless, EndingTheLauncherEndsItsChild) {
  const auto ended = [](int pid) {  // gone, or a zombie that its new parent has yet to reap
    const std::string stat = test::read_whole("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(") ");
    return name_end == std::string::npos || stat.compare(name_end + 2, 1, "Z") == 0;
  };
  const auto poll = [](const auto& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  Headless h;
  const fs::path pid_file = h.root / "child.pid";
  const std::string sleeper = "echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 60";
  test::write_script(h.repo / "build" / "umbra_recomp", sleeper);
  test::write_script(h.lifter, sleeper);
  for (const char* mode : {"--play", "--prepare"}) {
    fs::remove(pid_file);
    const fs::path launcher_pid_file = h.root / "launcher.pid";
    StartResult launcher = h.start_alone({mode, h.game.string()}, launcher_pid_file);
    ASSERT_TRUE(launcher.child) << launcher.error;
    int child = -1;
    ASSERT_TRUE(poll([&] { return (child = test::read_pid(pid_file)) > 0; })) << mode;
    ::kill(test::read_pid(launcher_pid_file), SIGKILL);
    const bool gone = poll([&] { return ended(child); });
    EXPECT_TRUE(gone) << mode;
    if (!gone) ::kill(child, SIGKILL);
    wait_process(*launcher.child);
  }
}
#endif

// Killed during the compile, the launcher leaves none of the compile's processes behind: not
// the build tool, not the compilers it started, not one that left its session.
TEST(Headless, KillingTheLauncherEndsEveryDescendant) {
  Headless h;
  const fs::path pids = h.root / "pids";
  test::write_script(h.bin / "cmake",
                     "[ \"$1\" = --build ] || exit 0\n"
                     "/bin/sh -c 'echo $$ >> \"" + pids.string() + "\"; exec /bin/sleep 60' &\n"
                     "/usr/bin/setsid /bin/sh -c 'echo $$ >> \"" + pids.string() +
                         "\"; exec /bin/sleep 60' &\n"
                     "echo $$ >> '" + pids.string() + "'; wait");
  const fs::path launcher_pid_file = h.root / "launcher.pid";
  StartResult launcher = h.start_alone({"--prepare", h.game.string()}, launcher_pid_file);
  ASSERT_TRUE(launcher.child) << launcher.error;
  std::vector<int> started;
  for (int i = 0; i < 2000 && started.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started.clear();
    std::istringstream lines(fs::exists(pids) ? test::read_whole(pids) : "");
    for (int pid; lines >> pid;) started.push_back(pid);
  }
  ASSERT_EQ(started.size(), 3u);
  // The launcher alone, as `kill -9 <launcher>` does.
  ASSERT_EQ(::kill(test::read_pid(launcher_pid_file), SIGKILL), 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = std::all_of(started.begin(), started.end(), test::process_gone);
  }
  EXPECT_TRUE(gone);
  for (int pid : started) ::kill(pid, SIGKILL);
  wait_process(*launcher.child);
}

TEST(Headless, OnlyAnOptionWithAValueAsksForHeadlessWork) {
  // None of these asks for headless work: an option at the very end has no value, --force and
  // --vulkan only modify another mode, and the spelling must match exactly, including case and
  // both dashes.
  const std::vector<std::vector<std::string>> window = {
      {}, {"--prepare"}, {"--play"}, {"--force", "--vulkan"}, {"--Prepare", "x"}, {"-prepare=x"},
  };
  // Runs inside the test process, which is possible because an empty result means that nothing was
  // started.
  for (const auto& args : window) EXPECT_EQ(run_headless(args), std::nullopt) << args.size();

  using Args = std::vector<std::string>;
  // Both spellings are searched for from the left and the first match wins. "--prepare=" gives an
  // empty value, which is not the same as no value. "--prepared" does not count as "--prepare".
  // With the separate form the next argument is taken whatever it is, so "--prepare --play" gives
  // "--play".
  EXPECT_EQ(option_value(Args{"--prepare=a", "--prepare", "b"}, "--prepare"), "a");
  EXPECT_EQ(option_value(Args{"--prepare", "b", "--prepare=a"}, "--prepare"), "b");
  EXPECT_EQ(option_value(Args{"--prepare="}, "--prepare"), "");
  EXPECT_EQ(option_value(Args{"--prepared", "x", "--prepare"}, "--prepare"), std::nullopt);
  EXPECT_EQ(option_value(Args{"--prepare", "--play"}, "--prepare"), "--play");
}

// --- In-process helpers -------------------------------------------------------------------------

TEST(Headless, RunCommandReportsTheExitAndTheLastNonBlankErrorLines) {
  TempDir dir;
  const fs::path script = dir / "noisy";
  test::write_script(script,
              "echo 'out 1'; echo 'out 2'; i=1; while [ $i -le 30 ]; do echo \"e$i\" >&2; "
              "echo '  ' >&2; i=$((i+1)); done; printf 'bad \\377\\n' >&2; exit 4");
  CommandResult r = run_command(script.string(), {}, dir.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "'" + script.string() +
                           "' exited with exit code: 4: e24\ne25\ne26\ne27\ne28\ne29\ne30\n"
                           "bad \xEF\xBF\xBD");
  EXPECT_EQ(run_command("/bin/sh", {"-c", "cat; exit 0"}, dir.path()).ok, true);
  EXPECT_EQ(run_command("umbra-not-there", {}, dir.path()).message,
            "Failed to start 'umbra-not-there': No such file or directory (os error 2)");

  // The error, not what the tool printed before it; standard output only when standard error
  // has nothing to say.
  const std::string detecting =
      "-- Detecting C compiler ABI info\n-- Detecting C compiler ABI info - done\n"
      "-- Check for working C compiler: /usr/bin/cc - skipped\n-- Detecting C compile features\n"
      "-- Detecting C compile features - done\n-- Detecting CXX compiler ABI info\n"
      "-- Detecting CXX compiler ABI info - done\n-- Detecting CXX compile features\n"
      "-- Detecting CXX compile features - done\n-- Configuring incomplete, errors occurred!\n";
  EXPECT_EQ(output_tail("CMake Error at CMakeLists.txt:12 (message):\n  No lifted sources: "
                        "/g/generated does not exist\n\n\n",
                        detecting),
            "CMake Error at CMakeLists.txt:12 (message):\n  No lifted sources: /g/generated does "
            "not exist");
  EXPECT_EQ(output_tail("", ""), "");
  EXPECT_EQ(output_tail("a\r\n\n \t\nb", "c\n"), "a\nb");
  EXPECT_EQ(output_tail(" \n\t\n", "c\n\nd"), "c\nd");
}

// --- End to end --------------------------------------------------------------------------------

// The sample game, lifted by the real lifter, built by the project's CMakeLists.txt and played,
// all through the headless launcher. Needs the lifter's release build (the test script builds it
// before the launcher) and the MinGW cross-compiler for the sample.
TEST(HeadlessEndToEnd, PrepareAndPlayTheSampleGame) {
  // The weakly canonical form removes the ".." parts, so the paths built from it below are plain
  // ones.
  const fs::path repo = fs::weakly_canonical(fs::path(UMBRA_TEST_SOURCE_DIR) / ".." / ".." / "..");
  if (!is_file(repo / "tools" / "umbra-lifter" / "build" / "release" / "umbra-lifter") ||
      !find_on_path("i686-w64-mingw32-gcc")) {
    GTEST_SKIP() << "needs the lifter's release build and i686-w64-mingw32-gcc";
  }
  TempDir t;
  const fs::path game = t / "game";
  // The fields are given by position: program, arguments, working folder, environment, then stdin
  // mode. A new or moved field in ProcessSpec would shift them.
  CapturedRun sample = run_captured(ProcessSpec{
      "/bin/bash", {(repo / "samples" / "build.sh").string(), game.string()}, {}, {},
      StdioMode::Null});
  ASSERT_TRUE(sample.status && exited_ok(*sample.status)) << sample.err;

  const auto launcher = [&](const std::string& mode) {
    // Runs the launcher from its own build folder, not a copy as above, so it finds the real
    // project. The data root keeps generated files and the build in the temporary folder and out
    // of the source tree.
    ProcessSpec spec{UMBRA_TEST_LAUNCHER_EXE, {mode, game.string()}, t.path(),
                     {{"RECOMPLAUNCHER_DATA", (t / "data").string()}}, StdioMode::Null};
    CapturedRun r = run_captured(spec);
    EXPECT_TRUE(r.status) << r.error;
    return r;
  };
  CapturedRun prepared = launcher("--prepare");
  // Playing needs the built game, so the test stops here if prepare fails and shows what it
  // printed.
  ASSERT_TRUE(prepared.status && exited_ok(*prepared.status)) << prepared.out << prepared.err;
  EXPECT_EQ(prepared.out, all_progress);
  EXPECT_TRUE(is_file(t / "data" / "generated" / "recomp_tables.c"));
  EXPECT_TRUE(is_file(t / "data" / "build" / "umbra_recomp"));

  CapturedRun played = launcher("--play");
  ASSERT_TRUE(played.status) << played.error;
  // Compares the described exit instead of a plain yes or no, so a failure also shows the code or
  // signal.
  EXPECT_EQ(describe_exit(*played.status), "exit code: 0") << played.err;
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // that text.
  EXPECT_EQ(played.out.rfind("Gloamhold 2 sample", 0), 0u) << played.out;
  EXPECT_NE(played.out.find("\ndone\n"), std::string::npos) << played.out;

  // Playing in between must not make the build look out of date.
  EXPECT_EQ(launcher("--prepare").out, "progress 1 Already built\n");
}

#endif  // !_WIN32

}  // namespace
}  // namespace umbra
