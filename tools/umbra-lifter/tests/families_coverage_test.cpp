// MinGW programs built for i686 with x87 floating point and no SSE lift almost
// entirely: at least 99% of the instructions met are translated, as the lifter's
// statistics line reports. What stays a stub there lies mostly in the C library's
// floating-point formatting (FXAM, 80-bit loads and stores, FCOMI comparisons).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/families_support.h"

namespace umbra {
namespace {

// Records sorted with qsort, a switch over a jump table, 64-bit arithmetic, x87
// arithmetic and conversions, string functions.
constexpr const char* kRecordsProgram = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
struct item { int key; unsigned flags; char name[16]; double weight; };
static int by_key(const void *a, const void *b) {
  const struct item *p = a, *q = b;
  return (p->key > q->key) - (p->key < q->key);
}
static unsigned hash(const char *s) { unsigned h = 2166136261u; while (*s) h = (h ^ (unsigned char)*s++) * 16777619u; return h; }
static int classify(int v) {
  switch (v & 15) {
    case 0: return v * 3; case 1: return v - 7; case 2: return v ^ 0x55; case 3: return v << 2;
    case 4: return v >> 1; case 5: return ~v; case 6: return v / 5; case 7: return v % 9;
    case 8: return -v; case 9: return v | 0x100; case 10: return v & 0xff; default: return v + 11;
  }
}
static long long mix(long long a, unsigned b) { return (a * 31 + b) ^ (a >> 7) ^ ((long long)b << 13); }
int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 64;
  struct item *items = calloc((size_t)n, sizeof *items);
  long long acc = 0;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    items[i].key = classify(i * 37 + 11);
    items[i].flags = hash(argv[0]) >> (i & 31);
    snprintf(items[i].name, sizeof items[i].name, "item%03d", i);
    items[i].weight = (double)items[i].key * 0.25 + (double)i / 3.0;
    total += items[i].weight * 2.0 - (double)(i & 7);
  }
  qsort(items, (size_t)n, sizeof *items, by_key);
  for (int i = 0; i < n; ++i) {
    acc = mix(acc, items[i].flags);
    if (strstr(items[i].name, "7")) acc += (long long)strlen(items[i].name);
    memmove(items[i].name + 1, items[i].name, 8);
  }
  int whole = (int)total;
  printf("%lld %d %s\n", acc, whole, items[n / 2].name);
  free(items);
  return (int)(acc & 1);
}
)";

// A small game loop: function-pointer rules, fixed-point multiplies, rotations,
// a tile map, recursion, float interpolation, string building and struct copies.
constexpr const char* kGameLoopProgram = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
typedef struct { int x, y, vx, vy; unsigned char kind, hp; short frame; } Unit;
typedef int (*Rule)(Unit *, int);
static int rule_move(Unit *u, int t) { u->x += u->vx; u->y += u->vy; return (u->x ^ t) & 3; }
static int rule_bounce(Unit *u, int t) { if (u->x < 0 || u->x > 640) u->vx = -u->vx; if (u->y < 0 || u->y > 480) u->vy = -u->vy; return t & 1; }
static int rule_hurt(Unit *u, int t) { if (u->hp > (unsigned)(t & 7)) u->hp -= (unsigned char)(t & 7); else u->hp = 0; return u->hp; }
static const Rule rules[] = {rule_move, rule_bounce, rule_hurt};
static int fixmul(int a, int b) { return (int)(((long long)a * b) >> 16); }
static unsigned rotl(unsigned v, int s) { return (v << (s & 31)) | (v >> ((32 - s) & 31)); }
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
static float lerp(float a, float b, float t) { return a + (b - a) * t; }
static int tile_of(int x, int y) {
  static const unsigned char map[8][8] = {{1,1,1,1,1,1,1,1},{1,0,0,0,0,0,0,1},{1,0,2,0,0,3,0,1},{1,0,0,0,0,0,0,1},{1,0,4,0,0,5,0,1},{1,0,0,0,0,0,0,1},{1,0,0,6,7,0,0,1},{1,1,1,1,1,1,1,1}};
  return map[(y >> 6) & 7][(x >> 6) & 7];
}
static const char *tile_name(int t) {
  switch (t) { case 0: return "floor"; case 1: return "wall"; case 2: return "door"; case 3: return "chest";
    case 4: return "altar"; case 5: return "trap"; case 6: return "stairs"; default: return "void"; }
}
int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 32;
  Unit *units = malloc(sizeof(Unit) * (size_t)n);
  char log[256] = "";
  unsigned seed = 12345u;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    units[i].x = (int)(seed >> 16) % 640; units[i].y = (int)(seed >> 8) % 480;
    units[i].vx = (int)(seed & 7) - 3; units[i].vy = (int)((seed >> 3) & 7) - 3;
    units[i].kind = (unsigned char)(seed >> 24); units[i].hp = 100; units[i].frame = (short)i;
  }
  int score = 0; unsigned h = 0;
  for (int t = 0; t < 200; ++t) {
    for (int i = 0; i < n; ++i) {
      Unit *u = &units[i];
      score += rules[(t + i) % 3](u, t);
      score += fixmul(u->x << 16, 0x8000) >> 16;
      h = rotl(h ^ (unsigned)u->x, u->kind & 31) + (unsigned)u->frame;
      u->frame = (short)(u->frame + 1);
      if (tile_of(u->x, u->y) > 1 && strlen(log) < 200) { strcat(log, tile_name(tile_of(u->x, u->y))); strcat(log, ","); }
    }
  }
  float f = 0.0f; for (int i = 0; i < 16; ++i) f = lerp(f, (float)i, 0.5f);
  Unit copy[4]; memcpy(copy, units, sizeof copy);
  printf("%d %u %d %d %s %d\n", score, h, fib(15), (int)(f * 100.0f), log, copy[1].x);
  free(units);
  return 0;
}
)";

