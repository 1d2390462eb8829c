// Runs a child process and captures what it writes, for tests that drive the
// real programs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace umbra_test {

struct ProcessResult {
  int exit_code = -1;   // the child's status, or 128 + signal
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs argv[0] (a path) with the arguments, the current environment plus
// `env` (an empty value removes the variable), in `cwd` when not empty.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::filesystem::path& cwd = {});

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A fresh empty folder under the test's temporary root, removed at exit.
std::filesystem::path temp_dir(const std::string& name);

// One way of building the game from a generated folder with the root CMake project.
struct GameBuild {
  const char* name;
  const char* c_compiler;
  const char* build_type;
  const char* c_flags;  // also the linker flags
};

// Configures and builds the game of `generated` into `build` with cmake; gives the
// path of the game program, or an empty path with the tools' output in `log`.
std::filesystem::path build_game(const std::filesystem::path& cmake, const std::filesystem::path& root,
                                 const std::filesystem::path& generated, const std::filesystem::path& build,
                                 const GameBuild& how, std::string& log);

}  // namespace umbra_test
