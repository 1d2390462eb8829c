// Finding the game's installation and the project folder. Stateless: every call examines the
// file system afresh, and nothing here reports an error (what cannot be read is passed over).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace umbra {

// The game's executable and its Steam identity.
inline constexpr const char* game_exe_name = "VAULTEX.EXE";
inline constexpr const char* steam_app_manifest = "appmanifest_4907315.acf";

// True when `CMakeLists.txt` directly in the folder and `runtime/shaders/umbra.vert` below it
// are files. An empty path names no folder and is never a project folder.
bool is_project_dir(const fs::path& dir);

// The first folder that passes is_project_dir: the launcher's path and its ancestors, then the
// canonical form of that path and its ancestors, then the working folder and its ancestors.
// `exe_path` is the launcher's own path (none when unknown).
std::optional<fs::path> find_project_dir(
    const std::optional<fs::path>& exe_path = own_executable_path());

// `VAULTEX.EXE` in the folder, its name compared without regard to ASCII letter case.
std::optional<fs::path> find_game_exe(const fs::path& dir);

// True when the folder holds the game's data folder (`Data`, any ASCII letter case).
bool has_data_dir(const fs::path& dir);

// The value of a `"key" "value"` line of a Steam text file when its first token equals `key`
// without regard to ASCII letter case.
std::optional<std::string> vdf_pair(std::string_view line, std::string_view key);

// Appends the canonical form of `path` (or the path itself when it has none) to `libraries`,
// when it is a folder that the list does not already hold.
void add_library(std::vector<fs::path>& libraries, const fs::path& path);

// Candidate Steam installation folders, in search order.
std::vector<fs::path> steam_roots();

// Fixed game folders tried when no Steam library holds the game, in search order.
std::vector<fs::path> fixed_game_dirs();

// The first game folder found (the folder holding the executable), or none.
std::optional<fs::path> detect_game_install();

}  // namespace umbra