// The two numbers inside the parentheses of the statistics line, in the order they are printed
// there: translated first, then all instructions met.
struct Coverage {
  unsigned lifted = 0;
  unsigned instructions = 0;
};

// Builds the program with MinGW, lifts it with the real lifter and reads the
// counts from its statistics line.
std::optional<Coverage> lift_coverage(const std::string& name, const char* source) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(UMBRA_TEST_BINARY_DIR) / "families" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream c(dir / "prog.c", std::ios::binary);
    c << source;
  }
  const auto build = test::run_process({"i686-w64-mingw32-gcc", "-O2", "-march=i686", "-mfpmath=387",
                                             "-mno-sse", "-o", (dir / "prog.exe").string(),
                                             (dir / "prog.c").string()});
  EXPECT_EQ(build.status, 0) << build.err;
  if (build.status != 0) return std::nullopt;
  const auto lift = test::run_process({UMBRA_TEST_LIFTER_EXE, "--input", (dir / "prog.exe").string(), "--out",
                                            (dir / "generated").string()});
  EXPECT_EQ(lift.status, 0) << lift.err;
  const size_t last = lift.out.rfind("Lifted ");
  if (lift.status != 0 || last == std::string::npos) return std::nullopt;
  Coverage c;
  unsigned functions = 0, chunks = 0;
  if (std::sscanf(lift.out.c_str() + last, "Lifted %u functions into %u chunks (%u / %u", &functions,
                  &chunks, &c.lifted, &c.instructions) != 4) {
    ADD_FAILURE() << lift.out;
    return std::nullopt;
  }
  return c;
}

// Measures the programs separately, so a good figure for one cannot hide a poor one for the other.
TEST(FamiliesCoverage, MinGwProgramsLiftAtLeast99Percent) {
  const struct {
    const char* name;
    const char* source;
  } programs[] = {{"coverage_records", kRecordsProgram}, {"coverage_game_loop", kGameLoopProgram}};
  for (const auto& p : programs) {
    const auto c = lift_coverage(p.name, p.source);
    // An empty result ends the whole test, because the next lines read through c. The reason was
    // already recorded inside lift_coverage.
    ASSERT_TRUE(c.has_value()) << p.name;
    // A lower bound on the size of the sample. Without it a lifter that found no code at all would
    // pass, since 0 lifted out of 0 satisfies the next check.
    EXPECT_GT(c->instructions, 5000u) << p.name;
    // Multiplying avoids a division by the count. With 10000 instructions at least 9900 must be
    // lifted. At the smallest accepted size, 5001, the limit is 4950.99, so 4951 are needed and at
    // most 50 may remain stubs.
    EXPECT_GE(static_cast<double>(c->lifted), 0.99 * c->instructions)
        << p.name << ": " << c->lifted << " / " << c->instructions;
  }
}

}  // namespace
}  // namespace umbra
