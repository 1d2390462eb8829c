// Replays the fuzz seeds and every input the fuzzer ever flagged through the fuzz
// entry point itself: image, discovery and emission must come through them cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../fuzz/fuzz_lifter.cpp"
#include "support/files.h"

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
  // Degenerate inputs the synthetic image must also take.
  const uint8_t one = 0xe8;
  EXPECT_EQ(LLVMFuzzerTestOneInput(&one, 1), 0);
  EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

}  // namespace
