// How far a compile is, read from the console: Ninja starts each line of its status with
// "[done/total] ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {

struct BuildProgress {
  unsigned done = 0;
  unsigned total = 0;

  bool operator==(const BuildProgress&) const = default;
};

// The count at the start of one of Ninja's status lines ("[3/40] Building C object ..."), or
// none for any other line.
std::optional<BuildProgress> ninja_progress(std::string_view line);

// The latest count of the running step: the last status line after the last step header of
// the log (none when the step has printed none yet).
std::optional<BuildProgress> step_progress(const std::vector<std::string>& log);

// "done/total", as shown beside the step's title.
std::string progress_text(const BuildProgress& progress);

}  // namespace umbra
