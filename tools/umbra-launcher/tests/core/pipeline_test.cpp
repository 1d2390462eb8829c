// The build pipeline with real child processes: the worker's log entries and their order, the
// failure rules, cancel, the log cap, the stream rules of the readers, and the button
// operations over a fake project with a fake lifter and a fake cmake.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifdef __linux__
#include <sched.h>
#endif
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app.h"
#include "fake_tools.h"
#include "pipeline_support_run.h"
#include "processes.h"
#include "support_env.h"
#include "support_folders.h"
#include "support_fs.h"
#include "support_tools.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;

#ifndef _WIN32

// Fills a step without extra variables: the trailing empty braces are `env`, which a test sets
// afterwards when it needs it, as the first test does with STEP_VAR.
BuildStep step(const std::string& title, const fs::path& program,
               std::vector<std::string> args = {}, const fs::path& cwd = {}) {
  return BuildStep{title, program.string(), std::move(args), cwd, {}};
}

// The entries after the two welcome lines.
std::vector<std::string> run_entries(const LauncherApp& app) {
  // Needs a log that still starts with its two welcome lines: with fewer than two entries, begin()
  // + 2 would pass the end. Once the cap has dropped the oldest entries the offset no longer fits,
  // so the log cap test reads log_lines directly.
  return {app.log_lines.begin() + 2, app.log_lines.end()};
}

// Keeps the settings file of the operations inside the test.
struct SettingsSandbox {
  // Declared before `env`, whose initializer reads this path; destruction runs the other way
  // round, so the variable's guard ends while the folder object still exists.
  TempDir dir;
  ScopedEnv env{"RECOMPLAUNCHER_DATA", dir.path().string()};
  fs::path file() const { return dir / "launcher.json"; }
};

