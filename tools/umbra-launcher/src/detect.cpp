#include "detect.h"

#include <array>
#include <system_error>

namespace umbra {

namespace {

// Calls `visit` with each entry of a folder listing, in listing order; stops early when it
// returns true. A listing that cannot be opened or continued ends the walk.
template <class Visit>
void for_each_entry(const fs::path& dir, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  const fs::directory_iterator end;
  // The increment that takes an error code is used because the plain ++ of a range-based loop
  // would throw when a listing fails midway.
  for (; !ec && it != end; it.increment(ec)) {
    if (visit(it->path())) return;
  }
}

// The folder and its ancestors up to the root, starting with `start` itself.
std::optional<fs::path> walk_up_for_project(fs::path p) {
  for (;;) {
    if (is_project_dir(p)) return p;
    fs::path parent = p.parent_path();
    // A root is its own parent, and a relative path runs out to an empty one, so both tests are
    // needed to end the loop: "/opt/x" goes to "/opt" and "/" and stops there, while "a/b" goes to
    // "a" and stops.
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
}

// The lines of a UTF-8 text file, split at "\n" with a "\r" ending a line removed; none when
// the file cannot be read or is not UTF-8.
std::optional<std::vector<std::string>> read_lines(const fs::path& file) {
  auto text = read_file(file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text->find('\n', start);
    // The text after the last newline is a line too, even when empty: "a\r\nb" gives "a" and "b",
    // "a\n" gives "a" and "", and an empty file gives one empty line.
    std::string line = text->substr(start, nl == std::string::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Library folders are kept in the system's fully canonical form: on Windows that is the
// extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\..."), elsewhere the path itself.
fs::path extended_length(fs::path p) {
#ifdef _WIN32
  const std::wstring& n = p.native();
  // This test must come before the next one, since an extended-length path also starts with two
  // backslashes and would otherwise be given a second prefix.
  if (n.rfind(L"\\\\?\\", 0) == 0) return p;
  if (n.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + n.substr(2));
  return fs::path(L"\\\\?\\" + n);
#else
  return p;
#endif
}

// The game folder as handed out: without the extended-length prefix when what follows is an
// ordinary drive or network path. Programs given the folder (the game's --game-dir, CMake) join
// names to it with "/", which the extended-length form takes literally.
fs::path ordinary_form(fs::path p) {
#ifdef _WIN32
  const std::wstring& n = p.native();
  if (n.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + n.substr(8));
  if (n.rfind(L"\\\\?\\", 0) == 0 && n.size() >= 6 && n[5] == L':') return fs::path(n.substr(4));
#endif
  return p;
}

// Folder names tried inside a library's steamapps/common, in order.
constexpr std::array<const char*, 3> steam_game_folder_names = {"Gloamhold 2", "Gloamhold II",
                                                                "GloamHold2"};

constexpr std::array<const char*, 2> steam_fixed_roots = {"C:\\Program Files (x86)\\Steam",
                                                          "C:\\Program Files\\Steam"};
constexpr std::array<const char*, 6> steam_home_roots = {
    ".local/share/Steam",
    ".steam/steam",
    ".steam/root",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    "snap/steam/common/.local/share/Steam",
    "Library/Application Support/Steam",
};

constexpr std::array<const char*, 3> game_fixed_dirs = {
    "C:\\GOG Games\\Gloamhold 2",
    "C:\\Program Files (x86)\\GOG Galaxy\\Games\\Gloamhold 2",
    "C:\\Program Files (x86)\\Hollowmere\\Gloamhold 2",
};
constexpr std::array<const char*, 7> game_home_dirs = {
    "Games/Heroic/Gloamhold 2",
    "Games/gloam-hold-2",
    "Games/Gloamhold 2",
    "GOG Games/Gloamhold 2",
    ".wine/drive_c/GOG Games/Gloamhold 2",
    ".wine/drive_c/Program Files (x86)/Hollowmere/Gloamhold 2",
    ".wine/drive_c/Program Files/Hollowmere/Gloamhold 2",
};

// Builds the candidates in order of preference, fixed paths first. When no home folder is known,
// the home-relative ones are left out.
template <size_t Fixed, size_t Home>
std::vector<fs::path> fixed_then_home(const std::array<const char*, Fixed>& fixed,
                                      const std::array<const char*, Home>& under_home) {
  std::vector<fs::path> out;
  for (const char* p : fixed) out.push_back(text_path(p));
  if (auto home = home_text()) {
    const fs::path base = text_path(*home);
    for (const char* p : under_home) out.push_back(base / text_path(p));
  }
  return out;
}

// The game folder inside one Steam library, or none.
std::optional<fs::path> game_in_library(const fs::path& library) {
  const fs::path common = library / "steamapps" / "common";
  if (auto lines = read_lines(library / "steamapps" / steam_app_manifest)) {
    for (const std::string& line : *lines) {
      if (auto installdir = vdf_pair(line, "installdir")) {
        const fs::path dir = common / text_path(*installdir);
        if (find_game_exe(dir)) return dir;
        // Only the first installdir entry counts. If its folder lacks the executable, the search
        // goes on with the usual folder names below.
        break;
      }
    }
  }
  for (const char* name : steam_game_folder_names) {
    const fs::path dir = common / name;
    if (find_game_exe(dir)) return dir;
  }
  // Last resort: the first listed folder whose name holds both "gloam" and "hold" in any letter
  // case, such as "GLOAMHOLD_2". The name is tested first, which spares a disk lookup for
  // unrelated games.
  std::optional<fs::path> found;
  for_each_entry(common, [&](const fs::path& entry) {
    const std::string name = ascii_lower(path_text(entry.filename()));
    if (name.find("gloam") == std::string::npos || name.find("hold") == std::string::npos) {
      return false;
    }
    if (!is_folder(entry) || !find_game_exe(entry)) return false;
    found = entry;
    return true;
  });
  return found;
}

}  // namespace

bool is_project_dir(const fs::path& dir) {
  // With an empty path the marker names would be looked up relative to the working folder, and an
  // empty path could pass as the project.
  if (dir.empty()) return false;
  return is_file(dir / "CMakeLists.txt") && is_file(dir / "runtime" / "shaders" / "umbra.vert");
}

// Tries the executable's path as given, then with symbolic links resolved, so a launcher started
// through a link elsewhere still leads to its project, and last the working folder. Starting from
// a file is fine: it cannot contain the markers, so the walk moves on to its parent.
std::optional<fs::path> find_project_dir(const std::optional<fs::path>& exe_path) {
  if (exe_path && !exe_path->empty()) {
    if (auto found = walk_up_for_project(*exe_path)) return found;
    std::error_code ec;
    const fs::path canonical = fs::canonical(*exe_path, ec);
    if (!ec) {
      if (auto found = walk_up_for_project(canonical)) return found;
    }
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) return walk_up_for_project(cwd);
  return std::nullopt;
}

std::optional<fs::path> find_game_exe(const fs::path& dir) {
  const fs::path direct = dir / game_exe_name;
  if (is_file(direct)) return direct;
  // On a case-sensitive file system the executable may be spelled with other capitals, so the
  // folder is scanned ignoring ASCII case. The path returned keeps the spelling on disk.
  std::optional<fs::path> found;
  for_each_entry(dir, [&](const fs::path& entry) {
    if (!ascii_iequals(path_text(entry.filename()), game_exe_name) || !is_file(entry)) {
      return false;
    }
    found = entry;
    return true;
  });
  return found;
}

bool has_data_dir(const fs::path& dir) {
  if (is_folder(dir / "Data") || is_folder(dir / "data")) return true;
  bool found = false;
  for_each_entry(dir, [&](const fs::path& entry) {
    // Overwritten for each entry, but the walk stops at the first true, so the last value is the
    // answer.
    found = ascii_iequals(path_text(entry.filename()), "data") && is_folder(entry);
    return found;
  });
  return found;
}

// Takes the first two quoted strings of a line as key and value, ignoring everything outside
// quotes. The key is compared without regard to ASCII case. A line with fewer than two strings,
// such as a lone brace or a section name, gives none.
std::optional<std::string> vdf_pair(std::string_view line, std::string_view key) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size() && tokens.size() < 2) {
    if (line[i] != '"') {
      ++i;
      continue;
    }
    ++i;
    std::string token;
    while (i < line.size() && line[i] != '"') {
      // A backslash makes the next character literal, so an escaped quote does not end the string
      // and a doubled backslash yields one.
      if (line[i] == '\\') {
        ++i;
        if (i == line.size()) break;  // a trailing backslash is dropped
      }
      token += line[i++];
    }
    // After an unclosed string this leaves the index one past the line's size, so the loop must
    // test with < and not with !=.
    ++i;  // past the closing quote (or the end of the line)
    tokens.push_back(std::move(token));
  }
  if (tokens.size() < 2 || !ascii_iequals(tokens[0], key)) return std::nullopt;
  return tokens[1];
}

void add_library(std::vector<fs::path>& libraries, const fs::path& path) {
  std::error_code ec;
  // Comparing canonical paths keeps a library reached both directly and through a link from being
  // listed twice. If resolving fails, the path is kept as given and the folder test below decides.
  fs::path p = fs::canonical(path, ec);
  if (ec) {
    p = path;
  } else {
    p = extended_length(std::move(p));
  }
  if (!is_folder(p)) return;
  for (const fs::path& known : libraries) {
    if (known == p) return;
  }
  libraries.push_back(std::move(p));
}

std::vector<fs::path> steam_roots() { return fixed_then_home(steam_fixed_roots, steam_home_roots); }

std::vector<fs::path> fixed_game_dirs() { return fixed_then_home(game_fixed_dirs, game_home_dirs); }

std::optional<fs::path> detect_game_install() {
  std::vector<fs::path> libraries;
  for (const fs::path& root : steam_roots()) {
    if (!is_folder(root)) continue;
    add_library(libraries, root);
    for (const fs::path& vdf : {root / "steamapps" / "libraryfolders.vdf",
                               root / "config" / "libraryfolders.vdf"}) {
      auto lines = read_lines(vdf);
      if (!lines) continue;
      std::vector<std::string> values;
      for (const std::string& line : *lines) {
        // vdf_pair has already turned each escaped backslash into one.
        if (auto value = vdf_pair(line, "path")) values.push_back(*value);
      }
      for (const std::string& value : values) add_library(libraries, text_path(value));
    }
  }
  for (const fs::path& library : libraries) {
    if (auto dir = game_in_library(library)) return ordinary_form(*dir);
  }
  for (const fs::path& dir : fixed_game_dirs()) {
    if (find_game_exe(dir)) return dir;
  }
  return std::nullopt;
}

}  // namespace umbra
