// The process layer against real child processes (/bin/sh and small scripts).
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pipeline_support_run.h"
#include "support_env.h"
#include "support_fs.h"
#include "support_tools.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace umbra {
namespace {

using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// windows_command_line only builds a string, so these cases stand outside the _WIN32 guard and run
// on every platform.
TEST(Process, WindowsCommandLineQuotesEachWordForTheRuntimeParser) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  // A word is quoted when it is empty or holds a space, a tab or a quote; shell signs such as &
  // and % alone do not cause it. Backslashes are doubled only before a quote: the one in
  // back\slash stays single, the one ending "dir with space\" becomes two so that it does not
  // escape the closing quote, and the one in x\"y becomes three, two for itself and one for the
  // quote.
  const Case cases[] = {
      {{"cmake", "--build", "build"}, "cmake --build build"},
      {{"C:\\Program Files\\CMake\\bin\\cmake.exe", ""},
       "\"C:\\Program Files\\CMake\\bin\\cmake.exe\" \"\""},
      {{"p", "a\"b"}, "p \"a\\\"b\""},
      {{"p", "back\\slash"}, "p back\\slash"},
      {{"p", "dir with space\\"}, "p \"dir with space\\\\\""},
      {{"p", "x\\\"y z"}, "p \"x\\\\\\\"y z\""},
      {{"p", "tab\there"}, "p \"tab\there\""},
      {{"p", "&|<>^%"}, "p &|<>^%"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.words), c.line) << c.line;
}

#ifndef _WIN32

// Builds a spec that runs `script` in the system's shell, with no input, so that a script cannot
// wait on the terminal of the test run. The output modes keep their defaults; a test that reads a
// pipe itself sets them afterwards.
ProcessSpec sh(const std::string& script, std::vector<std::string> extra = {}) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // The word after the script becomes $0, so the words of `extra` start at $1.
  spec.args = {"-c", script, "sh"};
  for (auto& a : extra) spec.args.push_back(std::move(a));
  spec.stdin_mode = StdioMode::Null;
  return spec;
}

