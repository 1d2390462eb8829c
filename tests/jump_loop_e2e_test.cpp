// A loop whose back edge crosses from one lifted C function to another, lifted by
// the real lifter and built by the root CMake project: it runs in constant host
// stack in the launcher's release build and in debug builds that make no sibling
// calls (GCC without optimisation, and clang under AddressSanitizer and
// UndefinedBehaviorSanitizer), and a call of a data word still stops with the
// message that names the address.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::run_process;

namespace {

const fs::path kRoot = UMBRA_ROOT;
const fs::path kLifter = UMBRA_LIFTER;
const fs::path kGuest = UMBRA_JUMP_LOOP_EXE;

// Far more iterations than any host stack holds nested calls for: two C calls per
// iteration would need gigabytes.
constexpr const char* kIterations = "10000000";
constexpr const char* kValue = "value 2735617216\n";  // h(10000000) of the guest

using umbra_test::GameBuild;

class JumpLoop : public ::testing::TestWithParam<GameBuild> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::is_regular_file(kLifter)) << "the lifter is not built: " << kLifter;
    dir_ = umbra_test::temp_dir("jump-loop");
    fs::create_directories(dir_ / "game");
    fs::copy_file(kGuest, dir_ / "game" / "VAULTEX.EXE", fs::copy_options::overwrite_existing);
    const auto r = run_process({kLifter.string(), "--input", (dir_ / "game" / "VAULTEX.EXE").string(),
                                "--out", (dir_ / "generated").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    lift_out_ = r.out;
  }

  fs::path build_game() const {
    std::string log;
    const fs::path game = umbra_test::build_game(UMBRA_CMAKE, kRoot, dir_ / "generated", dir_ / GetParam().name,
                                                 GetParam(), log);
    EXPECT_FALSE(game.empty()) << log;
    return game;
  }

  static umbra_test::ProcessResult play(const fs::path& game, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {game.string(), "--game-dir", (dir_ / "game").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {{"ASAN_OPTIONS", "detect_leaks=0"}}, kRoot);
  }

  static fs::path dir_;
  static std::string lift_out_;
};

fs::path JumpLoop::dir_;
std::string JumpLoop::lift_out_;

TEST_P(JumpLoop, ALoopThroughTwoFunctionsRunsInConstantStackAndNoCodeStillStops) {
  // The back edge lands in the middle of a function: one added entry.
  EXPECT_NE(lift_out_.find("Added 1 entry points that lifted code transfers to\n"), std::string::npos)
      << lift_out_;
  const std::string chunk = umbra_test::read_file(dir_ / "generated" / "recomp_chunk_000.c");
  EXPECT_NE(chunk.find("recomp_run_jumps(c, "), std::string::npos);

  const fs::path game = build_game();
  for (const char* mode : {"cross", "local"}) {
    const auto r = play(game, {mode, kIterations});
    EXPECT_EQ(r.exit_code, 0) << mode << ": " << r.err;
    EXPECT_EQ(r.out, kValue) << mode << ": " << r.err;
  }

  const auto r = play(game, {"nowhere"});
  EXPECT_NE(r.exit_code, 0);
  const std::string prefix = "calling 0x";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  const std::string address = r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
  char expected[128];
  std::snprintf(expected, sizeof expected, "control transfer to 0x%08lx, which is not the entry of a lifted function",
                std::stoul(address, nullptr, 16));
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

constexpr const char* kSanitizers = "-fsanitize=address,undefined -fno-sanitize-recover=undefined";

INSTANTIATE_TEST_SUITE_P(
    Builds, JumpLoop,
    ::testing::Values(GameBuild{"release", UMBRA_C_COMPILER, "RelWithDebInfo", ""},
                      GameBuild{"gcc_debug", "gcc", "Debug", "-O0"},
                      GameBuild{"clang_sanitizers", "clang", "Debug", kSanitizers}),
    [](const ::testing::TestParamInfo<GameBuild>& info) { return std::string(info.param.name); });

}  // namespace
