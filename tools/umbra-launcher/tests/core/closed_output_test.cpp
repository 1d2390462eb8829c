// A child whose output pipe loses its reader: by default a write ends it with SIGPIPE; a child
// started to carry on without its reader (the game) sees the write fail and goes on.
#include <gtest/gtest.h>

#include <csignal>

#include "child_process.h"
#include "support_fs.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

TEST(ClosedOutput, AChildCarriesOnOnlyWhenAskedTo) {
  test::TempDir dir;
  for (const bool carry_on : {false, true}) {
    const fs::path note = dir.path() / (carry_on ? "carried-on" : "default");
    ProcessSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "sleep 0.2; echo lost; echo after >> '" + note.string() + "'"};
    spec.stdout_mode = StdioMode::Pipe;
    spec.carry_on_without_reader = carry_on;
    StartResult started = start_process(spec);
    ASSERT_TRUE(started.child) << started.error;
    close_pipe(started.child->stdout_pipe);
    const WaitResult waited = wait_process(*started.child);
    ASSERT_TRUE(waited.status);
    if (carry_on) {
      EXPECT_EQ(waited.status->signal, 0);
      EXPECT_EQ(test::read_whole(note), "after\n") << "the write failed and the child went on";
    } else {
      EXPECT_EQ(waited.status->signal, SIGPIPE);
      EXPECT_FALSE(fs::exists(note));
    }
  }
}

}  // namespace
}  // namespace umbra
