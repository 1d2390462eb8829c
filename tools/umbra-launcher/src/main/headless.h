// The headless mode: `--prepare <folder>` lifts, configures and compiles, `--play <folder>`
// runs the built game, each reporting in a fixed line protocol on the standard streams for a
// program that drives the launcher.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace umbra {

// A headless command's outcome: success, or the message to print.
struct CommandResult {
  bool ok = false;
  std::string message;
};

// Runs a program to its end (standard input closed, output captured, nothing shown).
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& cwd);

// The last `count` non-blank lines of a stream that is fed piece by piece, each line kept to
// its first `line_cap` bytes: what a failed command's message can show, in memory bounded
// however much the command prints.
class LineTail {
 public:
  explicit LineTail(std::size_t count = 8, std::size_t line_cap = 4096)
      : count_(count), line_cap_(line_cap) {}
  void feed(std::string_view piece);
  // The lines, the unfinished last one included, decoded lossily, in the order written.
  std::vector<std::string> lines() const;

 private:
  void end_line();

  std::size_t count_, line_cap_;
  std::deque<std::string> lines_;
  std::string current_;
  bool current_cut_ = false;
};

// What a failed command said: the last `count` non-blank lines of standard error when it has
// any, else of standard output; decoded lossily, in the order written, joined with "\n".
std::string output_tail(std::string_view err, std::string_view out, std::size_t count = 8);

// The value of an option given as "--opt=value" or as "--opt value"; the first match counts.
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view option);

// The headless mode for the arguments after the program name: none when they ask for no
// headless work (the window opens), otherwise the process's exit code.
std::optional<int> run_headless(const std::vector<std::string>& args);

}  // namespace umbra
