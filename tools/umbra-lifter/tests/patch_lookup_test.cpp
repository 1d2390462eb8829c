// may_patch_function lets emission skip the per-instruction patch lookups of a function:
// it must hold for every function that any lookup can match.
#include <gtest/gtest.h>

#include <cstdint>

#include "patches/patches.h"

namespace umbra {
namespace {

TEST(PatchLookup, FunctionsThatMayTakeAPatch) {
  struct Case {
    uint32_t entry, end;
    bool may;
  };
  const Case cases[] = {
      {0x00406DF0, 0x00407100, true},   // has instruction patches
      {0x0042E590, 0x0042E600, true},   // has screen-dimension loads
      {0x0040C710, 0x0040C900, true},   // both
      {0x0040C800, 0x0040C840, true},   // holds the address of the patch matched in any function
      {0x0040C83E, 0x0040C83F, true},
      {0x0040C800, 0x0040C83E, false},  // ends right before it
      {0x0040C83F, 0x0040C900, false},
      {0x00401000, 0x00402000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_patch_function(c.entry, c.end), c.may) << std::hex << c.entry << "-" << c.end;
  }
}

}  // namespace
}  // namespace umbra
