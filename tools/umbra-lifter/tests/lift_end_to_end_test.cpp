// The lifter executable on a real MinGW-built PE32: the generated files compile
// against the project's runtime headers, two runs give identical bytes, and a rerun
// into the same folder rewrites nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decode/code_scan.h"
#include "image/pe_image.h"
#include "main/generated_files.h"
#include "support/files.h"
#include "support/hostile_images.h"
#include "support/process.h"

namespace {

using umbra::slurp;

namespace fs = std::filesystem;

using umbra::test::run_process;

// Keys are bare file names and the map is sorted, so two folders compare equal whatever their
// paths or the order in which they are listed.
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
    // A missing fixture is only recorded here; the tests assert on it, so each of them fails with
    // the path in its message.
    built_ = fs::is_regular_file(*exe_);
  }
  static void TearDownTestSuite() { delete exe_; }

  void SetUp() override {
    work_ = new fs::path(fs::path(UMBRA_TEST_BINARY_DIR) / "lift_e2e" /
                         testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run must go first, or old output could satisfy the checks.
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

  // Backdating by two days makes a rewrite visible even where file times are coarse, since a new
  // write would carry the current time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& e : fs::directory_iterator(a)) fs::last_write_time(e.path(), old_time);
  ASSERT_EQ(lift(a, log), 0) << log;
  for (const auto& e : fs::directory_iterator(a)) EXPECT_EQ(fs::last_write_time(e.path()), old_time) << e.path();
  EXPECT_EQ(folder_contents(a), files);
}

// Crafted images whose lift grew with the square of their size (switches taking one
// another in, switches all naming one function, sections mapping the same bytes): the
// output stays within the bound per byte of code, and the statistics say when the bound
// left functions out.
TEST_F(LiftEndToEnd, HostileImagesGiveOutputProportionalToTheirCode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"chain", umbra::test::switch_chain_image(2000)},
      {"shared", umbra::test::shared_case_image(2000)},
      {"sections", umbra::test::overlapping_sections_image(400, 16 * 1024)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path input = *work_ / (std::string(k.name) + ".exe");
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(k.bytes.data()),
                                                  static_cast<std::streamsize>(k.bytes.size()));
    auto parsed = umbra::parse_pe(k.bytes);
    ASSERT_TRUE(std::holds_alternative<umbra::PeImage>(parsed));
    const uint64_t code = umbra::code_size(std::get<umbra::PeImage>(parsed));
    const fs::path out = *work_ / k.name;
    const auto run = run_process({UMBRA_TEST_LIFTER_EXE, "--input", input.string(), "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    uint64_t written = 0;
    for (const auto& e : fs::directory_iterator(out)) written += fs::file_size(e.path());
    // The bound for the functions' texts, and the declarations and tables, which are
    // proportional to the functions (at most one per byte of code).
    EXPECT_LE(written, (umbra::kOutputPerCodeByte + 400) * code) << run.out;
    const bool cut = run.out.find("\nOutput bound: ") != std::string::npos;
    EXPECT_EQ(cut, std::string_view(k.name) == "chain") << run.out;
  }
}

// Only a regular file is read: a FIFO would hang the lifter, the zero device fill memory.
TEST_F(LiftEndToEnd, AnInputThatIsNoRegularFileIsRefused) {
  const fs::path fifo = *work_ / "fifo";
  ASSERT_EQ(run_process({"mkfifo", fifo.string()}).status, 0);
  for (const fs::path& input : {fifo, fs::path("/dev/zero")}) {
    const auto run = run_process({"timeout", "20", UMBRA_TEST_LIFTER_EXE, "--input", input.string(), "--out",
                                  (*work_ / "out").string()});
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_EQ(run.err, "Failed to read " + input.string() + ": not a regular file\n");
  }
  EXPECT_FALSE(fs::exists(*work_ / "out"));
}

// A run that runs out of memory says so and exits with 101, the status of the other
// fatal errors, instead of aborting.
TEST_F(LiftEndToEnd, RunningOutOfMemoryIsFatalWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
  const fs::path input = *work_ / "large.exe";
  {
    std::ofstream f(input, std::ios::binary);
    f << "MZ";
  }
  fs::resize_file(input, 400u << 20);  // sparse: 400 MB to read under a 200 MB limit
  const auto run = run_process({"sh", "-c", "ulimit -v 200000 && exec \"$0\" --input \"$1\" --out \"$2\"",
                                UMBRA_TEST_LIFTER_EXE, input.string(), (*work_ / "out").string()});
  EXPECT_EQ(run.status, 101) << run.err;
  EXPECT_EQ(run.err, "fatal: out of memory\n");
}

// A write that fails part way (here the file-size limit, as a full disk would) is fatal
// and leaves the file it was to replace whole; nothing is left beside it.
TEST_F(LiftEndToEnd, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(built_) << *exe_ << " was not built";
  const fs::path out = *work_ / "generated";
  std::string log;
  ASSERT_EQ(lift(out, log, {"--chunk-size", "1"}), 0) << log;
  const auto before = folder_contents(out);
  // At the default chunk size the first chunk changes and is far larger than 64 KiB.
  const auto run = run_process({"sh", "-c", "trap '' XFSZ && ulimit -f 128 && exec \"$0\" --input \"$1\" --out \"$2\"",
                                UMBRA_TEST_LIFTER_EXE, exe_->string(), out.string()});
  EXPECT_EQ(run.status, 101) << run.out << run.err;
  EXPECT_NE(run.err.find("fatal: write generated file"), std::string::npos) << run.err;
  EXPECT_EQ(folder_contents(out), before);
}

TEST_F(LiftEndToEnd, UnwritableOutputIsFatal) {
  ASSERT_TRUE(built_) << *exe_ << " was not built";
  const fs::path blocker = *work_ / "blocker";
  // The temporary stream closes at the end of this statement. A regular file as parent makes
  // creating the folder fail whatever the user's permissions.
  std::ofstream(blocker) << "not a folder";
  std::string log;
  EXPECT_EQ(lift(blocker / "generated", log), 101);
  EXPECT_NE(log.find("create out_dir"), std::string::npos) << log;
  EXPECT_EQ(log.find("Lifted "), std::string::npos) << log;
}

}  // namespace