// Compares the whole list of entries, so an extra, missing or reordered entry fails the test, not
// just a wrong one.
TEST(Pipeline, StepsRunInOrderWithHeadersAndStreamedLines) {
  FakeTools tools;
  TempDir work;
  // printf in the script turns the escapes into a carriage return and a newline. The expected
  // entry is the bare word "crlf", so both characters must be taken off the line.
  const fs::path a = tools.add("first.sh", "echo \"cwd $PWD\"; echo \"var $STEP_VAR\"; printf 'crlf\\r\\n'");
  // Output that ends without a newline must still become an entry when the stream closes.
  const fs::path b = tools.add("second.sh", "printf 'no newline at the end'");
  LauncherApp app;
  BuildStep s1 = step("First", a, {"x", "two words"}, work.path());
  s1.env = {{"STEP_VAR", "set for the step"}};
  ASSERT_TRUE(start_pipeline(app.pipeline, {s1, step("Second", b)}));
  // No pump has happened yet: start_pipeline itself must mark the run as going on and name its
  // first step before it returns.
  EXPECT_TRUE(is_running(app.pipeline));
  EXPECT_EQ(app.pipeline.current_step, "First");
  // The window stops asking for frames once a pump reports the run over: by then the
  // completion must already be applied.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Uses the return value of pump_pipeline as the only end condition. test::pump_until_done would
  // go on pumping until the "[done]" entry shows up and so would hide a completion that arrives
  // one pump too late.
  while (pump_pipeline(app) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The header is "$ ", the program, a space and the arguments joined by spaces, without quoting:
  // "two words" is a single argument but looks like two. With no arguments the space after the
  // program stays, hence the " \n" of the second header.
  const std::vector<std::string> expected = {
      "\n=== First ===\n$ " + a.string() + " x two words\n",
      "cwd " + work.path().string(),
      "var set for the step",
      "crlf",
      "\n=== Second ===\n$ " + b.string() + " \n",
      "no newline at the end",
      "\n[done] Completed successfully.",
  };
  EXPECT_EQ(run_entries(app), expected);
  EXPECT_EQ(app.log_lines[0], welcome_line_1);
  EXPECT_EQ(app.log_lines[1], welcome_line_2);
  EXPECT_EQ(app.status_line, (StatusLine{true, "Completed successfully."}));
  EXPECT_EQ(app.pipeline.current_step, "");
  EXPECT_FALSE(is_running(app.pipeline));
  EXPECT_FALSE(test::slot_holds_child(app.pipeline));
  // start_pipeline leaves the tab alone; switching to the console belongs to the button
  // operations, as the Build Everything tests show.
  EXPECT_EQ(app.tab, LauncherTab::SetupPlay);
}

TEST(Pipeline, AFailingStepEndsTheRunAndLaterStepsDoNotRun) {
  FakeTools tools;
  TempDir work;
  // Creates the file named by its first argument, so the file's existence tells whether the step
  // ran.
  const fs::path later = tools.add("later.sh", ": > \"$1\"");
  struct Case {
    std::string name;
    BuildStep failing;
    std::vector<std::string> entries;  // after the header
    // The same text is expected twice: after "[done] " in the log and in the status line.
    std::string message;
  };
  const fs::path exits = tools.add("exits.sh", "echo before failing; exit 1");
  // The shell kills itself with SIGKILL, so the step ends without an exit code of its own. The
  // line echoed before that must still reach the log.
  const fs::path killed = tools.add("killed.sh", "echo about to die; kill -9 $$");
  const std::string missing = "umbra-no-such-tool-anywhere";
  // A program that can't be started gives this message instead of "Missing failed", and it appears
  // twice in the log: once as an "[error]" entry and once in the completion.
  const std::string missing_msg =
      "Failed to start '" + missing + "': No such file or directory (os error 2)";
  const Case cases[] = {
      {"exit 1", step("Exits", exits), {"before failing"}, "Exits failed"},
      {"signal", step("Killed", killed), {"about to die"}, "Killed failed"},
      {"not on PATH", BuildStep{"Missing", missing, {"-v"}, {}, {}}, {"[error] " + missing_msg},
       missing_msg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One marker for each case, because the cases share the folder and a file left by one must not
    // count for the next. The name can contain a space ("exit 1.ran"), which is why later.sh
    // quotes its argument.
    const fs::path marker = work / (c.name + ".ran");
    LauncherApp app;
    ASSERT_TRUE(start_pipeline(app.pipeline, {c.failing, step("Later", later, {marker.string()})}));
    ASSERT_TRUE(test::pump_until_done(app));
    // The header is expected even when the program can't be started, so it has to be logged before
    // the attempt.
    std::vector<std::string> expected = {step_header(c.failing)};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    expected.push_back("\n[done] " + c.message);
    EXPECT_EQ(run_entries(app), expected);
    EXPECT_EQ(app.status_line, (StatusLine{false, c.message}));
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(Pipeline, TheLogKeepsTheNewestEntriesUnderItsCap) {
  FakeTools tools;
  // 10000 lines are well over twice the cap, so the log is trimmed several times during the run
  // and not just once.
  const fs::path many = tools.add("many.sh", "i=1; while [ $i -le 10000 ]; do echo \"line $i\"; i=$((i+1)); done");
  LauncherApp app;
  ASSERT_TRUE(start_pipeline(app.pipeline, {step("Many", many)}));
  ASSERT_TRUE(test::pump_until_done(app));
  const auto& log = app.log_lines;
  // A trimmed log holds between 3501 entries, right after a drop, and 4000, just before the next
  // one. The two bounds add one for the completion: 3502 and 4001.
  ASSERT_GE(log.size(), 3502u);
  ASSERT_LE(log.size(), 4001u);
  EXPECT_EQ(log.back(), "\n[done] Completed successfully.");
  // Everything before the completion is the newest lines, in order, with none missing.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    EXPECT_EQ(log[log.size() - 2 - i], "line " + std::to_string(10000 - i)) << i;
    // Stops at the first mismatch: one missing line shifts every older one and would otherwise
    // report thousands of failures.
    if (::testing::Test::HasFailure()) break;
  }

  // The cap itself: an append to a log of 4000 entries drops the oldest 500.
  std::vector<std::string> capped;
  // Puts in "0" to "3998", which is 3999 entries. The next append reaches 4000 and drops nothing;
  // the one after makes 4001 and removes "0" to "499", leaving 4001 - 500 = 3501 entries from
  // "500" to "4000".
  for (int i = 0; i < 3999; ++i) append_log(capped, std::to_string(i));
  append_log(capped, "3999");
  EXPECT_EQ(capped.size(), 4000u);
  append_log(capped, "4000");
  ASSERT_EQ(capped.size(), 3501u);
  EXPECT_EQ(capped.front(), "500");
  EXPECT_EQ(capped.back(), "4000");
}

// A line longer than a console entry holds is cut: its start (whole characters) with the mark,
// and the rest is read, checked and dropped; the next line comes as usual.
TEST(Pipeline, ALongLineIsCutToOneBoundedEntry) {
  FakeTools tools;
  const std::string cap = std::to_string(entry_cap);
  const std::string less = std::to_string(entry_cap - 1);
  // `x N` prints N bytes "x" without a line feed.
  const std::string xs = "x() { head -c $1 /dev/zero | tr '\\0' x; }; ";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> entries;  // what the console shows
  };
  const std::string kept(entry_cap, 'x');
  const std::string mark = entry_cut_mark;
  const Case cases[] = {
      {"3 MB in one line", xs + "x 3000000; echo; echo after", {kept + mark, "after"}},
      {"exactly the cap", xs + "x " + cap + "; echo; echo after", {kept, "after"}},
      {"exactly the cap, CR LF", xs + "x " + cap + "; printf '\\r\\n'; echo after", {kept, "after"}},
      {"a character across the cap", xs + "x " + less + "; printf '\\303\\251tail\\n'; echo after",
       {std::string(entry_cap - 1, 'x') + mark, "after"}},
      {"not UTF-8 past the cap", xs + "x 20000; printf '\\377\\n'; echo hidden", {}},
      {"3 MB without a line feed at the end", xs + "x 3000000", {kept + mark}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path script = tools.add("long.sh", c.body);
    LauncherApp app;
    ASSERT_TRUE(start_pipeline(app.pipeline, {step("Long", script)}));
    ASSERT_TRUE(test::pump_until_done(app));
    std::vector<std::string> entries = run_entries(app);
    ASSERT_GE(entries.size(), 2u);
    entries.erase(entries.begin());
    entries.pop_back();
    EXPECT_EQ(entries.size(), c.entries.size());
    EXPECT_TRUE(entries == c.entries);  // (not printed: megabytes)
    EXPECT_EQ(app.status_line, (StatusLine{true, "Completed successfully."}));
  }
}

TEST(Pipeline, ALineThatIsNotUtf8EndsOnlyItsStream) {
  FakeTools tools;
  // After the bad line the script keeps writing far more than a pipe holds to standard error:
  // it must neither block nor die of a closed pipe, and its exit code decides.
  const std::string body =
      "echo 'err one' >&2; printf 'bad \\377 line\\n' >&2; echo 'err hidden' >&2; "
      "i=0; while [ $i -lt 5000 ]; do echo 'more error output that nobody reads .........' >&2; "
      "i=$((i+1)); done; echo 'out one'; echo 'out two'; exit $1";
  // The byte written as \377 is 0xFF, which occurs nowhere in valid UTF-8. The script's first
  // argument becomes its exit code.
  const fs::path script = tools.add("mixed.sh", body);
  // Both rounds produce the same output, so the different results can come from the exit code
  // alone and not from the unreadable line.
  for (const char* code : {"0", "3"}) {
    SCOPED_TRACE(code);
    LauncherApp app;
    ASSERT_TRUE(start_pipeline(app.pipeline, {step("Mixed", script, {code})}));
    ASSERT_TRUE(test::pump_until_done(app));
    const auto entries = run_entries(app);
    // The two streams are read independently and their entries may interleave in different ways,
    // so the test asks for membership and a total count instead of comparing the list.
    auto has = [&](const std::string& e) {
      return std::find(entries.begin(), entries.end(), e) != entries.end();
    };
    EXPECT_TRUE(has("err one"));
    EXPECT_TRUE(has("out one"));
    EXPECT_TRUE(has("out two"));
    EXPECT_FALSE(has("err hidden"));
    // The total also shows that the bad line itself left no entry, not even a partial or repaired
    // one.
    EXPECT_EQ(entries.size(), 5u);  // header, three lines, completion
    const bool ok = std::string(code) == "0";
    EXPECT_EQ(app.status_line, (StatusLine{ok, ok ? "Completed successfully." : "Mixed failed"}));
  }
}

TEST(Pipeline, CancelDuringAStepKillsItsChild) {
  FakeTools tools;
  TempDir work;
  // The id is written before "started" is echoed, so the file is complete once that line is in the
  // log. `exec` makes sleep take over the shell's process id; without it the kill would hit the
  // shell and could leave sleep behind, holding the output pipe open.
  const fs::path sleeper = tools.add("sleeper.sh", "echo $$ > pid; echo started; exec sleep 60");
  const fs::path later = tools.add("later.sh", ": > later.ran");
  LauncherApp app;
  ASSERT_TRUE(start_pipeline(app.pipeline, {step("Sleeper", sleeper, {}, work.path()),
                                            step("Later", later, {}, work.path())}));
  // Waits for real output, because a cancel given earlier could arrive before the child exists and
  // would then test another path.
  ASSERT_TRUE(test::pump_until(app, [&] {
    return std::find(app.log_lines.begin(), app.log_lines.end(), "started") != app.log_lines.end();
  }));
  const int pid = test::read_pid(work / "pid");
  ASSERT_GT(pid, 0);
  // Cancel reaches the child through this slot. The child is in it here because its output is
  // still open.
  EXPECT_TRUE(test::slot_holds_child(app.pipeline));
  cancel_pipeline(app.pipeline);
  // Shorter than the 60 seconds of sleep, so a run that merely waited for the child to finish
  // would fail here.
  ASSERT_TRUE(test::pump_until_done(app, std::chrono::seconds(20)));
  // A step killed by the cancel ends like any failing step, with its own title. "Cancelled by
  // user" is the result when no step was killed, as in the next test.
  EXPECT_EQ(app.status_line, (StatusLine{false, "Sleeper failed"}));
  EXPECT_EQ(app.log_lines.back(), "\n[done] Sleeper failed");
  EXPECT_FALSE(fs::exists(work / "later.ran"));
  // Signal 0 still succeeds for a dead child that nobody has waited for, so this proves that the
  // child was reaped as well as killed.
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_FALSE(test::slot_holds_child(app.pipeline));
}

TEST(Pipeline, CancelEndsTheStepsWholeTreeAtOnce) {
  FakeTools tools;
  TempDir work;
  // The compiler a build tool started keeps the output pipe open: the run would last its 30 s.
  const fs::path build = tools.add(
      "build.sh", "sh -c 'echo $$ > compiler.pid; exec sleep 30' & echo started; wait");
  LauncherApp app;
  ASSERT_TRUE(start_pipeline(app.pipeline, {step("Compile", build, {}, work.path())}));
  ASSERT_TRUE(test::pump_until(app, [&] {
    return std::find(app.log_lines.begin(), app.log_lines.end(), "started") != app.log_lines.end() &&
           test::read_pid(work / "compiler.pid") > 0;
  }));
  const int compiler = test::read_pid(work / "compiler.pid");
  const auto t0 = std::chrono::steady_clock::now();
  cancel_pipeline(app.pipeline);
  ASSERT_TRUE(test::pump_until_done(app, std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(app.status_line, (StatusLine{false, "Compile failed"}));
  EXPECT_TRUE(test::process_gone(compiler));
}

TEST(Pipeline, CancelBetweenStepsStopsBeforeTheNext) {
  FakeTools tools;
  TempDir work;
  // Prints a line (so it is in the slot and read), closes its output (so the worker takes it
  // out of the slot to wait for it) and then stays until the test lets it end with 0.
  const fs::path quiet = tools.add(
      "quiet.sh", "echo closing; exec >/dev/null 2>&1; while [ ! -e go ]; do sleep 0.02; done");
  const fs::path later = tools.add("later.sh", ": > later.ran");
  LauncherApp app;
  ASSERT_TRUE(start_pipeline(app.pipeline, {step("Quiet", quiet, {}, work.path()),
                                            step("Later", later, {}, work.path())}));
  // Both conditions are needed. The line alone may be seen while the child is still in the slot,
  // where the cancel would kill it; an empty slot alone is also what a run shows before its child
  // has started.
  ASSERT_TRUE(test::pump_until(app, [&] {
    return app.log_lines.back() == "closing" && !test::slot_holds_child(app.pipeline);
  }));
  // The cancel must come before the file that releases the script. The other way round, the child
  // could end and the worker could start the next step before it learns of the cancel.
  cancel_pipeline(app.pipeline);
  test::write_file(work / "go", "");
  ASSERT_TRUE(test::pump_until_done(app));
  // The first step was not killed and ended with 0, so the unsuccessful result comes from the
  // cancel alone.
  EXPECT_EQ(app.status_line, (StatusLine{false, "Cancelled by user"}));
  // The step built for comparison has no working folder, although the one that ran did: the header
  // doesn't show the folder.
  EXPECT_EQ(run_entries(app), (std::vector<std::string>{step_header(step("Quiet", quiet)), "closing",
                                                        "\n[done] Cancelled by user"}));
  EXPECT_FALSE(fs::exists(work / "later.ran"));
}

// A cancel that comes after the worker's check before a step but before the step's child is in
// the slot finds nothing to kill. The test holds the slot while the child starts, so the worker
// waits to store it, and cancels then, as cancel_pipeline does with an empty slot (it sets the
// flag; there is nothing to kill). The child must still be stopped.
TEST(Pipeline, CancelWhileAStepStartsStopsItsChild) {
  FakeTools tools;
  TempDir work;
  const fs::path slow = tools.add("slow.sh", "echo $$ > pid; sleep 5; : > finished");
  LauncherApp app;
  std::unique_lock<std::mutex> slot(app.pipeline.child->mutex);
  ASSERT_TRUE(start_pipeline(app.pipeline, {step("Slow", slow, {}, work.path())}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::read_pid(work / "pid") <= 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int pid = test::read_pid(work / "pid");
  ASSERT_GT(pid, 0);
  app.pipeline.cancel->store(true);
  slot.unlock();
  ASSERT_TRUE(test::pump_until_done(app, std::chrono::seconds(20)));
  EXPECT_EQ(app.status_line, (StatusLine{false, "Slow failed"}));
  EXPECT_FALSE(fs::exists(work / "finished"));
  EXPECT_TRUE(test::process_gone(pid));
}

TEST(Pipeline, StartingWhileARunGoesOnChangesNothingOfTheRun) {
  SettingsSandbox settings;
  FakeTools tools;
  TempDir work;
  const fs::path sleeper = tools.add("sleeper.sh", "echo started; exec sleep 60");
  LauncherApp app;
  ASSERT_TRUE(start_pipeline(app.pipeline, {step("Sleeper", sleeper, {}, work.path())}));
  ASSERT_TRUE(test::pump_until(app, [&] { return app.log_lines.back() == "started"; }));
  // Kept for comparison: a second run would put another receiver in its place, and the entries of
  // the first would no longer be picked up through it.
  const auto receiver = app.pipeline.receiver;
  EXPECT_FALSE(start_pipeline(app.pipeline, {step("Other", sleeper)}));
  // The empty list is refused during a run too, not just when idle as at the end of the test.
  EXPECT_FALSE(start_pipeline(app.pipeline, {}));

  // Build Everything during the run saves, clears the status line and switches the tab, but
  // starts nothing.
  app.status_line = StatusLine{false, "old"};
  // With the sources marked as lifted, Build Everything needs no game. It gets past its
  // precondition and reaches the start of a run, which is the call that has to be refused.
  app.env_status.generated_ok = true;
  app.config.repo_dir = work.path().string();
  build_everything(app);
  EXPECT_TRUE(fs::exists(settings.file()));
  EXPECT_EQ(app.status_line, std::nullopt);
  EXPECT_EQ(app.tab, LauncherTab::BuildConsole);
  EXPECT_EQ(app.pipeline.receiver, receiver);
  EXPECT_EQ(app.pipeline.current_step, "Sleeper");

  cancel_pipeline(app.pipeline);
  ASSERT_TRUE(test::pump_until_done(app));
  EXPECT_EQ(app.status_line, (StatusLine{false, "Sleeper failed"}));
  const auto entries = run_entries(app);
  // Exactly one header in the log means that neither "Other" nor the steps of Build Everything
  // were queued to run after the cancelled one.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.rfind("\n=== ", 0) == 0; }),
            1);

  // An empty list does not start a run either.
  EXPECT_FALSE(start_pipeline(app.pipeline, {}));
  EXPECT_FALSE(is_running(app.pipeline));
}

// --- Commands of the lift and the build -------------------------------------------------------

TEST(Pipeline, LiftStepUsesTheReadyLifterOrItsSourceBuildTool) {
  TempDir root;
  const fs::path repo = root / "umbra-recomp";
  LauncherConfig config;
  config.repo_dir = repo.string();
  EnvStatus env;
  const fs::path launcher = root / "elsewhere" / "umbra-launcher";
  EXPECT_EQ(lift_step(config, env, launcher), std::nullopt);

  env.game_exe = "/games/G2/VAULTEX.EXE";
  const std::string generated = (repo / "generated").string();
  // A successful lift records the executable and the lift configuration it was lifted from.
  const std::vector<std::pair<fs::path, fs::path>> records = {
      {"/games/G2/VAULTEX.EXE", repo / "generated" / "lifted-input.stamp"},
      {repo / "lift.toml", repo / "generated" / "lifted-config.stamp"}};
  auto tool = lift_step(config, env, launcher);
  ASSERT_TRUE(tool);
  EXPECT_EQ(*tool, (BuildStep{"Lift VAULTEX.EXE to C11", "cmake",
                              {"-P", "build.cmake", "--", "--input", "/games/G2/VAULTEX.EXE",
                               "--out", generated},
                              repo / "tools" / "umbra-lifter", {}, records}));

  const fs::path ready = repo / "tools" / "umbra-lifter" / "build" / "release" / "umbra-lifter";
  test::write_file(ready, "");
  auto prebuilt = lift_step(config, env, launcher);
  ASSERT_TRUE(prebuilt);
  EXPECT_EQ(*prebuilt, (BuildStep{"Lift VAULTEX.EXE to C11", ready.string(),
                                  {"--input", "/games/G2/VAULTEX.EXE", "--out", generated},
                                  repo, {}, records}));

  // The project's lift.toml goes with --config, the faster form with --registers-in-locals.
  test::write_file(repo / "lift.toml", "");
  config.registers_in_locals = true;
  EXPECT_EQ(lift_step(config, env, launcher)->args,
            (std::vector<std::string>{"--input", "/games/G2/VAULTEX.EXE", "--out", generated,
                                      "--config", (repo / "lift.toml").string(),
                                      "--registers-in-locals"}));
}

#ifdef __linux__
TEST(Pipeline, TheJobCountIsTheProcessorsTheLauncherMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned count = processor_count();
  const std::string title = build_steps(LauncherConfig{}, EnvStatus{})[1].title;
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(title, "Compile umbra_recomp (-j1)");
  EXPECT_EQ(processor_count(), static_cast<unsigned>(CPU_COUNT(&all)));
}
#endif

TEST(Pipeline, CompilerPairAndBuildSteps) {
  struct Case {
    bool use_clang, clang_ok, gcc_ok;
    const char* cc;
    const char* cxx;
  };
  const Case cases[] = {
      {true, true, true, "clang", "clang++"}, {true, false, true, "gcc", "g++"},
      {false, true, true, "gcc", "g++"},      {false, true, false, "cc", "c++"},
      {true, false, false, "cc", "c++"},
  };
  for (const Case& c : cases) {
    LauncherConfig config;
    config.use_clang = c.use_clang;
    EnvStatus env;
    env.clang_ok = c.clang_ok;
    env.gcc_ok = c.gcc_ok;
    EXPECT_EQ(compiler_pair(config, env), (std::pair<std::string, std::string>{c.cc, c.cxx}))
        << c.use_clang << c.clang_ok << c.gcc_ok;
  }

  LauncherConfig config;
  config.repo_dir = "/src/umbra-recomp";
  config.build_type = "Debug";
  config.use_compiler_launcher = false;
  EnvStatus env;
  env.gcc_ok = true;
  const std::string n = std::to_string(processor_count());
  EXPECT_GT(processor_count(), 0u);
  const std::vector<BuildStep> expected = {
      {"Configure CMake (Ninja)", "cmake",
       {"-B", "build", "-G", "Ninja", "-DCMAKE_C_COMPILER=gcc", "-DCMAKE_CXX_COMPILER=g++",
        "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_COMPILER_LAUNCHER=",
        "-DCMAKE_CXX_COMPILER_LAUNCHER="},
       "/src/umbra-recomp", {}},
      {"Compile umbra_recomp (-j" + n + ")", "cmake", {"--build", "build", "-j" + n},
       "/src/umbra-recomp", {}},
  };
  EXPECT_EQ(build_steps(config, env), expected);
}

// A project folder with a ready (fake) lifter and a fake cmake on PATH that log what they are
// asked to do and leave the files a real lift and build would.
struct FakeProject {
  SettingsSandbox settings;
  // Must stay above `repo`, `game` and `calls`, whose initializers use it: members are initialized
  // in the order of their declaration.
  TempDir root;
  FakeTools tools;
  // Comes after `tools`, so it is destroyed first and its hold on PATH ends before the folder
  // object that PATH names.
  ScopedEnv path_env;
  fs::path repo = root / "umbra-recomp";
  fs::path game = root / "Gloamhold 2";
  fs::path calls = root / "calls.log";

  FakeProject() {
    test::make_project(repo);
    test::make_game(game);
    const std::string log = "log " + calls.string() + "\n";
    test::add_fake(repo / "tools" / "umbra-lifter" / "build" / "release", "umbra-lifter",
                   log + "mkfile 4 recomp_tables.c\n"
                         "putfile 4 recomp_form.txt specified\n"
                         "if-any-arg --registers-in-locals putfile 4 recomp_form.txt "
                         "registers-in-locals\n"
                         "out Lifted 3 functions\n");
    test::add_fake(tools.dir(), "cmake",
                   log + "if-arg 1 --version out cmake version 3.99\n"
                         "if-arg 1 --version exit 0\n"
                         "if-arg 1 --build mkfile 2 umbra_recomp\n"
                         "if-arg 1 --build out compiled\n"
                         "if-arg 1 --build exit 0\n"
                         "out configured\n");
    const char* old = std::getenv("PATH");
    path_env.set("PATH", tools.dir().string() + ":" + (old ? old : "/usr/bin:/bin"));
  }

  LauncherApp app() const {
    LauncherApp a;
    a.config.repo_dir = repo.string();
    a.config.game_dir = game.string();
    // Looks at the disk and PATH as the constructor left them, so the fake project has to be
    // complete before this is called.
    a.env_status = check_environment(a.config.repo_dir, a.config.game_dir);
    return a;
  }

  std::vector<std::string> step_titles(const LauncherApp& a) const {
    std::vector<std::string> titles;
    for (const auto& e : a.log_lines) {
      // The title starts after the 5 characters of "\n=== ". In "\n=== First ===\n" the closing
      // mark is found at 10, so 10 - 5 = 5 characters are taken: "First".
      if (e.rfind("\n=== ", 0) == 0) titles.push_back(e.substr(5, e.find(" ===\n") - 5));
    }
    return titles;
  }
};

TEST(Pipeline, BuildEverythingLiftsConfiguresAndCompiles) {
  FakeProject p;
  LauncherApp app = p.app();
  ASSERT_TRUE(app.env_status.project_ok);
  ASSERT_TRUE(app.env_status.game_exe);
  ASSERT_FALSE(app.env_status.generated_ok);
  app.status_line = StatusLine{true, "old"};
  build_everything(app);
  EXPECT_EQ(app.tab, LauncherTab::BuildConsole);
  EXPECT_EQ(app.status_line, std::nullopt);
  EXPECT_TRUE(fs::exists(p.settings.file()));
  ASSERT_TRUE(test::pump_until_done(app));
  const std::string compile = "Compile umbra_recomp (-j" + std::to_string(processor_count()) + ")";
  EXPECT_EQ(p.step_titles(app),
            (std::vector<std::string>{"Lift VAULTEX.EXE to C11", "Configure CMake (Ninja)", compile}));
  EXPECT_NE(std::find(app.log_lines.begin(), app.log_lines.end(), "Lifted 3 functions"),
            app.log_lines.end());
  EXPECT_EQ(app.status_line, (StatusLine{true, "Completed successfully."}));
  // The completion refreshed the checklist.
  EXPECT_TRUE(app.env_status.generated_ok);
  EXPECT_TRUE(app.env_status.built_ok);

  // With the sources lifted: configure and compile only; Rebuild the same; Re-lift the lift.
  build_everything(app);
  ASSERT_TRUE(test::pump_until_done(app));
  rebuild(app);
  ASSERT_TRUE(test::pump_until_done(app));
  relift(app);
  ASSERT_TRUE(test::pump_until_done(app));
  const std::vector<std::string> titles = p.step_titles(app);
  const std::vector<std::string> later(titles.begin() + 3, titles.end());
  EXPECT_EQ(later, (std::vector<std::string>{"Configure CMake (Ninja)", compile,
                                             "Configure CMake (Ninja)", compile,
                                             "Lift VAULTEX.EXE to C11"}));
  const std::string calls = test::read_whole(p.calls);
  EXPECT_NE(calls.find("umbra-lifter cwd=" + p.repo.string() + " --input " +
                       (p.game / "VAULTEX.EXE").string() + " --out " +
                       (p.repo / "generated").string() + "\n"),
            std::string::npos)
      << calls;
}

// The lifter's arguments of each lift since the last call, one line per lift.
std::vector<std::string> lifts_since(const fs::path& calls, std::size_t& seen) {
  std::vector<std::string> lifts;
  const std::vector<std::string> lines = test::file_lines(calls);
  for (std::size_t i = seen; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("umbra-lifter ", 0) == 0) lifts.push_back(line.substr(line.find(" --input")));
  }
  seen = lines.size();
  return lifts;
}

void set_mtime(const fs::path& file, std::chrono::hours shift) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + shift);
}

// The faster form and the project's lift.toml: the lift gets them as options, and a build lifts
// again when the sources are of the other form (Build Everything and Rebuild) or lift.toml
// changed since (Build Everything).
TEST(Pipeline, TheFormSettingAndTheLiftConfigurationLiftAgainWhenTheyChange) {
  FakeProject p;
  LauncherApp app = p.app();
  const std::string plain = " --input " + (p.game / "VAULTEX.EXE").string() + " --out " +
                            (p.repo / "generated").string();
  const std::string config = " --config " + (p.repo / "lift.toml").string();
  std::size_t seen = 0;
  const auto run = [&](void (*op)(LauncherApp&)) {
    op(app);
    EXPECT_TRUE(test::pump_until_done(app));
    EXPECT_EQ(app.status_line, (StatusLine{true, "Completed successfully."}));
    return lifts_since(p.calls, seen);
  };
  using Lifts = std::vector<std::string>;
  EXPECT_EQ(run(build_everything), Lifts{plain});
  app.config.registers_in_locals = true;
  EXPECT_EQ(run(build_everything), Lifts{plain + " --registers-in-locals"});
  EXPECT_EQ(test::read_whole(p.repo / "generated" / "recomp_form.txt"), "registers-in-locals");
  EXPECT_EQ(run(build_everything), Lifts{});
  EXPECT_EQ(run(rebuild), Lifts{});
  app.config.registers_in_locals = false;
  EXPECT_EQ(run(rebuild), Lifts{plain});
  EXPECT_EQ(run(rebuild), Lifts{});

  test::write_file(p.repo / "lift.toml", "[functions]\n");
  set_mtime(p.repo / "lift.toml", std::chrono::hours(1));
  EXPECT_EQ(run(build_everything), Lifts{plain + config});
  // Newer than the tables still, but not changed since that lift.
  EXPECT_EQ(run(build_everything), Lifts{});
  EXPECT_EQ(run(rebuild), Lifts{});
  EXPECT_EQ(run(relift), Lifts{plain + config});
  test::write_file(p.repo / "lift.toml", "[functions]\nnames = {}\n");
  set_mtime(p.repo / "lift.toml", std::chrono::hours(2));
  EXPECT_EQ(run(build_everything), Lifts{plain + config});
  // A configuration that was used and is gone.
  fs::remove(p.repo / "lift.toml");
  EXPECT_EQ(run(build_everything), Lifts{plain});
  EXPECT_EQ(run(build_everything), Lifts{});
}

// Another executable in the game folder than the sources were lifted from is lifted first.
TEST(Pipeline, BuildEverythingLiftsAgainForAnotherExecutable) {
  FakeProject p;
  LauncherApp app = p.app();
  std::size_t seen = 0;
  build_everything(app);
  ASSERT_TRUE(test::pump_until_done(app));
  EXPECT_EQ(lifts_since(p.calls, seen).size(), 1u);
  build_everything(app);
  ASSERT_TRUE(test::pump_until_done(app));
  EXPECT_EQ(lifts_since(p.calls, seen).size(), 0u);
  test::write_file(p.game / "VAULTEX.EXE", "MZ, another release");
  build_everything(app);
  ASSERT_TRUE(test::pump_until_done(app));
  EXPECT_EQ(lifts_since(p.calls, seen).size(), 1u);
}

// The window's builds hold the project's build lock for the length of the run; while another
// launcher holds it, the buttons say so and start nothing.
TEST(Pipeline, BuildsHoldTheProjectsBuildLockAndRespectAnotherOne) {
  FakeProject p;
  const fs::path build = p.repo / "build";
  {
    LockAttempt other = try_lock_build(build);
    ASSERT_TRUE(other.lock);
    for (void (*op)(LauncherApp&) : {build_everything, relift, rebuild}) {
      LauncherApp app = p.app();
      app.env_status.generated_ok = op == rebuild;
      op(app);
      EXPECT_EQ(app.status_line, (StatusLine{false, build_running_text}));
      EXPECT_FALSE(is_running(app.pipeline));
    }
  }
  const fs::path go = p.root / "go";
  test::add_fake(p.tools.dir(), "cmake", "if-arg 1 --version exit 0\nawait " + go.string() + "\n");
  LauncherApp app = p.app();
  app.env_status.generated_ok = true;
  rebuild(app);
  ASSERT_TRUE(is_running(app.pipeline));
  EXPECT_TRUE(try_lock_build(build).busy);
  test::write_file(go, "");
  ASSERT_TRUE(test::pump_until_done(app));
  EXPECT_EQ(app.status_line, (StatusLine{true, "Completed successfully."}));
  EXPECT_TRUE(try_lock_build(build).lock);
}

TEST(Pipeline, ButtonsWhosePreconditionsFailOnlySetTheStatusLine) {
  SettingsSandbox settings;
  TempDir root;
  struct Case {
    const char* name;
    void (*op)(LauncherApp&);
    const char* message;
  };
  const Case cases[] = {
      {"build everything", build_everything,
       "VAULTEX.EXE not found. Please select your Gloamhold 2 folder first."},
      {"relift", relift, "VAULTEX.EXE not found in Game Directory."},
      {"rebuild", rebuild, "generated/recomp_tables.c missing — run Lift VAULTEX.EXE first."},
      {"play", play, "Binary not built yet. Click 'Build Everything' first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so finding the file afterwards shows that this operation saved the
    // settings even though it then refused to start.
    fs::remove(settings.file());
    LauncherApp app;
    // An empty folder, and `env_status` stays at its defaults: no game, no lifted sources and no
    // binary, so each operation stops at its own check.
    app.config.repo_dir = root.path().string();
    app.status_line = StatusLine{true, "old"};
    c.op(app);
    EXPECT_EQ(app.status_line, (StatusLine{false, c.message}));
    EXPECT_EQ(app.tab, LauncherTab::SetupPlay);
    // No receiver means that no run was ever started, which is stronger than a run that started
    // and is already over.
    EXPECT_EQ(app.pipeline.receiver, nullptr);
    EXPECT_FALSE(is_running(app.pipeline));
    EXPECT_TRUE(fs::exists(settings.file()));
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace umbra
