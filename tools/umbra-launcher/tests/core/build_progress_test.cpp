// Reading how far a compile is from Ninja's status lines.
#include <gtest/gtest.h>

#include "build_progress.h"

namespace umbra {
namespace {

// A count is accepted only at the very start of the line, closed by a bracket with text after it,
// and only when done is not above total. So 40/40 and 0/1 pass while 41/40 and 1/0 give no value.
TEST(BuildProgress, NinjaStatusLines) {
  const struct {
    const char* line;
    std::optional<BuildProgress> progress;
  } cases[] = {
      {"[3/40] Building C object CMakeFiles/umbra_recomp.dir/generated/recomp_chunk_000.c.o",
       BuildProgress{3, 40}},
      {"[40/40] Linking C executable umbra_recomp", BuildProgress{40, 40}},
      {"[0/1] Re-running CMake...", BuildProgress{0, 1}},
      {"[3/40]", std::nullopt},
      {"[41/40] too far", std::nullopt},
      {"[1/0] nothing to do", std::nullopt},
      {" [3/40] indented", std::nullopt},
      {"[a/40] letters", std::nullopt},
      {"[3-40] other", std::nullopt},
      {"ninja: no work to do.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ninja_progress(c.line), c.progress) << c.line;
}

TEST(BuildProgress, TheRunningStepsLatestCount) {
  // Lines without a count are skipped, so the trailing note still leaves 2/3 from "[2/3] b".
  std::vector<std::string> log{"\n=== Compile ===\n$ cmake --build build\n", "[1/3] a",
                               "warning: w", "[2/3] b", "a note"};
  EXPECT_EQ(step_progress(log), (BuildProgress{2, 3}));
  EXPECT_EQ(progress_text(*step_progress(log)), "2/3");
  // A step's header cuts off the counts before it; otherwise the new step would open with 2/3.
  log.push_back("\n=== Next ===\n$ next\n");
  EXPECT_EQ(step_progress(log), std::nullopt) << "a new step has no count yet";
  EXPECT_EQ(step_progress({}), std::nullopt);
}

}  // namespace
}  // namespace umbra
