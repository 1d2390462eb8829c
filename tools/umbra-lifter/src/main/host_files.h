// The few places where the lifter meets the host system: its arguments, file names and
// opened files. File names travel through the lifter as UTF-8 text; each platform turns
// them into what its calls take (host_files_posix.cpp, host_files_win32.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace umbra {

// The program's arguments after its name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// A path from UTF-8 text, and the UTF-8 text of a path.
std::filesystem::path path_from_utf8(const std::string& utf8);
std::string path_utf8(const std::filesystem::path& p);

// Opens a file in binary mode for reading or writing (truncating). A folder opened for
// reading fails with errno EISDIR on every platform.
std::FILE* open_binary(const std::filesystem::path& p, bool for_writing);

// Creates a new file for writing, binary; fails (errno EEXIST) when the name exists,
// also as a link, which is never followed.
std::FILE* create_new_file(const std::filesystem::path& p);

// Puts `from` in place of `to` in one step, replacing what `to` names (a link itself, not
// what it points to). Returns 0, or the errno value of the failure.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens the input for reading, binary, only when it is a regular file (or a link to one):
// a FIFO or a device is not waited on or read. A folder fails with errno EISDIR; anything
// else that is no regular file fails with `*not_regular` set.
std::FILE* open_regular_file(const std::filesystem::path& p, bool* not_regular);

}  // namespace umbra
