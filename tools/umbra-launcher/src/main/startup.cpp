#include "main/startup.h"

#include <algorithm>
#include <cstdlib>

#include "platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace umbra {

std::vector<std::string> msys2_tool_dirs() {
  return {"C:\\msys64\\clang64\\bin", "C:\\msys64\\usr\\bin", "D:\\msys64\\clang64\\bin",
          "D:\\msys64\\usr\\bin"};
}

namespace {

#ifdef _WIN32
constexpr char path_separator = ';';
#else
constexpr char path_separator = ':';
#endif

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> entries;
  std::string current;
#ifdef _WIN32
  // Quotes group a part holding the separator and are not part of the entry.
  bool quoted = false;
  for (char ch : path) {
    if (ch == '"') {
      quoted = !quoted;
    } else if (ch == path_separator && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
#else
  for (char ch : path) {
    if (ch == path_separator) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
#endif
  entries.push_back(std::move(current));
  return entries;
}

std::optional<std::string> join_path(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (i) out += path_separator;
#ifdef _WIN32
    if (e.find('"') != std::string::npos) return std::nullopt;
    if (e.find(';') != std::string::npos) {
      out += '"' + e + '"';
      continue;
    }
#else
    if (e.find(':') != std::string::npos) return std::nullopt;
#endif
    out += e;
  }
  return out;
}

}  // namespace

std::optional<std::string> augmented_path(std::string_view path,
                                          const std::vector<std::string>& candidates) {
  std::vector<std::string> old = split_path(path);
  std::vector<std::string> front;
  for (const std::string& dir : candidates) {
    if (!is_folder(text_path(dir))) continue;
    if (std::find(old.begin(), old.end(), dir) != old.end()) continue;
    if (std::find(front.begin(), front.end(), dir) != front.end()) continue;
    front.push_back(dir);
  }
  if (front.empty()) return std::nullopt;
  // An unset or empty PATH has no entries to keep; its one empty entry would otherwise name the
  // working folder.
  if (path.empty()) old.clear();
  front.insert(front.end(), old.begin(), old.end());
  return join_path(front);
}

void augment_path() {
  const auto current = env_text("PATH");
  // A PATH that is not Unicode text is left as it is rather than rebuilt without its entries.
  if (!current && env_is_set("PATH")) return;
  auto updated = augmented_path(current.value_or(""), msys2_tool_dirs());
  if (!updated) return;
#ifdef _WIN32
  SetEnvironmentVariableW(L"PATH", utf8_to_wide(*updated).c_str());
#else
  ::setenv("PATH", updated->c_str(), 1);
#endif
}

}  // namespace umbra
