#include "common/addr_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace umbra {
namespace {

// The set answers exactly as an ordered set over the same inserts, across growth, for
// clustered addresses, the extremes 0 and 0xffffffff (the free-slot marker) and repeats.
TEST(AddrSet, AgreesWithAnOrderedSet) {
  AddrSet set;
  std::set<uint32_t> model;
  std::mt19937 rng(7);
  auto add = [&](uint32_t a) {
    EXPECT_EQ(set.insert(a), model.insert(a).second) << std::hex << a;
  };
  add(0xFFFFFFFFu);
  add(0);
  add(0xFFFFFFFFu);
  for (uint32_t i = 0; i < 5000; ++i) add(0x401000u + i * 16);       // aligned, clustered
  for (uint32_t i = 0; i < 5000; ++i) add(rng());                    // spread
  for (uint32_t i = 0; i < 5000; ++i) add(0x401000u + (rng() % 4096));  // many repeats
  EXPECT_EQ(set.size(), model.size());
  for (uint32_t i = 0; i < 20000; ++i) {
    const uint32_t probe = (i % 2) ? rng() : 0x400ff0u + i;
    EXPECT_EQ(set.count(probe), model.count(probe)) << std::hex << probe;
  }
  for (const uint32_t a : model) EXPECT_EQ(set.count(a), 1u) << std::hex << a;
}

TEST(AddrSet, EmptyAndListed) {
  const AddrSet none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.count(0), 0u);
  EXPECT_EQ(none.count(0xFFFFFFFFu), 0u);

  AddrSet listed = {0x401000u, 0x401000u, 0xFFFFFFFFu};
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.count(0x401000u), 1u);
  EXPECT_EQ(listed.count(0xFFFFFFFFu), 1u);
  EXPECT_EQ(listed.count(0x401001u), 0u);
  listed.reserve(100000);  // growing keeps every element
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.count(0x401000u), 1u);
  EXPECT_EQ(listed.count(0xFFFFFFFFu), 1u);
}

// Bits inside the ranges, the hash set outside them: the same answers as an ordered set,
// at the range edges, in overlapping ranges, and for a range too large to get bits.
TEST(RangeAddrSet, AgreesWithAnOrderedSet) {
  RangeAddrSet set({
      {0x401000u, 0x401100u},
      {0x401080u, 0x402000u},          // overlaps the first
      {0xFFFFFF00u, 0x100000010ull},   // reaches past the last address
      {0x10000000u, 0x90000000ull},    // too large: left to the hash set
      {0x500000u, 0x500000u},          // empty
  });
  std::set<uint32_t> model;
  std::mt19937 rng(3);
  const uint32_t edges[] = {0x400FFFu, 0x401000u, 0x4010FFu, 0x401100u, 0x401FFFu, 0x402000u,
                            0xFFFFFEFFu, 0xFFFFFF00u, 0xFFFFFFFFu, 0u, 0x10000000u, 0x8FFFFFFFu};
  for (const uint32_t a : edges) {
    EXPECT_EQ(set.count(a), 0u);
    set.insert(a);
    model.insert(a);
  }
  for (int i = 0; i < 20000; ++i) {
    const uint32_t a = (i % 3 == 0) ? 0x401000u + rng() % 0x1100u : (i % 3 == 1) ? rng() : 0xFFFFFF00u + rng() % 256u;
    if (i % 2) {
      set.insert(a);
      model.insert(a);
    }
    EXPECT_EQ(set.count(a), model.count(a)) << std::hex << a;
  }
  for (uint32_t a = 0x400F00u; a < 0x402100u; ++a) EXPECT_EQ(set.count(a), model.count(a)) << std::hex << a;
  for (const uint32_t a : model) EXPECT_EQ(set.count(a), 1u) << std::hex << a;
}

}  // namespace
}  // namespace umbra
