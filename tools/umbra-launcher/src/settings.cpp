#include "settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "detect.h"

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace umbra {

namespace {

using Field = std::variant<std::string LauncherConfig::*, bool LauncherConfig::*,
                           uint32_t LauncherConfig::*, Renderer LauncherConfig::*>;

struct FieldSpec {
  const char* key;
  Field member;
};

// The keys of the file, in the order the file lists them.
const std::array<FieldSpec, 23> config_fields = {{
    {"repo_dir", &LauncherConfig::repo_dir},
    {"game_dir", &LauncherConfig::game_dir},
    {"renderer", &LauncherConfig::renderer},
    {"res_width", &LauncherConfig::res_width},
    {"res_height", &LauncherConfig::res_height},
    {"fullscreen", &LauncherConfig::fullscreen},
    {"skip_movies", &LauncherConfig::skip_movies},
    {"force_2d_menu", &LauncherConfig::force_2d_menu},
    {"fps_limit", &LauncherConfig::fps_limit},
    {"show_fps_hud", &LauncherConfig::show_fps_hud},
    {"enhancements_enabled", &LauncherConfig::enhancements_enabled},
    {"msaa", &LauncherConfig::msaa},
    {"aniso", &LauncherConfig::aniso},
    {"ssao", &LauncherConfig::ssao},
    {"bloom", &LauncherConfig::bloom},
    {"ray_tracing", &LauncherConfig::ray_tracing},
    {"path_tracing", &LauncherConfig::path_tracing},
    {"replace_textures", &LauncherConfig::replace_textures},
    {"dump_textures", &LauncherConfig::dump_textures},
    {"custom_tex_dir", &LauncherConfig::custom_tex_dir},
    {"no_audio", &LauncherConfig::no_audio},
    {"build_type", &LauncherConfig::build_type},
    {"use_clang", &LauncherConfig::use_clang},
}};

struct RendererName {
  Renderer renderer;
  const char* name;
};
constexpr std::array<RendererName, 2> renderer_names = {{
    {Renderer::Vulkan, "Vulkan"},
    {Renderer::OpenGL, "OpenGL"},
}};

// Stores one JSON value into a field; false when its type does not fit the field.
struct StoreValue {
  const nlohmann::json& value;
  LauncherConfig& config;

  bool operator()(std::string LauncherConfig::*m) const {
    if (!value.is_string()) return false;
    config.*m = value.get<std::string>();
    return true;
  }
  bool operator()(bool LauncherConfig::*m) const {
    if (!value.is_boolean()) return false;
    config.*m = value.get<bool>();
    return true;
  }
  bool operator()(uint32_t LauncherConfig::*m) const {
    uint64_t n = 0;
    if (value.is_number_unsigned()) {
      n = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      const int64_t s = value.get<int64_t>();
      if (s < 0) return false;
      n = static_cast<uint64_t>(s);
    } else {
      return false;
    }
    if (n > UINT32_MAX) return false;
    config.*m = static_cast<uint32_t>(n);
    return true;
  }
  bool operator()(Renderer LauncherConfig::*m) const {
    if (!value.is_string()) return false;
    auto r = renderer_from_name(value.get_ref<const std::string&>());
    if (!r) return false;
    config.*m = *r;
    return true;
  }
};

struct EmitValue {
  const LauncherConfig& config;

  nlohmann::ordered_json operator()(std::string LauncherConfig::*m) const { return config.*m; }
  nlohmann::ordered_json operator()(bool LauncherConfig::*m) const { return config.*m; }
  nlohmann::ordered_json operator()(uint32_t LauncherConfig::*m) const { return config.*m; }
  nlohmann::ordered_json operator()(Renderer LauncherConfig::*m) const {
    return renderer_name(config.*m);
  }
};

// A rule of config_file_path: the variable, the sub-path below it.
struct ConfigLocation {
  const char* variable;
  const char* below;
};
constexpr std::array<ConfigLocation, 3> config_locations = {{
    {"RECOMPLAUNCHER_DATA", "launcher.json"},
    {"APPDATA", "umbra-recomp/launcher.json"},
    {"XDG_CONFIG_HOME", "umbra-recomp/launcher.json"},
}};

std::string system_message(int err) { return std::generic_category().message(err); }

// Writes `text` as the whole content of `file` and flushes it to the disk.
std::optional<std::string> write_durably(const fs::path& file, const std::string& text) {
#ifdef _WIN32
  FILE* f = _wfopen(file.c_str(), L"wb");
  if (f == nullptr) return "cannot create " + path_text(file) + ": " + system_message(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                       std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return "cannot write " + path_text(file) + ": " + system_message(err);
  return std::nullopt;
#else
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create " + path_text(file) + ": " + system_message(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return "cannot write " + path_text(file) + ": " + system_message(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return "cannot write " + path_text(file) + ": " + system_message(err);
  }
  if (::close(fd) != 0) return "cannot write " + path_text(file) + ": " + system_message(errno);
  return std::nullopt;
#endif
}

// A name for the temporary file next to `file`, unique within this machine's processes.
fs::path temporary_sibling(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const long pid = static_cast<long>(GetCurrentProcessId());
#else
  const long pid = static_cast<long>(::getpid());
#endif
  fs::path tmp = file;
  tmp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter++);
  return tmp;
}

void clamp_resolution(LauncherConfig& c) {
  c.res_width = std::clamp(c.res_width, res_width_min, res_width_max);
  c.res_height = std::clamp(c.res_height, res_height_min, res_height_max);
}

}  // namespace

