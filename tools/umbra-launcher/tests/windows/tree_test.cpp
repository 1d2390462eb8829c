// Process trees on Windows: Stop ends a step together with what it started, and so does the end
// of the headless launcher, however it ends. The step's own child holds the step's output
// streams, as a compiler under a build tool does.
#include <gtest/gtest.h>

#include <chrono>

#include "app.h"
#include "child_process.h"
#include "pipeline.h"
#include "pipeline_support_run.h"
#include "fake_tools.h"
#include "processes.h"
#include "support_fs.h"
#include "support_folders.h"

namespace umbra {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A step that starts a grandchild, both writing their ids to files and then waiting a minute.
struct Tree {
  TempDir work;
  fs::path child_pid = work / "child.pid";
  fs::path grandchild_pid = work / "grandchild.pid";

  fs::path add(const fs::path& dir, const std::string& name) const {
    test::add_fake(dir, "grandchild", "pid " + path_text(grandchild_pid) + "\nsleep 60000\n");
    return test::add_fake(dir, name,
                          "spawn grandchild\npid " + path_text(child_pid) + "\nout started\nsleep 60000\n");
  }

  bool started() const {
    return test::wait_for_file(child_pid, 20s) && test::wait_for_file(grandchild_pid, 20s) &&
           test::read_pid(child_pid) > 0 && test::read_pid(grandchild_pid) > 0;
  }

  // Both ended within the time; ends what is left either way.
  void expect_ended(std::chrono::milliseconds limit) const {
    for (const fs::path& file : {child_pid, grandchild_pid}) {
      const int pid = test::read_pid(file);
      const bool ended = test::process_ends_within(pid, limit);
      EXPECT_TRUE(ended) << path_text(file.filename());
      if (!ended) test::end_process(pid);
    }
  }
};

TEST(WindowsProcessTree, StopEndsTheStepAndWhatItStarted) {
  Tree tree;
  const fs::path builder = tree.add(tree.work / "bin", "builder");
  LauncherApp app;
  BuildStep step;
  step.title = "Builder";
  step.program = path_text(builder);
  step.cwd = tree.work.path();
  ASSERT_TRUE(start_pipeline(app.pipeline, {step}));
  ASSERT_TRUE(tree.started());
  cancel_pipeline(app.pipeline);
  // Well before the grandchild's minute is up, which holds the step's output open.
  ASSERT_TRUE(test::pump_until_done(app, std::chrono::seconds(30)));
  EXPECT_EQ(app.status_line, (StatusLine{false, "Builder failed"}));
  tree.expect_ended(2s);
}

TEST(WindowsProcessTree, AStepThatExitsTakesWhatItLeftRunningWithIt) {
  Tree tree;
  test::add_fake(tree.work / "bin", "grandchild",
                 "pid " + path_text(tree.grandchild_pid) + "\nsleep 60000\n");
  const fs::path builder = test::add_fake(
      tree.work / "bin", "builder",
      "spawn grandchild\nawait " + path_text(tree.grandchild_pid) + "\npid " +
          path_text(tree.child_pid) + "\nout started\nexit 0\n");
  LauncherApp app;
  BuildStep step;
  step.title = "Builder";
  step.program = path_text(builder);
  step.cwd = tree.work.path();
  ASSERT_TRUE(start_pipeline(app.pipeline, {step}));
  // Well before the grandchild's minute is up.
  ASSERT_TRUE(test::pump_until_done(app, std::chrono::seconds(30)));
  ASSERT_TRUE(app.status_line);
  EXPECT_TRUE(app.status_line->ok) << app.status_line->text;
  ASSERT_TRUE(tree.started());
  tree.expect_ended(2s);
}

TEST(WindowsProcessTree, ACapturedRunPastItsLimitEndsWithItsWholeTree) {
  Tree tree;
  ProcessSpec spec;
  spec.program = path_text(tree.add(tree.work / "bin", "probe"));
  spec.stdin_mode = StdioMode::Null;
  // Both write their ids before the limit, which the minute they then wait is far past.
  const CapturedRun run = run_captured(spec, std::chrono::milliseconds(3000));
  EXPECT_TRUE(run.timed_out);
  ASSERT_TRUE(tree.started());
  tree.expect_ended(2s);
}

TEST(WindowsProcessTree, KillingTheHeadlessLauncherEndsItsChildAndGrandchild) {
  Tree tree;
  const fs::path repo = tree.work / "umbra-recomp";
  const fs::path launcher_dir = repo / "tools" / "umbra-launcher";
  const fs::path game = tree.work / "Gloamhold 2";
  test::make_project(repo);
  test::make_game(game);
  fs::create_directories(launcher_dir);
  fs::copy_file(UMBRA_TEST_LAUNCHER_EXE, launcher_dir / "umbra-launcher.exe");
  tree.add(launcher_dir, "umbra-lifter");

  ProcessSpec spec;
  spec.program = path_text(launcher_dir / "umbra-launcher.exe");
  spec.args = {"--prepare", path_text(game)};
  spec.env = {{"RECOMPLAUNCHER_DATA", ""}};
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = StdioMode::Null;
  StartResult launcher = start_process(spec);
  ASSERT_TRUE(launcher.child) << launcher.error;
  ASSERT_TRUE(tree.started());
  ASSERT_TRUE(kill_process(*launcher.child));
  wait_process(*launcher.child);
  tree.expect_ended(5s);
}

}  // namespace
}  // namespace umbra
