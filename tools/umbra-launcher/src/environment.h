// The launcher's own process: environment variables, its arguments, its executable's path and
// the processors it may run on. The platform halves are environment_posix.cpp and
// environment_win32.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {

// The value of an environment variable as UTF-8, when it is set and valid Unicode.
// An empty value is a value.
std::optional<std::string> env_text(const char* name);

// True when the variable is set, whether or not its value is valid Unicode.
bool env_is_set(const char* name);

// Sets a variable of the launcher's own environment (every child inherits it).
void set_env_text(const char* name, std::string_view value);

// The user's home folder: HOME, or else USERPROFILE (an empty value counts).
std::optional<std::string> home_text();

// The path of the running executable, when the system tells it.
std::optional<std::filesystem::path> own_executable_path();

// The program's arguments after its name, as main received them; on Windows as UTF-8 from the
// UTF-16 command line.
std::vector<std::string> program_args(int argc, char** argv);

// The number of logical processors this process may run on (its CPU affinity), or 0 when the
// system does not tell.
unsigned usable_processors();

}  // namespace umbra
