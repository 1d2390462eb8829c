// Child processes on Windows: arguments arrive unchanged through the command line, the
// environment on top of the launcher's, exit codes of all 32 bits, and errors for programs that
// cannot start.
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support_env.h"
#include "fake_tools.h"
#include "platform.h"
#include "processes.h"
#include "support_fs.h"

namespace umbra {
namespace {

using test::TempDir;

// Each test puts a fake tool and its script in a fresh temporary folder, runs it through
// run_captured, and compares what the tool recorded or printed with what the ProcessSpec asked
// for. The status is asserted before it is dereferenced, so a failed start ends the test with the
// error text. Changes to the launcher's own environment or working folder are held by scoped
// objects, which must exist before the call that is meant to see them.
TEST(WindowsProcess, EveryArgumentArrivesUnchangedEvenInAFolderWithSpaces) {
  TempDir dir;
  const fs::path record = dir / "args.txt";
  const fs::path tool = test::add_fake(dir / "tools with space", "echo args", "args " + path_text(record));
  // The folder ending in a backslash contains spaces and so needs quotes; its last backslash must
  // then be doubled, or it would escape the closing quote. An empty argument vanishes unless
  // written as a pair of quotes.
  const std::vector<std::string> args = {
      "plain",       "with space",     "",          "quote\"inside",   "\"quoted\"",
      "trailing\\",  "two\\\\\"x",     "back\\\\",  "tab\there",       "  ",
      "C:\\Program Files\\Gloamhold 2\\", "caf\xc3\xa9 \xe2\x9a\x94", "%PATH%", "a^b&c|d<e>f",
      "-DX=\"a b\"",
  };
  ProcessSpec spec;
  spec.program = path_text(tool);
  spec.args = args;
  spec.stdin_mode = StdioMode::Null;
  const CapturedRun r = run_captured(spec);
  ASSERT_TRUE(r.status) << r.error;
  ASSERT_EQ(r.status->code, 0u);
  std::vector<std::string> lines = test::file_lines(record);
  // Calling front() or erase() on an empty vector would be undefined behaviour, so stop here if
  // nothing was recorded.
  ASSERT_FALSE(lines.empty());
  // The first line is the raw command line the child received.
  EXPECT_EQ(lines.front(), windows_command_line([&] {
              std::vector<std::string> words = {spec.program};
              words.insert(words.end(), args.begin(), args.end());
              return words;
            }()));
  lines.erase(lines.begin());
  std::vector<std::string> expected;
  // Brackets keep blank arguments visible: the empty one is expected as [] and the two spaces as [
  // ].
  for (const std::string& a : args) expected.push_back("[" + a + "]");
  EXPECT_EQ(lines, expected);
}

TEST(WindowsProcess, TheChildGetsTheLaunchersEnvironmentWithTheStepsOnTop) {
  TempDir dir;
  const fs::path record = dir / "env.txt";
  const fs::path tool = test::add_fake(dir.path(), "env", "env " + path_text(record));
  test::ScopedEnv env("UMBRA_TEST_INHERITED", "from the launcher");
  ProcessSpec spec;
  spec.program = path_text(tool);
  // STEP_VAR is given twice on purpose: the later value must win.
  spec.env = {{"STEP_VAR", "first"}, {"STEP_VAR", "value with space"}, {"UMBRA_RENDERER", "vulkan"}};
  spec.stdin_mode = StdioMode::Null;
  const CapturedRun r = run_captured(spec);
  ASSERT_TRUE(r.status) << r.error;
  const std::vector<std::string> lines = test::file_lines(record);
  // Counts whole-line matches, so a variable passed twice fails as surely as a missing one.
  const auto has = [&](const std::string& entry) {
    return std::count(lines.begin(), lines.end(), entry);
  };
  EXPECT_EQ(has("UMBRA_TEST_INHERITED=from the launcher"), 1);
  EXPECT_EQ(has("STEP_VAR=value with space"), 1);
  EXPECT_EQ(has("STEP_VAR=first"), 0);
  EXPECT_EQ(has("UMBRA_RENDERER=vulkan"), 1);
}

TEST(WindowsProcess, OutputStreamsExitCodesAndStartFailures) {
  TempDir dir;
  // 0xC0000005 is 3221225477, above the largest signed 32-bit value, so it shows that the code is
  // kept unsigned.
  const fs::path tool = test::add_fake(dir.path(), "talk", "out to stdout\nerr to stderr\nexit 0xC0000005");
  ProcessSpec spec;
  spec.program = path_text(tool);
  spec.stdin_mode = StdioMode::Null;
  const CapturedRun r = run_captured(spec);
  ASSERT_TRUE(r.status) << r.error;
  EXPECT_EQ(r.out, "to stdout\r\n");
  EXPECT_EQ(r.err, "to stderr\r\n");
  EXPECT_EQ(r.status->code, 0xC0000005u);
  EXPECT_EQ(describe_exit(*r.status), "exit code: 0xc0000005");

  // By name on PATH, with or without the suffix.
  test::ScopedEnv path("PATH", path_text(dir.path()));
  EXPECT_EQ(find_on_path("talk"), tool);
  EXPECT_EQ(find_on_path("talk.exe"), tool);
  EXPECT_EQ(find_on_path("absent"), std::nullopt);
  // Only the program changes; the rest of the spec is reused.
  spec.program = "talk";
  const CapturedRun by_name = run_captured(spec);
  ASSERT_TRUE(by_name.status) << by_name.error;
  EXPECT_EQ(by_name.out, "to stdout\r\n");

  // Without PATH, the system's folders, never the working folder.
  {
    test::ScopedEnv no_path("PATH", std::nullopt);
    test::ScopedCwd in_dir(dir.path());
    EXPECT_EQ(find_on_path("talk"), std::nullopt);
    const auto cmd = find_on_path("cmd");
    ASSERT_TRUE(cmd);
    // Windows paths ignore case, so the folder's spelling may differ.
    EXPECT_TRUE(ascii_iequals(path_text(cmd->parent_path()), "C:\\windows\\system32"))
        << path_text(*cmd);
  }

  // A full path to a file that was never created.
  spec.program = path_text(dir / "absent.exe");
  const StartResult missing = start_process(spec);
  EXPECT_FALSE(missing.child);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace umbra
