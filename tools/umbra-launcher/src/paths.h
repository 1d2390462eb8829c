// Paths and files of the launcher core: path <-> text conversion, non-throwing file-system
// tests, whole-file reads. The platform halves are paths_posix.cpp and paths_win32.cpp.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace umbra {

namespace fs = std::filesystem;

// Suffix of executables on this platform ("" on Linux and macOS).
#ifdef _WIN32
inline constexpr const char* exe_suffix = ".exe";
#else
inline constexpr const char* exe_suffix = "";
#endif

// A path as UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string path_text(const fs::path& p);

// A path from UTF-8 text (the inverse of path_text for valid paths).
fs::path text_path(std::string_view utf8);

// The path exists and, after following links, is a regular file / a folder. A path that cannot
// be examined is neither.
bool is_file(const fs::path& p);
bool is_folder(const fs::path& p);

// The path made absolute against the working folder (unchanged when it already is, or when
// the working folder cannot be known); an empty path stays empty.
fs::path absolute_path(const fs::path& p);

// fopen for a path of this platform (names that the ANSI code page cannot hold included).
std::FILE* open_file(const fs::path& p, const char* mode);

// The whole content of a file, or none when it cannot be read.
std::optional<std::string> read_file(const fs::path& p);

// Replaces the file's content (not atomically); false when that failed.
bool write_file(const fs::path& p, std::string_view content);

}  // namespace umbra
