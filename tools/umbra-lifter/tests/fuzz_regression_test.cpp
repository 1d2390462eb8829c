// Replays the fuzz seeds, the real programs of the tests and every input the fuzzer ever
// flagged through the fuzz entry point itself: image, discovery and the whole lift into a
// scratch folder must come through them cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../fuzz/fuzz_lifter.cpp"
#include "support/files.h"
#include "support/pe_builder.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegression, SeedsAndRegressionsRunClean) {
  size_t inputs = 0;
  for (const char* sub : {"seeds", "regressions"}) {
    const fs::path dir = fs::path(UMBRA_TEST_SOURCE_DIR) / ".." / "fuzz" / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
      const std::vector<uint8_t> bytes = umbra::slurp_bytes(entry.path());
      EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
      ++inputs;
    }
  }
  EXPECT_GE(inputs, 3u);
  // The real programs of the tests, as the fuzzer's own seeds hold them.
  size_t programs = 0;
  for (const auto& entry : fs::directory_iterator(UMBRA_TEST_FIXTURE_DIR)) {
    if (entry.path().extension() != ".exe") continue;
    const std::vector<uint8_t> bytes = umbra::slurp_bytes(entry.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    ++programs;
  }
  EXPECT_GE(programs, 2u);
  // Degenerate inputs the synthetic image must also take.
  const uint8_t one = 0xe8;
  EXPECT_EQ(LLVMFuzzerTestOneInput(&one, 1), 0);
  EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

// Import names that need every escape of a C literal go through generation and are read
// back from recomp_tables.c (the target aborts on any literal that means something else).
TEST(FuzzRegression, HostileImportNamesAreReadBackFromTheTables) {
  umbra::test::PeBuilder pe;
  pe.add_section(".text", 0x1000, {0x55, 0x89, 0xE5, 0x5D, 0xC3}, umbra::test::kCodeSection);
  pe.add_imports(0x2000, {{"quote\"back\\slash.dll", {"tri??=graph", "???/", "tab\tline\nend", "del\x7f" "1", "#7"}},
                          {"\x01\x1f\xc3\xa9utf8", {"?", "a?b?", "\\\"", "??"}}});
  const std::vector<uint8_t> bytes = pe.build();
  EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

}  // namespace