using test::process_gone;

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  TempDir dir;
  // Every argument must arrive as one word, byte for byte: nothing is expanded or split.
  const std::vector<std::string> args = {"plain",         "two words",  "",
                                         "$(touch pwned)", "`touch pwned`", "*",
                                         "a\"quote",      "back\\slash", "semi;colon|pipe&",
                                         "line\nfeed",    "ünïcødé"};
  ProcessSpec spec;
  spec.program = "printf";
  // printf repeats its format until the arguments are used up, so the brackets show where each one
  // begins and ends: "two words" and "" print as [two words][].
  spec.args = {"[%s]"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // If a shell did expand the touch words, the file would appear in this folder, where the last
  // check looks for it.
  spec.cwd = dir.path();
  spec.stdin_mode = StdioMode::Null;
  CapturedRun run = run_captured(spec);
  ASSERT_TRUE(run.status) << run.error;
  EXPECT_TRUE(exited_ok(*run.status));
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(run.out, expected);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(Process, WorkingFolderAndEnvironmentOnTopOfTheLaunchers) {
  TempDir dir;
  ScopedEnv env("UMBRA_PROCESS_TEST_KEEP", "kept");
  env.set("UMBRA_PROCESS_TEST_OVER", "old");
  ProcessSpec spec = sh(
      "pwd; echo \"$UMBRA_PROCESS_TEST_KEEP\"; echo \"$UMBRA_PROCESS_TEST_OVER\"; "
      "echo \"$UMBRA_PROCESS_TEST_NEW\"");
  spec.cwd = dir.path();
  // The three names cover three rules: KEEP is not listed here and is inherited, OVER is listed
  // twice and its last entry wins over both "first" and the inherited "old", and NEW keeps the
  // equals sign and the space in its value.
  spec.env = {{"UMBRA_PROCESS_TEST_OVER", "first"},
              {"UMBRA_PROCESS_TEST_NEW", "a=b c"},
              {"UMBRA_PROCESS_TEST_OVER", "last"}};
  CapturedRun run = run_captured(spec);
  ASSERT_TRUE(run.status) << run.error;
  EXPECT_EQ(run.out, dir.path().string() + "\nkept\nlast\na=b c\n");
}

TEST(Process, StandardStreamModes) {
  // Closed input reads as empty; piped input arrives; a closed output is discarded while the
  // other stream is still captured.
  ProcessSpec closed_in = sh("cat; echo end");
  CapturedRun a = run_captured(closed_in);
  ASSERT_TRUE(a.status) << a.error;
  EXPECT_EQ(a.out, "end\n");

  ProcessSpec piped = sh("cat; echo done >&2");
  piped.stdin_mode = StdioMode::Pipe;
  piped.stdout_mode = StdioMode::Pipe;
  piped.stderr_mode = StdioMode::Null;
  StartResult s = start_process(piped);
  ASSERT_TRUE(s.child) << s.error;
  ASSERT_TRUE(is_open(s.child->stdin_pipe));
  // A stream in Null mode has no end on this side, so there is nothing to read or close for it.
  EXPECT_FALSE(is_open(s.child->stderr_pipe));
  // The whole text is written before any output is read. That cannot block here, because 11 bytes
  // fit into a pipe; a large input would need both done by turns.
  ASSERT_TRUE(write_pipe(s.child->stdin_pipe, "hello\nworld"));
  // cat ends only when its input does. Without this close it would wait for more, and the read
  // loop below would wait for cat.
  close_pipe(s.child->stdin_pipe);
  std::string out;
  char buf[64];
  // An empty optional ends the loop as well as a count of 0, which marks the end of the stream.
  while (auto n = read_pipe(s.child->stdout_pipe, buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out, "hello\nworld");
  WaitResult w = wait_process(*s.child);
  ASSERT_TRUE(w.status) << w.error;
  EXPECT_TRUE(exited_ok(*w.status));
}

TEST(Process, ExitCodesAndTheirText) {
  struct Case {
    const char* script;
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"exit 0", 0, "exit code: 0"},
      {"exit 1", 1, "exit code: 1"},
      {"exit 255", 255, "exit code: 255"},
  };
  for (const Case& c : cases) {
    CapturedRun run = run_captured(sh(c.script));
    ASSERT_TRUE(run.status) << c.script << ": " << run.error;
    EXPECT_EQ(run.status->code, c.code) << c.script;
    EXPECT_EQ(run.status->signal, 0) << c.script;
    EXPECT_EQ(describe_exit(*run.status), c.text) << c.script;
  }
  // Codes with the top bit set (Windows exceptions) are written in hexadecimal.
  EXPECT_EQ(describe_exit({0xc0000005u, 0}), "exit code: 0xc0000005");
  // The two sides of the boundary: 0x80000000 is the first code written in hexadecimal, 0x7fffffff
  // the last one written in decimal.
  EXPECT_EQ(describe_exit({0x80000000u, 0}), "exit code: 0x80000000");
  EXPECT_EQ(describe_exit({0x7fffffffu, 0}), "exit code: 2147483647");
  // With a signal set, the text names the signal and the code of 0 is not shown.
  EXPECT_EQ(describe_exit({0, 9}), "signal: 9");
}

TEST(Process, KillEndsTheChildAndWaitReportsTheSignal) {
  // exec turns the shell into the sleeper, so the process id of the child is the sleeper's own.
  ProcessSpec spec = sh("exec sleep 30");
  spec.stdout_mode = StdioMode::Pipe;
  StartResult s = start_process(spec);
  ASSERT_TRUE(s.child) << s.error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(kill_process(*s.child));
  WaitResult w = wait_process(*s.child);
  ASSERT_TRUE(w.status) << w.error;
  EXPECT_EQ(w.status->signal, SIGKILL);
  EXPECT_FALSE(exited_ok(*w.status));
  // The limit lies well below the 30 s of the sleep, so a child that ended by itself would not
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // A reaped child is neither killed nor waited for again.
  EXPECT_FALSE(kill_process(*s.child));
  EXPECT_FALSE(wait_process(*s.child).status);
}

TEST(Process, ADroppedChildIsKilledAndReaped) {
  int pid = -1;
  {
    StartResult s = start_process(sh("exec sleep 30"));
    ASSERT_TRUE(s.child) << s.error;
    // The id is copied now because the handle that holds it is moved away and destroyed before the
    // last check.
    pid = s.child->pid;
    ChildProcess moved = std::move(*s.child);  // the moved-from one owns nothing
    // Destroying the moved-from handle must not touch the process, which the next line still finds
    // running. Only the end of the block, where `moved` is destroyed, ends it.
    s.child.reset();
    EXPECT_FALSE(process_gone(pid));
  }
  EXPECT_TRUE(process_gone(pid));
}

// A failure in the new process before the program runs must come back as a start error with no
// child, not as a child with an odd exit code. Both start_process and run_captured have to report
// it with the same text.
TEST(Process, StartFailuresCarryTheSystemText) {
  TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\necho hi\n");
  struct Case {
    std::string program;
    fs::path cwd;
    std::string error;
  };
  // The fourth case has a program that exists and a folder that does not, so the same text stands
  // for either one missing. The empty name is refused like an unknown program.
  const Case cases[] = {
      {"umbra-no-such-program-here", {}, "No such file or directory (os error 2)"},
      {(dir / "missing").string(), {}, "No such file or directory (os error 2)"},
      {(dir / "not-executable").string(), {}, "Permission denied (os error 13)"},
      {"/bin/sh", dir / "no-such-folder", "No such file or directory (os error 2)"},
      {"", {}, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.cwd = c.cwd;
    spec.stdout_mode = StdioMode::Pipe;
    StartResult s = start_process(spec);
    EXPECT_FALSE(s.child) << c.program;
    EXPECT_EQ(s.error, c.error) << c.program;
    CapturedRun run = run_captured(spec);
    EXPECT_FALSE(run.status) << c.program;
    EXPECT_EQ(run.error, c.error) << c.program;
  }
}

TEST(Process, FindOnPathTakesTheFirstExecutableEntry) {
  FakeTools first, second;
  // The earlier folder holds the same name without the right to execute, so a search that looked
  // only for existence would stop here and return the wrong file.
  test::write_file(first.dir() / "umbra-tool", "plain file, not executable");
  const fs::path wanted = second.add("umbra-tool", "echo second");
  ScopedEnv env("PATH", first.dir().string() + ":" + second.dir().string());
  EXPECT_EQ(find_on_path("umbra-tool"), wanted);
  EXPECT_EQ(find_on_path("umbra-absent"), std::nullopt);
  // A name with a folder in it is not searched for on PATH, even though its last part exists
  // there.
  EXPECT_EQ(find_on_path("dir/umbra-tool"), std::nullopt);
  EXPECT_EQ(find_on_path(""), std::nullopt);
  // start_process finds it the same way.
  ProcessSpec spec;
  spec.program = "umbra-tool";
  CapturedRun run = run_captured(spec);
  ASSERT_TRUE(run.status) << run.error;
  EXPECT_EQ(run.out, "second\n");
}

TEST(Process, BothStreamsAreCapturedTogetherWithoutStalling) {
  // More than a pipe holds on each stream, interleaved: reading one to its end first would
  // leave the child blocked on the other.
  CapturedRun run = run_captured(
      sh("i=0; while [ $i -lt 4000 ]; do echo \"out $i ................................\"; "
         "echo \"err $i ................................\" >&2; i=$((i+1)); done"));
  ASSERT_TRUE(run.status) << run.error;
  EXPECT_TRUE(exited_ok(*run.status));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4000);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4000);
  // The counter starts at 0, so 3999 is the last line; finding it shows that the end of the output
  // was not cut off.
  EXPECT_NE(run.out.find("\nout 3999 "), std::string::npos);
}

