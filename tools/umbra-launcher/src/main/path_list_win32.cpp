/*
 * Splits a PATH value at the semicolons outside double quotes and joins entries back, quoting
 * those that hold a semicolon.
 */
#include "main/path_list.h"

namespace umbra {

std::vector<std::string> split_path_list(std::string_view path) {
  std::vector<std::string> entries;
  std::string current;
  // Quotes group a part holding the separator and are not part of the entry.
  bool quoted = false;
  for (char ch : path) {
    if (ch == '"') {
      // The quote itself is dropped: "C:\a;b";C:\c gives C:\a;b and C:\c.
      quoted = !quoted;
    } else if (ch == ';' && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    // Splitting drops quotes, so an entry holding one could not be read back.
    if (e.find('"') != std::string::npos) return std::nullopt;
    if (i) out += ';';
    if (e.find(';') != std::string::npos) {
      out += '"' + e + '"';
    } else {
      out += e;
    }
  }
  return out;
}

}  // namespace umbra
