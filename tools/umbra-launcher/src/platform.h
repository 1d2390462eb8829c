// Small platform layer of the launcher core: environment variables, the launcher's own path,
// path <-> text conversion, ASCII case folding and non-throwing file-system tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {

namespace fs = std::filesystem;

// Suffix of executables on this platform ("" on Linux and macOS).
#ifdef _WIN32
inline constexpr const char* exe_suffix = ".exe";
#else
inline constexpr const char* exe_suffix = "";
#endif

// The value of an environment variable as UTF-8, when it is set and valid Unicode.
// An empty value is a value.
std::optional<std::string> env_text(const char* name);

// True when the variable is set, whether or not its value is valid Unicode.
bool env_is_set(const char* name);

// The user's home folder: HOME, or else USERPROFILE (an empty value counts).
std::optional<std::string> home_text();

// The path of the running executable, when the system tells it.
std::optional<fs::path> own_executable_path();

// The program's arguments after its name, as main received them; on Windows as UTF-8 from the
// UTF-16 command line.
std::vector<std::string> program_args(int argc, char** argv);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string path_text(const fs::path& p);

// A path from UTF-8 text (the inverse of path_text for valid paths).
fs::path text_path(std::string_view utf8);

#ifdef _WIN32
// UTF-8 to the system's UTF-16, and back (a lone surrogate becomes U+FFFD).
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
#endif

// The text without its leading and trailing ASCII whitespace.
std::string trim_space(std::string_view text);

// ASCII-only case folding.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The path exists and, after following links, is a regular file / a folder. A path that cannot
// be examined is neither.
bool is_file(const fs::path& p);
bool is_folder(const fs::path& p);

// The path made absolute against the working folder (unchanged when it already is, or when
// the working folder cannot be known); an empty path stays empty.
fs::path absolute_path(const fs::path& p);

// The number of logical processors this process may run on (its CPU affinity), or 0 when the
// system does not tell.
unsigned usable_processors();

// The whole content of a file, or none when it cannot be read.
std::optional<std::string> read_file(const fs::path& p);

// Replaces the file's content (not atomically); false when that failed.
bool write_file(const fs::path& p, std::string_view content);

}  // namespace umbra