TEST(Process, PipesOfOneChildDoNotLeakIntoTheNext) {
  ProcessSpec holder = sh("exec sleep 30");
  holder.stdout_mode = StdioMode::Pipe;
  holder.stdin_mode = StdioMode::Pipe;
  StartResult a = start_process(holder);
  ASSERT_TRUE(a.child) << a.error;
  // The shell lists its own open descriptors through /proc and strips each path down to the
  // number. An inherited descriptor keeps its number across the start, so the holder's numbers can
  // be looked for directly.
  CapturedRun b = run_captured(sh("for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done"));
  ASSERT_TRUE(b.status) << b.error;
  // The leading newline lets the first line match too. Each number is searched for with a newline
  // on both sides, so that 3 is not found inside 13.
  const std::string fds = "\n" + b.out;
  for (int fd : {a.child->stdout_pipe.handle, a.child->stdin_pipe.handle}) {
    EXPECT_EQ(fds.find("\n" + std::to_string(fd) + "\n"), std::string::npos)
        << "descriptor " << fd << " leaked:" << b.out;
  }
  kill_process(*a.child);
  wait_process(*a.child);
}

// Waits up to `limit` for every process to be gone; true when they are.
bool all_gone(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  // The check comes before the deadline test in each round, so the processes are looked at at
  // least once, even with a limit of zero.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::all_of(pids.begin(), pids.end(), process_gone)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Process ids the script wrote, one file each, once all are there.
std::vector<int> wait_for_pids(const std::vector<fs::path>& files) {
  std::vector<int> pids;
  // At most 1000 rounds of 10 ms, about 10 s. After that the result is empty, which callers detect
  // by asserting the number of ids.
  for (int i = 0; i < 1000; ++i) {
    // Each round starts afresh; a file not yet written gives no positive id and must not remain in
    // the list.
    pids.clear();
    for (const fs::path& f : files) pids.push_back(test::read_pid(f));
    if (std::all_of(pids.begin(), pids.end(), [](int p) { return p > 0; })) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// A shell that leaves a background child, and one that left its session, behind it, then
// sleeps itself: the tree that a build tool makes of its compilers.
std::string tree_script(const TempDir& dir) {
  // The inner script is in single quotes, so its $$ is expanded by the inner shell, and exec keeps
  // that id for the sleeper. Because of setsid, that process is outside the group of the top
  // shell, and a signal to the group alone would miss it. child.pid is written before top.pid by
  // the same shell.
  return "sleep 60 & echo $! > '" + (dir / "child.pid").string() + "'; "
         "setsid sh -c 'echo $$ > \"" + (dir / "escaped.pid").string() +
         "\"; exec sleep 60' & echo $$ > '" + (dir / "top.pid").string() + "'; exec sleep 60";
}

std::vector<fs::path> tree_pid_files(const TempDir& dir) {
  return {dir / "top.pid", dir / "child.pid", dir / "escaped.pid"};
}

TEST(Process, KillEndsTheChildsWholeTree) {
  TempDir dir;
  ProcessSpec spec = sh(tree_script(dir));
  spec.stdout_mode = StdioMode::Pipe;
  StartResult s = start_process(spec);
  ASSERT_TRUE(s.child) << s.error;
  // The kill must wait until all three processes exist, or it could strike before the tree is
  // complete and prove nothing about the missing ones.
  const std::vector<int> pids = wait_for_pids(tree_pid_files(dir));
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(kill_process(*s.child));
  // Every process of the tree held the pipe: its end comes only when all are gone.
  char buf[16];
  // A survivor would keep its copy of the write end open, and this read would block until its 60 s
  // sleep ended.
  EXPECT_EQ(read_pipe(s.child->stdout_pipe, buf, sizeof buf), std::optional<std::size_t>(0));
  WaitResult w = wait_process(*s.child);
  ASSERT_TRUE(w.status) << w.error;
  EXPECT_EQ(w.status->signal, SIGKILL);
  EXPECT_TRUE(all_gone(pids, std::chrono::seconds(1)));
}

TEST(Process, WhatAnExitedChildLeftRunningEndsWithIt) {
  TempDir dir;
  const fs::path left = dir / "left.pid";
  // The background sleeper holds the output pipe: the run would last its 60 s.
  const auto t0 = std::chrono::steady_clock::now();
  CapturedRun run = run_captured(sh("sleep 60 & echo $! > '" + left.string() + "'; echo done; exit 3"));
  ASSERT_TRUE(run.status) << run.error;
  // Ending the leftover process must not change the result: the shell's own code 3 is reported,
  // not a signal.
  EXPECT_EQ(describe_exit(*run.status), "exit code: 3");
  EXPECT_EQ(run.out, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_TRUE(all_gone({test::read_pid(left)}, std::chrono::seconds(1)));
}

TEST(Process, ATimeLimitEndsARunThatDoesNotAnswer) {
  TempDir dir;
  // Left alone, the tree would run for 60 s. The run has to end all of it, including the process
  // in its own session, and still give a status.
  CapturedRun run = run_captured(sh(tree_script(dir)), std::chrono::milliseconds(300));
  EXPECT_TRUE(run.timed_out);
  ASSERT_TRUE(run.status) << run.error;
  EXPECT_EQ(run.status->signal, SIGKILL);
  std::vector<int> pids;
  for (const fs::path& f : tree_pid_files(dir)) pids.push_back(test::read_pid(f));
  EXPECT_TRUE(all_gone(pids, std::chrono::seconds(1)));
  // The opposite case: a run that finishes within its limit is not marked as timed out and keeps
  // its output.
  CapturedRun quick = run_captured(sh("echo quick"), std::chrono::seconds(30));
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.out, "quick\n");
}

// A starter process that is killed (SIGKILL, nothing of it runs on) while its child's tree
// runs: the tree ends with it only when asked to.
TEST(Process, TheTreeOutlivesAKilledStarterUnlessItEndsWithIt) {
  for (bool end_with_starter : {true, false}) {
    SCOPED_TRACE(end_with_starter);
    TempDir dir;
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    // Only the forked starter runs this block, and it leaves it by _exit or SIGKILL, so it does
    // not go on into the rest of the test. SIGKILL also means that no destructor of the child
    // handle runs, so the tree cannot be ended by that cleanup.
    if (starter == 0) {
      ProcessSpec spec = sh(tree_script(dir));
      spec.end_with_starter = end_with_starter;
      StartResult s = start_process(spec);
      if (!s.child) ::_exit(1);
      // The starter dies only once the tree stands. child.pid needs no check of its own, since the
      // script writes it before top.pid.
      while (test::read_pid(dir / "escaped.pid") <= 0 || test::read_pid(dir / "top.pid") <= 0) {
        ::usleep(10000);
      }
      ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    // If the child could not be started, the starter exits with code 1 instead of dying from a
    // signal, and the test stops here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::vector<int> pids = wait_for_pids(tree_pid_files(dir));
    ASSERT_EQ(pids.size(), 3u);
    if (end_with_starter) {
      EXPECT_TRUE(all_gone(pids, std::chrono::seconds(2)));
    } else {
      // Gives a wrongly ended tree time to disappear before the processes are checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int pid : pids) EXPECT_FALSE(process_gone(pid)) << pid;
      // Nothing else owns these processes any more, so the test ends them itself instead of
      // leaving three sleepers for up to 60 s.
      for (int pid : pids) ::kill(pid, SIGKILL);
    }
  }
}

TEST(Process, WithoutPathTheSystemsSearchPathNotTheWorkingFolder) {
  TempDir dir;
  test::write_script(dir / "umbra-planted", "echo planted");
  // This one has the name of a real system program, so a search that tried the working folder
  // first would find it and print "planted".
  test::write_script(dir / "sh", "echo planted");
  test::ScopedCwd cwd(dir.path());
  // First PATH is not set at all, then it is set but empty. Shells commonly read an empty entry as
  // the working folder; here both cases must behave alike and not look there.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("PATH", path ? std::optional<std::string>(path) : std::nullopt);
    EXPECT_EQ(find_on_path("umbra-planted"), std::nullopt);
    const auto shell = find_on_path("sh");
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->is_absolute()) << *shell;
    ProcessSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "echo system"};
    // Starting the program must follow the same rule as find_on_path, so the output shows which sh
    // really ran.
    CapturedRun run = run_captured(spec);
    ASSERT_TRUE(run.status) << run.error;
    EXPECT_EQ(run.out, "system\n");
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace umbra
