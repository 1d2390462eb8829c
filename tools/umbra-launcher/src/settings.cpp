#include "settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <set>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "detect.h"
#include "durable_file.h"

namespace umbra {

namespace {

using Field = std::variant<std::string LauncherConfig::*, bool LauncherConfig::*,
                           uint32_t LauncherConfig::*, Renderer LauncherConfig::*>;

// The alternative held in `member` selects the overload in StoreValue and EmitValue, so a new
// member type needs an entry in Field and an overload in both. A new row also needs the array size
// below raised.
struct FieldSpec {
  const char* key;
  Field member;
};

// The keys of the file, in the order the file lists them.
const std::array<FieldSpec, 27> config_fields = {{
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
    {"registers_in_locals", &LauncherConfig::registers_in_locals},
    {"use_compiler_launcher", &LauncherConfig::use_compiler_launcher},
    {"compiler_launcher", &LauncherConfig::compiler_launcher},
    {"extra_jobs", &LauncherConfig::extra_jobs},
}};

// Names are matched exactly, including case, and are what the file stores. The first row doubles
// as the fallback of renderer_name.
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
    // The parser stores non-negative integers as unsigned and negative ones as signed. A number
    // written with a fraction, such as 1920.0, is neither and is refused.
    if (value.is_number_unsigned()) {
      n = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      const int64_t s = value.get<int64_t>();
      if (s < 0) return false;
      n = static_cast<uint64_t>(s);
    } else {
      return false;
    }
    // Refuses 4294967296 instead of letting the cast wrap it to 0.
    if (n > UINT32_MAX) return false;
    config.*m = static_cast<uint32_t>(n);
    return true;
  }
  bool operator()(Renderer LauncherConfig::*m) const {
    if (!value.is_string()) return false;
    auto r = renderer_from_name(value.get_ref<const std::string&>());
    // An unknown renderer name counts as a misfit like a wrong type, and so makes parse_config
    // reject the whole document.
    if (!r) return false;
    config.*m = *r;
    return true;
  }
};

// The writing counterpart of StoreValue: turns one member into the JSON type that StoreValue
// accepts for it, so a saved file can be loaded again.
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
// Tried from top to bottom, and the first variable with a non-empty value wins. The first row
// places the file directly in the named folder, the others in a subfolder.
constexpr std::array<ConfigLocation, 3> config_locations = {{
    {"RECOMPLAUNCHER_DATA", "launcher.json"},
    {"APPDATA", "umbra-recomp/launcher.json"},
    {"XDG_CONFIG_HOME", "umbra-recomp/launcher.json"},
}};

// A name for the temporary file next to `file`, unique within this machine's processes:
// "<file>.tmp-<process id>-<count>".
fs::path temporary_sibling(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file;
  tmp += ".tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(counter++);
  return tmp;
}

// The process id in the name of a temporary file of `file` ("<file>.tmp-<pid>-<count>");
// none for any other name.
std::optional<long> temporary_owner(const fs::path& name, const fs::path& file) {
  fs::path::string_type prefix = file.filename().native();
  for (const char c : std::string_view(".tmp-")) prefix += static_cast<fs::path::value_type>(c);
  const fs::path::string_type& text = name.native();
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  std::string rest;
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    const auto c = text[i];
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
    rest += static_cast<char>(c);
  }
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
      rest.find('-', dash + 1) != std::string::npos) {
    return std::nullopt;
  }
  long pid = 0;
  const auto [end, err] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (err != std::errc() || end != rest.data() + dash) return std::nullopt;
  return pid;
}

// Removes the temporary files of `file` that a save ended half-way (the launcher killed, the
// machine switched off) left behind: those whose process no longer runs on this machine.
void remove_abandoned_temporaries(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename(), file);
    if (!owner || *owner == current_process_id() || process_running(*owner)) continue;
    std::error_code ignored;
    if (fs::is_regular_file(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
  }
}

// The file a settings path stands for: the path itself, or for a link (a settings file kept
// with other dotfiles, say) the end of its chain of links, which need not exist yet; none for
// a chain that does not end.
std::optional<fs::path> link_target(const fs::path& file) {
  fs::path current = file;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    const fs::path next = fs::read_symlink(current, ec);
    if (ec) return std::nullopt;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::nullopt;
}

