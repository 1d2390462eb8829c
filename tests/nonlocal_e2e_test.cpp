// Guest code that leaves frames other than by returning: a program with its own
// setjmp and longjmp in assembly (built by MinGW GCC at -O2 and -Os and by clang),
// lifted by the real lifter and built by the root CMake project, prints what Wine
// prints for the same .exe, and a million longjmps, each out of several frames, run
// in constant host stack in release builds with either compiler and in a clang build
// under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::GameBuild;
using umbra_test::run_process;

namespace {

const fs::path kRoot = UMBRA_ROOT;
const fs::path kLifter = UMBRA_LIFTER;

struct GuestBuild {
  const char* name;
  const char* exe;
};
const GuestBuild kGuests[] = {
    {"gcc_O2", UMBRA_NONLOCAL_GCC_O2},
    {"gcc_Os", UMBRA_NONLOCAL_GCC_OS},
    {"clang_O2", UMBRA_NONLOCAL_CLANG_O2},
};

// What Wine prints for each mode after a million rounds (the same for every build of
// the guest).
struct Mode {
  const char* name;
  const char* out;
};
const Mode kModes[] = {
    {"jmp", "1000000 4042637248\n"},
    {"ret", "1000000 4042637248\n"},
    {"nest", "1000000 2228663808\n"},
};

class NonLocal : public ::testing::TestWithParam<GameBuild> {};

TEST_P(NonLocal, LongjmpsOutOfManyFramesResumeTheSavedFrameInConstantHostStack) {
  const fs::path dir = umbra_test::temp_dir(std::string("nonlocal-") + GetParam().name);
  for (const GuestBuild& g : kGuests) {
    const fs::path game_dir = dir / g.name / "game";
    fs::create_directories(game_dir);
    fs::copy_file(g.exe, game_dir / "VAULTEX.EXE");
    const auto lift = run_process({kLifter.string(), "--input", (game_dir / "VAULTEX.EXE").string(), "--out",
                                   (dir / g.name / "generated").string()});
    ASSERT_EQ(lift.exit_code, 0) << lift.out << lift.err;
    std::string log;
    const fs::path game =
        umbra_test::build_game(UMBRA_CMAKE, kRoot, dir / g.name / "generated", dir / g.name / "build", GetParam(), log);
    ASSERT_FALSE(game.empty()) << log;
    for (const Mode& m : kModes) {
      const auto r = run_process({game.string(), "--game-dir", game_dir.string(), m.name, "1000000"},
                                 {{"ASAN_OPTIONS", "detect_leaks=0"}}, kRoot);
      EXPECT_EQ(r.exit_code, 0) << g.name << " " << m.name << ": " << r.err;
      EXPECT_EQ(r.out, m.out) << g.name << " " << m.name << ": " << r.err;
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
