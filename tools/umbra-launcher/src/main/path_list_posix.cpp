/*
 * Splits a PATH value at each colon and joins entries back, keeping empty entries so that nothing
 * is lost.
 */
#include "main/path_list.h"

namespace umbra {

std::vector<std::string> split_path_list(std::string_view path) {
  std::vector<std::string> entries;
  std::string current;
  for (char ch : path) {
    if (ch == ':') {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  // Pushed even when empty: "a:" gives "a" and an empty entry.
  entries.push_back(std::move(current));
  return entries;
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i) out += ':';
    out += entries[i];
  }
  return out;
}

}  // namespace umbra
