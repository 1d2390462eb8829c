// The lifter executable on a real MinGW-built PE32: the generated files compile
// against the project's runtime headers, two runs give identical bytes, and a rerun
// into the same folder rewrites nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

using umbra::slurp;

namespace fs = std::filesystem;

using umbra::test::run_process;

std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path());
  return files;
}

class LiftEndToEnd : public testing::Test {
 protected:
  // ctest runs every test in its own process, possibly at the same time, so each
  // test works in a folder of its own.
  static void SetUpTestSuite() {
    exe_ = new fs::path(fs::path(UMBRA_TEST_FIXTURE_DIR) / "lift_program.exe");
    built_ = fs::is_regular_file(*exe_);
  }
  static void TearDownTestSuite() { delete exe_; }

  void SetUp() override {
    work_ = new fs::path(fs::path(UMBRA_TEST_BINARY_DIR) / "lift_e2e" /
                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(*work_);
    fs::create_directories(*work_);
  }
  void TearDown() override { delete work_; }

  // Runs the lifter; returns its exit status and leaves its output (standard output, then
  // standard error) in `log`.
  static int lift(const fs::path& out, std::string& log, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {UMBRA_TEST_LIFTER_EXE, "--input", exe_->string(), "--out", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto run = run_process(argv);
    log = run.out + run.err;
    return run.status;
  }

  static fs::path* work_;
  static fs::path* exe_;
  static bool built_;
};

fs::path* LiftEndToEnd::work_ = nullptr;
fs::path* LiftEndToEnd::exe_ = nullptr;
bool LiftEndToEnd::built_ = false;

TEST_F(LiftEndToEnd, GeneratedFilesCompileAgainstTheRuntime) {
  ASSERT_TRUE(built_) << *exe_ << " was not built";
  const fs::path out = *work_ / "generated";
  std::string log;
  ASSERT_EQ(lift(out, log, {"--chunk-size", "40"}), 0) << log;
  EXPECT_EQ(log.rfind("Parsed ", 0), 0u) << log;
  EXPECT_NE(log.find("\nDiscovered "), std::string::npos) << log;
  EXPECT_NE(log.find("\nLifted "), std::string::npos) << log;

  size_t compiled = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() != ".c") continue;
    const fs::path object = *work_ / (e.path().stem().string() + ".o");
    const auto cc = run_process({"cc", "-std=c11", "-c", std::string("-I") + UMBRA_TEST_RUNTIME_DIR,
                                 e.path().string(), "-o", object.string()});
    EXPECT_EQ(cc.status, 0) << e.path() << "\n" << cc.err.substr(0, 4000);
    ++compiled;
  }
  EXPECT_GE(compiled, 3u);  // tables and at least two chunks
}

// At the default chunk size the first chunk of this program is rendered in several
// pieces: the program links only when every piece of every chunk is in its file.
TEST_F(LiftEndToEnd, GeneratedFilesLinkWithTheRuntime) {
  ASSERT_TRUE(built_) << *exe_ << " was not built";
  const fs::path out = *work_ / "generated";
  std::string log;
  ASSERT_EQ(lift(out, log), 0) << log;
  std::vector<std::string> cc = {"cc", "-std=c11", "-fwrapv", "-w", std::string("-I") + UMBRA_TEST_RUNTIME_DIR,
                                 std::string("-I") + out.string()};
  for (const fs::path& dir : {out, fs::path(UMBRA_TEST_RUNTIME_DIR)}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".c") cc.push_back(e.path().string());
    }
  }
  cc.push_back((fs::path(UMBRA_TEST_RUNTIME_DIR) / "last" / "lifted_code_end.c").string());
  for (const char* arg : {"-o", "", "-lm", "-pthread"}) cc.push_back(arg);
  cc[cc.size() - 3] = (*work_ / "lifted_program").string();
  const auto link = run_process(cc);
  EXPECT_EQ(link.status, 0) << link.err.substr(0, 4000);
}

TEST_F(LiftEndToEnd, OutputIsDeterministicAndRerunsRewriteNothing) {
  ASSERT_TRUE(built_) << *exe_ << " was not built";
  const fs::path a = *work_ / "run_a", b = *work_ / "run_b";
  std::string log;
  ASSERT_EQ(lift(a, log), 0) << log;
  ASSERT_EQ(lift(b, log), 0) << log;
  const auto files = folder_contents(a);
  EXPECT_EQ(files, folder_contents(b));
  ASSERT_TRUE(files.count("recomp_tables.c") && files.count("recomp_decls.h") && files.count("recomp_chunk_000.c"));

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& e : fs::directory_iterator(a)) fs::last_write_time(e.path(), old_time);
  ASSERT_EQ(lift(a, log), 0) << log;
  for (const auto& e : fs::directory_iterator(a)) EXPECT_EQ(fs::last_write_time(e.path()), old_time) << e.path();
  EXPECT_EQ(folder_contents(a), files);
}

TEST_F(LiftEndToEnd, UnwritableOutputIsFatal) {
  ASSERT_TRUE(built_) << *exe_ << " was not built";
  const fs::path blocker = *work_ / "blocker";
  std::ofstream(blocker) << "not a folder";
  std::string log;
  EXPECT_EQ(lift(blocker / "generated", log), 101);
  EXPECT_NE(log.find("create out_dir"), std::string::npos) << log;
  EXPECT_EQ(log.find("Lifted "), std::string::npos) << log;
}

}  // namespace
