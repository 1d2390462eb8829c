// The first step of start-up: the MSYS2 tool folders go in front of the launcher's own PATH,
// which every child process inherits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {

// The MSYS2 tool folders put in front of PATH when they exist.
std::vector<std::string> msys2_tool_dirs();

// PATH with those of `candidates` that are folders and not yet entries put in front; none
// when nothing is to be added or the entries cannot be joined.
std::optional<std::string> augmented_path(std::string_view path,
                                          const std::vector<std::string>& candidates);

// Applies augmented_path with msys2_tool_dirs() to the launcher's own PATH.
void augment_path();

}  // namespace umbra