const char* renderer_name(Renderer r) {
  for (const RendererName& n : renderer_names) {
    if (n.renderer == r) return n.name;
  }
  return renderer_names[0].name;
}

std::optional<Renderer> renderer_from_name(std::string_view name) {
  for (const RendererName& n : renderer_names) {
    if (name == n.name) return n.renderer;
  }
  return std::nullopt;
}

fs::path config_file_path() {
  for (const ConfigLocation& loc : config_locations) {
    auto value = env_text(loc.variable);
    if (value && !value->empty()) return (text_path(*value) / text_path(loc.below)).make_preferred();
  }
  if (auto home = home_text()) {
    return text_path(*home) / ".config" / "umbra-recomp" / "launcher.json";
  }
  return ".umbra-launcher.json";
}

LauncherConfig default_config(const std::optional<fs::path>& exe_path) {
  LauncherConfig c;
  if (auto repo = find_project_dir(exe_path)) c.repo_dir = path_text(*repo);
  if (auto game = detect_game_install()) c.game_dir = path_text(*game);
  return c;
}

std::optional<LauncherConfig> parse_config(std::string_view text, const LauncherConfig& base) {
  using json = nlohmann::json;
  // The parser keeps the last of two equal keys; the keys seen in each open object reveal a
  // repeated one.
  std::vector<std::set<std::string>> open_objects;
  bool repeated_key = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          repeated_key = true;
        }
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  const json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated_key || !doc.is_object()) return std::nullopt;

  LauncherConfig c = base;
  for (const FieldSpec& field : config_fields) {
    const auto it = doc.find(field.key);
    if (it == doc.end()) continue;
    if (!std::visit(StoreValue{*it, c}, field.member)) return std::nullopt;
  }
  return c;
}

LauncherConfig load_config(const std::optional<fs::path>& exe_path) {
  const auto text = read_file(config_file_path());
  if (!text || !is_valid_utf8(*text)) return default_config(exe_path);
  // Absent folder fields start blank: the fix-ups below then detect them exactly as the
  // defaults would, without searching twice.
  auto parsed = parse_config(*text, LauncherConfig{});
  if (!parsed) return default_config(exe_path);
  LauncherConfig c = std::move(*parsed);

  if (auto repo = find_project_dir(exe_path)) {
    c.repo_dir = path_text(*repo);
  } else if (!is_project_dir(text_path(c.repo_dir))) {
    c.repo_dir.clear();
  }
  if (c.game_dir.empty() || !find_game_exe(text_path(c.game_dir))) {
    if (auto game = detect_game_install()) c.game_dir = path_text(*game);
  }
  clamp_resolution(c);
  return c;
}

std::string config_json(const LauncherConfig& config) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const FieldSpec& field : config_fields) {
    doc[field.key] = std::visit(EmitValue{config}, field.member);
  }
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SaveResult save_config_to(const LauncherConfig& config, const fs::path& file) {
  const fs::path dir = file.parent_path();
  if (!dir.empty()) {
    std::error_code ignored;
    fs::create_directories(dir, ignored);
  }
  // A settings file that is a link (kept with other dotfiles, say) stays a link: the file it
  // points to is the one replaced.
  fs::path target = file;
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) target = std::move(resolved);
  }
  const fs::path tmp = temporary_sibling(target);
  if (auto err = write_durably(tmp, config_json(config))) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {false, *err};
  }
  // The new file keeps the access rights of the one it replaces.
  const fs::file_status old_status = fs::status(target, ec);
  if (!ec && fs::is_regular_file(old_status)) {
    std::error_code ignored;
    fs::permissions(tmp, old_status.permissions(), ignored);
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {false, "cannot replace " + path_text(target) + ": " + ec.message()};
  }
  return {};
}

SaveResult save_config(const LauncherConfig& config) {
  return save_config_to(config, config_file_path());
}

}  // namespace umbra
