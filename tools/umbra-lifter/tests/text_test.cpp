#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace umbra {
namespace {

template <typename... Args>
std::string libc(const char* fmt, Args... args) {
  char buf[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // snprintf keeps at most 511 characters here, so a format compared through this helper has to
  // stay below that; the 1000-character cases build their expected text directly.
  std::snprintf(buf, sizeof buf, fmt, args...);
#pragma GCC diagnostic pop
  return buf;
}

// Every template form the lifter uses, formatted as the C library formats it.
TEST(Text, FormatsLikeTheCLibrary) {
  const uint32_t values[] = {0u, 1u, 9u, 0x7fu, 0xffu, 0x1234u, 0xfffeu, 0x80000000u, 0xffffffffu};
  for (uint32_t v : values) {
    EXPECT_EQ(formatf("0x%08xu", v), libc("0x%08xu", v));
    EXPECT_EQ(formatf("0x%04xu 0x%02xu", v, v), libc("0x%04xu 0x%02xu", v, v));
    EXPECT_EQ(formatf("%u|%3u|%03u|%X|%08X", v, v, v, v, v), libc("%u|%3u|%03u|%X|%08X", v, v, v, v, v));
    // The cast turns 0xffffffff into -1, so "%05d" is checked with the sign counted in the width:
    // -0001.
    const int s = static_cast<int>(v);
    EXPECT_EQ(formatf("%d|%5d|%05d", s, s, s), libc("%d|%5d|%05d", s, s, s));
  }
  EXPECT_EQ(formatf("L_%08x:;\n", 0x401000u), "L_00401000:;\n");
  EXPECT_EQ(formatf("%zu %lu %llu %lld", size_t{18446744073709551615u}, 7ul, 1ull << 40, -5ll),
            "18446744073709551615 7 1099511627776 -5");
  // A width is a minimum: 1000 keeps its four digits under %03zu.
  EXPECT_EQ(formatf("recomp_chunk_%03zu.c", size_t{1000}), "recomp_chunk_1000.c");
  EXPECT_EQ(formatf("[%s] [%6s] [%c] 100%%", "abc", "ab", 'x'), "[abc] [    ab] [x] 100%");
  EXPECT_EQ(formatf("%.2f%% %5.1f", 99.4949, 2.25), libc("%.2f%% %5.1f", 99.4949, 2.25));
  EXPECT_EQ(formatf("%s", ""), "");
  std::string out = "keep:";
  appendf(out, "    { uint32_t __r = %s; %s; }\n", "a", "b");
  EXPECT_EQ(out, "keep:    { uint32_t __r = a; b; }\n");
  const std::string longer(1000, 'q');
  EXPECT_EQ(formatf("<%s>", longer.c_str()), "<" + longer + ">");
  EXPECT_EQ(formatf("<%s|%.3s>", longer.c_str(), "abcdef"), "<" + longer + "|abc>");
}

TEST(Text, HexConstantsAsAppendfWritesThem) {
  const uint32_t values[] = {0u, 1u, 0xfu, 0x10u, 0xffu, 0x100u, 0xfffeu, 0x10000u, 0x7fffffffu, 0xffffffffu};
  for (uint32_t v : values) {
    std::string out = "x";
    append_hex_constant(out, v, 2);
    append_hex_constant(out, v, 4);
    append_hex_constant(out, v, 8);
    EXPECT_EQ(out, "x" + formatf("0x%02xu", v) + formatf("0x%04xu", v) + formatf("0x%08xu", v));
  }
}

}  // namespace
}  // namespace umbra
