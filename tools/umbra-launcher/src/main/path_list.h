// PATH as a list of folders, split and joined the way the platform writes it: path_list_posix.cpp
// (':' separates, an entry cannot hold one) and path_list_win32.cpp (';' separates, double quotes
// group an entry that holds one).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {

// The entries of a PATH value; an empty value is one empty entry.
std::vector<std::string> split_path_list(std::string_view path);

// The entries joined into a PATH value; none when one of them cannot be written there.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries);

}  // namespace umbra