// Writes `text` as the new content of `target`: into a temporary file beside it, flushed, then
// renamed over it, so that an interrupted save leaves the old file whole. The new file keeps
// the access rights of the one it replaces.
std::optional<std::string> write_replacing(const fs::path& target, std::string_view text) {
  const fs::path tmp = temporary_sibling(target);
  const WriteResult written = write_durably(tmp, text);
  if (written.failure != WriteFailure::none) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    // The folder takes no new file (it is read-only, say) but the file itself can be written:
    // it is then rewritten in place, never emptied first (see write_in_place).
    if (written.failure == WriteFailure::not_permitted && is_file(target) &&
        readable_and_writable(target)) {
      const WriteResult in_place = write_in_place(target, text);
      if (in_place.failure == WriteFailure::none) return std::nullopt;
      return in_place.message;
    }
    return written.message;
  }
  std::error_code ec;
  const fs::file_status old_status = fs::status(target, ec);
  if (!ec && fs::is_regular_file(old_status)) {
    std::error_code ignored;
    fs::permissions(tmp, old_status.permissions(), ignored);
  }
  if (auto err = replace_durably(tmp, target)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err;
  }
  return std::nullopt;
}

// True when load_config can use the text: UTF-8 that parse_config accepts.
bool usable_text(const std::string& text) {
  return is_valid_utf8(text) && parse_config(text, LauncherConfig{}).has_value();
}

// Moves an out-of-range size to the nearest bound, whereas a size of the wrong type makes the
// whole file fail. std::clamp requires each minimum not to exceed its maximum.
void clamp_resolution(LauncherConfig& c) {
  c.res_width = std::clamp(c.res_width, res_width_min, res_width_max);
  c.res_height = std::clamp(c.res_height, res_height_min, res_height_max);
}

}  // namespace

const char* renderer_name(Renderer r) {
  for (const RendererName& n : renderer_names) {
    if (n.renderer == r) return n.name;
  }
  // A value outside the table gets the first name, so the result is never null and EmitValue can
  // build a JSON string from it.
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
  // A folder that is not found keeps the initial value of its member.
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
  // The JSON reader takes a NUL byte for the end of the text; JSON allows none anywhere.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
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
  // Absent folder fields start blank: the fix-ups below then detect them exactly as the
  // defaults would, without searching twice.
  auto parsed = text && is_valid_utf8(*text) ? parse_config(*text, LauncherConfig{}) : std::nullopt;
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
  // The ordered variant keeps insertion order, so the file lists its keys as the table does; plain
  // json would sort them.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const FieldSpec& field : config_fields) {
    doc[field.key] = std::visit(EmitValue{config}, field.member);
  }
  // Indents by two spaces and leaves non-ASCII text unescaped. With `replace`, a string holding
  // invalid UTF-8 gets U+FFFD where the default handler would throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SaveResult save_config_to(const LauncherConfig& config, const fs::path& file) {
  std::error_code ignored;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
  const auto target = link_target(file);
  if (!target) return {false, "cannot follow the links of " + path_text(file)};
  if (*target != file && target->has_parent_path()) {
    fs::create_directories(target->parent_path(), ignored);
  }
  // Only a regular file, or a name where none exists yet, is written: a link to a device, a
  // FIFO or a folder, or such a thing itself, is left alone.
  std::error_code status_error;
  const fs::file_status target_status = fs::status(*target, status_error);
  if (fs::exists(target_status) && !fs::is_regular_file(target_status)) {
    return {false, path_text(*target) + " is not a regular file; left as it is"};
  }
  const fs::path bad_copy = fs::path(*target) += ".bad";
  remove_abandoned_temporaries(*target);
  remove_abandoned_temporaries(bad_copy);

  if (is_file(*target)) {
    // A file the player made unreadable or read-only is theirs to keep.
    if (!readable_and_writable(*target)) {
      return {false, path_text(*target) + " is not readable and writable; left as it is"};
    }
    // A file load_config could not use (hand-edited, say) is kept beside it before the first
    // save replaces it, where the folder allows; a copy that cannot be made never stops the
    // save (a file torn or emptied earlier would otherwise block every save after it).
    const auto old_text = read_file(*target);
    if (!old_text) return {false, "cannot read " + path_text(*target)};
    if (!usable_text(*old_text)) write_replacing(bad_copy, *old_text);
  }
  if (auto err = write_replacing(*target, config_json(config))) return {false, *err};
  return {};
}

// Works out the path anew on each call, by the same rules as load_config, so both use the same
// file while the environment variables stay the same.
SaveResult save_config(const LauncherConfig& config) {
  return save_config_to(config, config_file_path());
}

}  // namespace umbra
