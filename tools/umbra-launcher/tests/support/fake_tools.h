// Test support shared by the launcher's suites: fake command-line tools, each a copy of the
// fake-tool program (fake_tool.c, its path in UMBRA_TEST_FAKE_TOOL) under a tool's name with
// its script beside it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "paths.h"

namespace umbra::test {

// `dir`/`name` (with the platform's executable suffix) running the script lines `script`.
inline std::filesystem::path add_fake(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& script) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const fs::path exe = dir / (name + exe_suffix);
  fs::copy_file(UMBRA_TEST_FAKE_TOOL, exe, fs::copy_options::overwrite_existing);
  std::ofstream(dir / (name + ".fake"), std::ios::binary | std::ios::trunc) << script;
  return exe;
}

}  // namespace umbra::test
