// Guest code that leaves frames other than by returning, lifted by the real lifter and
// built by the root CMake project, prints what Wine prints for the same .exe: a program
// with its own setjmp and longjmp in assembly, and one that registers its own handler
// on the fs:[0] chain and survives RaiseException and null-pointer writes (each built
// by MinGW GCC at -O2 and -Os and by clang). A million longjmps out of several frames,
// and a million handled faults, run in constant host stack in release builds with
// either compiler and in a clang build under AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::GameBuild;
using umbra_test::run_process;

namespace {

const fs::path kRoot = UMBRA_ROOT;
const fs::path kLifter = UMBRA_LIFTER;

// What Wine prints and returns for each mode and count (the same for every build of a
// guest). Each guest runs a million rounds in one build of it, a thousand in the others.
struct Mode {
  const char* name;
  const char* count;
  const char* out;
  int status;           // Wine's, except where the runtime's fault status stands
  const char* err = "";  // a part of what the runtime prints on standard error
};
const Mode kLongjmpMillion[] = {
    {"jmp", "1000000", "1000000 4042637248\n", 0},
    {"ret", "1000000", "1000000 4042637248\n", 0},
    {"nest", "1000000", "1000000 2228663808\n", 0},
};
const Mode kLongjmpThousand[] = {
    {"jmp", "1000", "1000 4117637080\n", 0},
    {"ret", "1000", "1000 4117637080\n", 0},
    {"nest", "1000", "1000 3120429632\n", 0},
};
// Under Wine an unhandled fault ends the process with the exception's code (5 of
// 0xc0000005 as a status); the runtime stops as it does for any fault no handler takes.
#define UNHANDLED                                                                      \
  {"unhandled", "", "writing through a null pointer\nfilter: exception c0000005\n", 70, \
   "guest access to unmapped memory at 0x00000000 (null page)"}
// The same for the exceptions lifted code raises itself: the filter sees their codes.
#define UNHANDLED_TRAPS                                                                         \
  {"unhandled-divide", "", "dividing by zero\nfilter: exception c0000094\n", 70,              \
   "guest integer division by zero at 0x"},                                                    \
  {"unhandled-int3", "", "reaching int3\nfilter: exception 80000003\n", 70,                   \
   "guest breakpoint (int3) reached at 0x"}
const Mode kSehMillion[] = {
    {"raise", "1000000", "code e0000001 info 000f423f 1000000 1783293664 0 0 00000001\n", 0},
    {"fault-context", "1000000", "code c0000005 info 00000001 857143 857143 0 1 00000001\n", 0},
    {"fault-unwind", "1000000", "code c0000005 info 00000001 857143 857143 0 1 00000001\n", 0},
    UNHANDLED,
    UNHANDLED_TRAPS,
};
const Mode kSehThousand[] = {
    {"raise", "1000", "code e0000001 info 000003e7 1000 499500 0 0 00000001\n", 0},
    {"fault-context", "1000", "code c0000005 info 00000001 858 858 0 1 00000001\n", 0},
    {"fault-unwind", "1000", "code c0000005 info 00000001 858 858 0 1 00000001\n", 0},
    UNHANDLED,
    UNHANDLED_TRAPS,
};

struct GuestBuild {
  const char* name;
  const char* exe;
  std::span<const Mode> modes;
};
const GuestBuild kGuests[] = {
    {"longjmp_gcc_O2", UMBRA_NONLOCAL_GCC_O2, kLongjmpMillion},
    {"longjmp_gcc_Os", UMBRA_NONLOCAL_GCC_OS, kLongjmpThousand},
    {"longjmp_clang_O2", UMBRA_NONLOCAL_CLANG_O2, kLongjmpThousand},
    {"seh_gcc_O2", UMBRA_SEH_GCC_O2, kSehThousand},
    {"seh_gcc_Os", UMBRA_SEH_GCC_OS, kSehThousand},
    {"seh_clang_O2", UMBRA_SEH_CLANG_O2, kSehMillion},
};

class NonLocal : public ::testing::TestWithParam<GameBuild> {};

TEST_P(NonLocal, LongjmpsAndHandledExceptionsResumeTheirFrameInConstantHostStack) {
  const fs::path dir = umbra_test::temp_dir(std::string("nonlocal-") + GetParam().name);
  for (const GuestBuild& g : kGuests) {
    const fs::path game_dir = dir / g.name / "game";
    fs::create_directories(game_dir);
    fs::copy_file(g.exe, game_dir / "VAULTEX.EXE");
    const auto lift = run_process(umbra_test::with_lifter_form({kLifter.string(), "--input", (game_dir / "VAULTEX.EXE").string(), "--out",
                                   (dir / g.name / "generated").string()}));
    ASSERT_EQ(lift.exit_code, 0) << lift.out << lift.err;
    std::string log;
    const fs::path game =
        umbra_test::build_game(UMBRA_CMAKE, kRoot, dir / g.name / "generated", dir / g.name / "build", GetParam(), log);
    ASSERT_FALSE(game.empty()) << log;
    for (const Mode& m : g.modes) {
      const auto r = run_process({game.string(), "--game-dir", game_dir.string(), m.name, m.count},
                                 {{"ASAN_OPTIONS", "detect_leaks=0"}}, kRoot);
      EXPECT_EQ(r.exit_code, m.status) << g.name << " " << m.name << ": " << r.err;
      EXPECT_EQ(r.out, m.out) << g.name << " " << m.name << ": " << r.err;
      EXPECT_NE(r.err.find(m.err), std::string::npos) << g.name << " " << m.name << ": " << r.err;
    }
  }
}

constexpr const char* kSanitizers = "-fsanitize=address,undefined -fno-sanitize-recover=undefined";

INSTANTIATE_TEST_SUITE_P(
    Builds, NonLocal,
    ::testing::Values(GameBuild{"clang_release", "clang", "RelWithDebInfo", ""},
                      GameBuild{"gcc_release", "gcc", "RelWithDebInfo", ""},
                      GameBuild{"clang_sanitizers", "clang", "Debug", kSanitizers}),
    [](const ::testing::TestParamInfo<GameBuild>& info) { return std::string(info.param.name); });

}  // namespace
