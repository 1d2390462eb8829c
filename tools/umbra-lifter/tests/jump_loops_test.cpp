/*
 * Tests on_jump_cycles, which takes the jump targets of each body by index and tells, body by
 * body, whether it lies on a cycle.
 */
#include "discover/jump_loops.h"

#include <gtest/gtest.h>

#include <vector>

namespace umbra {
namespace {

TEST(JumpLoops, BodiesOnACycleOfJumpsAndNoOthers) {
  struct Case {
    const char* what;
    std::vector<std::vector<size_t>> jumps;
    std::vector<bool> loops;
  };
  // Leading into a cycle or being reached from one is not enough: in {{1}, {2}, {1}} body 0 stays
  // false.
  const Case cases[] = {
      {"no jumps", {{}, {}}, {false, false}},
      {"a chain", {{1}, {2}, {}}, {false, false, false}},
      {"a body jumping to itself", {{0}, {}}, {true, false}},
      {"two bodies jumping to each other, entered from a third", {{1}, {2}, {1}}, {false, true, true}},
      {"a cycle of three with a way out", {{1}, {2}, {0, 3}, {}}, {true, true, true, false}},
      {"two cycles joined one way", {{1}, {0, 2}, {3}, {2}}, {true, true, true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(on_jump_cycles(c.jumps), c.loops) << c.what;
}

TEST(JumpLoops, ALongChainNeedsNoDeepRecursion) {
  std::vector<std::vector<size_t>> jumps(200000);
  for (size_t i = 0; i + 1 < jumps.size(); ++i) jumps[i].push_back(i + 1);
  // This closes the ring from 199999 to 0, so one recursive call per body would go 200,000 deep.
  jumps.back().push_back(0);
  const std::vector<bool> loops = on_jump_cycles(jumps);
  EXPECT_TRUE(loops.front());
  EXPECT_TRUE(loops.back());
}

}  // namespace
}  // namespace umbra
