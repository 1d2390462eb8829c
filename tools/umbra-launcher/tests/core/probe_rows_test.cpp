// The checklist while the tool probes answer one by one: a row without its answer waits
// ("checking…", not ok), the compiler row as soon as one compiler has answered, the lifter
// row at once when a ready lifter exists.
#include <gtest/gtest.h>

#include "env_check.h"
#include "support_fs.h"

namespace umbra {
namespace {

TEST(ProbeRows, RowsWaitOnlyForTheirOwnAnswers) {
  test::TempDir dir;
  const std::optional<fs::path> no_exe;
  ToolAnswers answers;
  EnvStatus s = folder_status("", "");
  set_tool_rows(s, "", answers, no_exe);
  ASSERT_EQ(s.checks.size(), 10u);
  for (const ToolCheck& row : s.checks) {
    if (row.label == "OpenGL") continue;
    EXPECT_TRUE(row.pending) << row.label;
    EXPECT_FALSE(row.ok) << row.label;
    EXPECT_EQ(row.detail, checking_detail) << row.label;
  }
  EXPECT_FALSE(s.compilers_known);

  answers.gcc = ProbeResult{"gcc (Debian 12.2.0-14) 12.2.0", false};
  answers.cmake = ProbeResult{"cmake version 3.25.1", false};
  answers.sdl2 = ProbeResult{std::nullopt, true};
  set_tool_rows(s, "", answers, no_exe);
  EXPECT_EQ(s.checks[0], (ToolCheck{lifter_build_tool, "cmake version 3.25.1", true}));
  EXPECT_EQ(s.checks[1], (ToolCheck{"cmake", "cmake version 3.25.1", true}));
  EXPECT_EQ(s.checks[3], (ToolCheck{"C/C++ compiler", "gcc found", true}))
      << "one compiler that answers is enough for the row";
  EXPECT_FALSE(s.compilers_known) << "but not for the choice between them";
  EXPECT_EQ(s.checks[5], (ToolCheck{"SDL2", "pkg-config did not answer within 30 s", false}));
  EXPECT_TRUE(s.checks[6].pending) << "Vulkan";

  answers.clang = ProbeResult{};
  set_tool_rows(s, "", answers, no_exe);
  EXPECT_TRUE(s.compilers_known);
  EXPECT_TRUE(s.gcc_ok);
  EXPECT_FALSE(s.clang_ok);

  // A ready lifter beside the launcher needs no answer.
  test::write_file(dir.path() / "bin" / lifter_file_name(), "");
  set_tool_rows(s, "", ToolAnswers{}, dir.path() / "bin" / "umbra-launcher");
  EXPECT_TRUE(s.checks[0].ok);
  EXPECT_FALSE(s.checks[0].pending);
}

}  // namespace
}  // namespace umbra
