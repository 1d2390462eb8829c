// The launcher's persisted settings: one record, stored as a JSON file in a per-user folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace umbra {

enum class Renderer { Vulkan, OpenGL };

// The file spells the renderer "Vulkan" or "OpenGL".
const char* renderer_name(Renderer r);
std::optional<Renderer> renderer_from_name(std::string_view name);

// The player's settings. The file lists these keys in this order.
struct LauncherConfig {
  std::string repo_dir;  // the project folder; default found by find_project_dir
  std::string game_dir;  // the folder holding VAULTEX.EXE; default found by detect_game_install
  Renderer renderer = Renderer::Vulkan;
  uint32_t res_width = 1024;
  uint32_t res_height = 768;
  bool fullscreen = false;
  bool skip_movies = false;
  bool force_2d_menu = false;
  uint32_t fps_limit = 60;  // 0: no cap
  bool show_fps_hud = false;
  bool enhancements_enabled = true;
  uint32_t msaa = 4;
  uint32_t aniso = 16;
  bool ssao = true;
  bool bloom = true;
  bool ray_tracing = true;
  bool path_tracing = false;
  bool replace_textures = true;
  bool dump_textures = false;
  std::string custom_tex_dir;  // blank: none
  bool no_audio = false;
  std::string build_type = "RelWithDebInfo";
  bool use_clang = true;
  // Lift the faster form of the generated code, which keeps guest registers in host locals
  // (the lifter's --registers-in-locals); off: the specified form.
  bool registers_in_locals = false;
  // The configure step's compiler launcher: on, it is `compiler_launcher` when that is set
  // (distcc, icecc, ccache with its options ...), else ccache or sccache when on PATH; off, no
  // launcher at all (also none that an earlier configure left in the build's cache).
  bool use_compiler_launcher = true;
  std::string compiler_launcher;  // blank: ccache or sccache from PATH
  uint32_t extra_jobs = 0;        // compile jobs beyond the local processors (for distcc/icecc)

  bool operator==(const LauncherConfig&) const = default;
};

// Accepted resolution ranges; loaded values are clamped into them.
inline constexpr uint32_t res_width_min = 640, res_width_max = 3840;
inline constexpr uint32_t res_height_min = 480, res_height_max = 2160;

// Where the settings file lives: RECOMPLAUNCHER_DATA/launcher.json, else
// APPDATA or XDG_CONFIG_HOME with umbra-recomp/launcher.json, else
// HOME (or USERPROFILE)/.config/umbra-recomp/launcher.json, else ".umbra-launcher.json".
fs::path config_file_path();

// The defaults, with the project folder and the game folder detected. `exe_path` is the
// launcher's own path, used to find the project folder.
LauncherConfig default_config(const std::optional<fs::path>& exe_path = own_executable_path());

// The settings to use: the file when it is valid (a rejected or unreadable file gives the
// defaults), then the folder fix-ups and the resolution clamp. Never fails.
LauncherConfig load_config(const std::optional<fs::path>& exe_path = own_executable_path());

// The file's exact text for a record (two-space indentation, no newline at the end).
std::string config_json(const LauncherConfig& config);

// Reads the file's text strictly: none when it is not one JSON object, has a key twice, a value
// of the wrong type, a number outside unsigned 32 bits or an unknown renderer. Unknown keys are
// ignored; absent fields keep their value from `base`.
std::optional<LauncherConfig> parse_config(std::string_view text, const LauncherConfig& base);

// Outcome of a save: ok, or the reason it failed.
struct SaveResult {
  bool ok = true;
  std::string message;
};

// Writes the record to config_file_path(), creating its folder. The file is replaced as a
// whole: the text goes to a temporary file in the same folder, flushed to the disk, which is
// then renamed over the old one (and the folder flushed), so an interrupted save leaves the
// previous file intact. Only when the folder takes no new file but the file itself is writable
// is it rewritten in place, never emptied first (write_in_place). A link is written through to
// the file at its end, even one that does not exist yet; a path that is, or links to, anything
// but a regular file (a device, a FIFO, a folder) is left alone and the save fails, as it does
// for a file that cannot be both read and written. A file that load_config could not use is
// first copied to "<file>.bad", replacing an older copy, where the folder allows it (the save
// goes on without the copy otherwise). Temporary files that ended saves of this machine left
// behind are removed.
SaveResult save_config(const LauncherConfig& config);
SaveResult save_config_to(const LauncherConfig& config, const fs::path& file);

}  // namespace umbra
