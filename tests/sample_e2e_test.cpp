// The whole chain on the sample game: the real lifter, the root CMake build
// as the launcher drives it, and the lifted game's output against the same
// source compiled natively.
#include <gtest/gtest.h>

#include <filesystem>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::run_process;

namespace {

// These paths come from compile definitions, so the tests run against the tree they were built
// from and need no arguments.
const fs::path kRoot = UMBRA_ROOT;
const fs::path kLifter = UMBRA_LIFTER;
const fs::path kSample = UMBRA_SAMPLE_DIR;  // VAULTEX.EXE, sample_native, Data/

// SetUpTestSuite lifts, configures and builds once, and both tests then work on that one result
// through the shared dir_.
class SampleEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::is_regular_file(kLifter)) << "the lifter is not built: " << kLifter;
    dir_ = umbra_test::temp_dir("e2e");
    auto r = lift();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Lifted "), std::string::npos) << r.out;
    // The compiler macros are joined to their -D prefixes as adjacent literals, so each must
    // expand to a string literal.
    r = run_process({UMBRA_CMAKE, "-S", kRoot.string(), "-B", (dir_ / "build").string(), "-G",
                     "Ninja", "-DCMAKE_C_COMPILER=" UMBRA_C_COMPILER,
                     "-DCMAKE_CXX_COMPILER=" UMBRA_CXX_COMPILER,
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DUMBRA_GENERATED_DIR=" + (dir_ / "generated").string()},
                    {}, kRoot);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = build();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  static umbra_test::ProcessResult lift() {
    // Every lift writes to the same generated folder, which lets the second test compare file
    // times.
    return run_process(umbra_test::with_lifter_form({kLifter.string(), "--input", (kSample / "VAULTEX.EXE").string(), "--out",
                        (dir_ / "generated").string()}));
  }
  static umbra_test::ProcessResult build() {
    return run_process({UMBRA_CMAKE, "--build", (dir_ / "build").string(), "-j", "4"}, {}, kRoot);
  }
  static umbra_test::ProcessResult play(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(dir_ / "build" / "umbra_recomp").string(), "--vulkan",
                                     "--game-dir", kSample.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {}, kRoot);  // the launcher's working folder: the project
  }
  static umbra_test::ProcessResult native(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(kSample / "sample_native").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {}, kSample);
  }

  // Static because SetUpTestSuite runs before a fixture object exists.
  static fs::path dir_;
};

fs::path SampleEndToEnd::dir_;

TEST_F(SampleEndToEnd, LiftedGamePrintsExactlyWhatTheNativeBuildPrints) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-nomovies"}, {"bench", "3"}}) {
    // The native run is checked first, so two runs that fail alike, or print nothing, cannot count
    // as a match.
    const auto want = native(args);
    ASSERT_EQ(want.exit_code, 0);
    ASSERT_NE(want.out.find(args[0] == "bench" ? "workload 3 rounds" : "done\n"), std::string::npos);
    const auto got = play(args);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    // Only standard output is compared; standard error is shown to explain a mismatch.
    EXPECT_EQ(got.out, want.out) << got.err;
  }
}

TEST_F(SampleEndToEnd, ASecondLiftWithNothingChangedRecompilesNothing) {
  // Taken before the second lift: a file rewritten with equal content would still get a new time,
  // and Ninja would compile it again.
  const auto before = fs::last_write_time(dir_ / "generated" / "recomp_tables.c");
  auto r = lift();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::last_write_time(dir_ / "generated" / "recomp_tables.c"), before);
  r = build();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // This is Ninja's own message, so the check depends on the generator chosen in SetUpTestSuite.
  EXPECT_NE(r.out.find("no work to do"), std::string::npos) << r.out;
}

}  // namespace
