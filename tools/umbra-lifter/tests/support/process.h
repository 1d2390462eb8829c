// Child processes for the tests: a program run with its arguments (never through a
// shell) and what it writes on its standard output and error.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace umbra::test {

struct ProcessResult {
  int status = -1;  // the exit status, 128 + the signal number, or -1 when it did not start
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (a path, or a name looked up on PATH) with the other arguments, in `cwd`
// when it is not empty, with the environment changes `env` (an empty value removes the
// variable).
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                          const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace umbra::test
