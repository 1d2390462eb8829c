#include "main/startup.h"

#include <algorithm>
#include <cstdlib>

#include "main/path_list.h"
#include "platform.h"

namespace umbra {

std::vector<std::string> msys2_tool_dirs() {
  return {"C:\\msys64\\clang64\\bin", "C:\\msys64\\usr\\bin", "D:\\msys64\\clang64\\bin",
          "D:\\msys64\\usr\\bin"};
}

std::optional<std::string> augmented_path(std::string_view path,
                                          const std::vector<std::string>& candidates) {
  std::vector<std::string> old = split_path_list(path);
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
  return join_path_list(front);
}

void augment_path() {
  const auto current = env_text("PATH");
  // A PATH that is not Unicode text is left as it is rather than rebuilt without its entries.
  if (!current && env_is_set("PATH")) return;
  auto updated = augmented_path(current.value_or(""), msys2_tool_dirs());
  if (!updated) return;
  set_env_text("PATH", *updated);
}

}  // namespace umbra
