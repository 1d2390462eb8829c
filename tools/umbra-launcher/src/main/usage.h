// What the launcher says about itself: "-h"/"--help" prints the usage, "--version" the name
// and version, each on standard output with exit code 0, before anything else happens.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace umbra {

enum class InfoWord { Help, Version };

// The first "-h", "--help" or "--version" among the arguments after the program name. An
// argument right after a bare "--prepare" or "--play" is that option's folder, not a word.
std::optional<InfoWord> find_info_word(const std::vector<std::string>& args);

// The usage text (the window, the headless options, the line protocol and exit codes).
std::string usage_text();

// "umbra-launcher <version>\n".
std::string version_text();

// Prints the text of the first word and gives the exit code; none when there is no word.
std::optional<int> run_info_word(const std::vector<std::string>& args);

}  // namespace umbra
