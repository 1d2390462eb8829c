/*
 * Tests how the launcher's settings travel between a LauncherConfig record, its JSON text and the
 * file on disk. The early tests work on text alone: config_json writes it and parse_config reads
 * it over a base record, or rejects it whole. The LoadConfig tests go through load_config, which
 * also clamps the resolution and corrects the stored project and game folders by looking at the
 * disk. The last ones give save_config_to an explicit path and check what is left there after
 * success or failure. Environment, working folder and files belong to scoped helpers, so a test
 * must build its folders before it loads.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "support_folders.h"

namespace umbra {
namespace {

using test::make_dirs;
using test::make_game;
using test::make_project;
using test::read_whole;
using test::Sandbox;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The order is tied to Case::vars in the test below: value i is assigned to name i, so reordering
// one list means reordering the other.
constexpr const char* config_vars[] = {"RECOMPLAUNCHER_DATA", "APPDATA", "XDG_CONFIG_HOME", "HOME",
                                       "USERPROFILE"};

TEST(ConfigFilePath, FirstApplicableRuleWins) {
  struct Case {
    // Values of RECOMPLAUNCHER_DATA, APPDATA, XDG_CONFIG_HOME, HOME, USERPROFILE.
    std::optional<std::string> vars[5];
    const char* expected;
  };
  const std::nullopt_t unset = std::nullopt;
  // An empty value in the first three variables falls through to the next rule, just like an unset
  // one. HOME differs: once set it decides, even when empty, so "" with USERPROFILE "/prof" gives
  // the relative ".config/umbra-recomp/launcher.json" and not a path under /prof. The bare
  // ".umbra-launcher.json" needs both HOME and USERPROFILE unset.
  const Case cases[] = {
      {{"/data", "/app", "/xdg", "/home", "/prof"}, "/data/launcher.json"},
      {{"", "/app", "/xdg", "/home", unset}, "/app/umbra-recomp/launcher.json"},
      {{unset, "", "/xdg", "/home", unset}, "/xdg/umbra-recomp/launcher.json"},
      {{unset, unset, "", "/home", "/prof"}, "/home/.config/umbra-recomp/launcher.json"},
      {{unset, unset, unset, unset, "/prof"}, "/prof/.config/umbra-recomp/launcher.json"},
      {{unset, unset, unset, "", "/prof"}, ".config/umbra-recomp/launcher.json"},
      {{unset, unset, unset, unset, ""}, ".config/umbra-recomp/launcher.json"},
      {{"", "", "", unset, unset}, ".umbra-launcher.json"},
      // A value that is not valid Unicode counts as unset.
      {{"/bad\xff", "/app", unset, unset, unset}, "/app/umbra-recomp/launcher.json"},
      {{unset, unset, unset, "/bad\xc0\xaf", "/prof"}, "/prof/.config/umbra-recomp/launcher.json"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so the variables are back at their old values before the next row
    // starts.
    ScopedEnv env;
    // All five are set or unset in each row; a variable skipped here would let the machine's own
    // value decide the result.
    for (size_t i = 0; i < 5; ++i) env.set(config_vars[i], c.vars[i]);
    EXPECT_EQ(config_file_path(), fs::path(c.expected)) << c.expected;
  }
}

// The file text of a record whose fields all differ from the defaults.
LauncherConfig custom_config() {
  LauncherConfig c;
  // Backslashes, a non-ASCII letter and, in the next field, quotes: together they exercise the
  // JSON escaping in both directions.
  c.repo_dir = "C:\\Users\\Zoë\\umbra-recomp";
  c.game_dir = "D:\\Games\\\"Gloamhold 2\"";
  c.renderer = Renderer::OpenGL;
  // Must stay within the range load_config allows (640 to 3840 by 480 to 2160), or the save and
  // load round trip would return a clamped size.
  c.res_width = 2560;
  c.res_height = 1440;
  c.fullscreen = true;
  c.skip_movies = true;
  c.force_2d_menu = true;
  c.fps_limit = 0;
  c.show_fps_hud = true;
  c.enhancements_enabled = false;
  c.msaa = 8;
  // The largest 32-bit unsigned value; handled as a signed number it would turn into -1.
  c.aniso = 4294967295u;
  c.ssao = false;
  c.bloom = false;
  c.ray_tracing = false;
  c.path_tracing = true;
  c.replace_textures = false;
  c.dump_textures = true;
  c.custom_tex_dir = "tex\tdir";
  c.no_audio = true;
  c.build_type = "Release";
  c.use_clang = false;
  c.registers_in_locals = true;
  c.use_compiler_launcher = false;
  c.compiler_launcher = "distcc";
  c.extra_jobs = 24;
  return c;
}

TEST(ConfigJson, WritesTheExactFileText) {
  // Pins key order, two-space indent, default values and the absence of a newline after the
  // closing brace. The order matters elsewhere too: the older-version test cuts this text at a key
  // and expects the later ones to be gone.
  EXPECT_EQ(config_json(LauncherConfig{}),
            "{\n"
            "  \"repo_dir\": \"\",\n"
            "  \"game_dir\": \"\",\n"
            "  \"renderer\": \"Vulkan\",\n"
            "  \"res_width\": 1024,\n"
            "  \"res_height\": 768,\n"
            "  \"fullscreen\": false,\n"
            "  \"skip_movies\": false,\n"
            "  \"force_2d_menu\": false,\n"
            "  \"fps_limit\": 60,\n"
            "  \"show_fps_hud\": false,\n"
            "  \"enhancements_enabled\": true,\n"
            "  \"msaa\": 4,\n"
            "  \"aniso\": 16,\n"
            "  \"ssao\": true,\n"
            "  \"bloom\": true,\n"
            "  \"ray_tracing\": true,\n"
            "  \"path_tracing\": false,\n"
            "  \"replace_textures\": true,\n"
            "  \"dump_textures\": false,\n"
            "  \"custom_tex_dir\": \"\",\n"
            "  \"no_audio\": false,\n"
            "  \"build_type\": \"RelWithDebInfo\",\n"
            "  \"use_clang\": true,\n"
            "  \"registers_in_locals\": false,\n"
            "  \"use_compiler_launcher\": true,\n"
            "  \"compiler_launcher\": \"\",\n"
            "  \"extra_jobs\": 0\n"
            "}");
  // These literals are escaped twice, once for C++ and once for JSON: four backslashes here are
  // two in the file and one in the value. The searches include the line break and indent, so a
  // match covers the whole line.
  const std::string custom = config_json(custom_config());
  EXPECT_NE(custom.find("\n  \"repo_dir\": \"C:\\\\Users\\\\Zoë\\\\umbra-recomp\",\n"),
            std::string::npos)
      << custom;
  EXPECT_NE(custom.find("\n  \"game_dir\": \"D:\\\\Games\\\\\\\"Gloamhold 2\\\"\",\n"),
            std::string::npos)
      << custom;
  EXPECT_NE(custom.find("\n  \"renderer\": \"OpenGL\",\n"), std::string::npos);
  EXPECT_NE(custom.find("\n  \"aniso\": 4294967295,\n"), std::string::npos);
  EXPECT_NE(custom.find("\n  \"custom_tex_dir\": \"tex\\tdir\",\n"), std::string::npos);
}

TEST(ParseConfig, ReadsEveryFieldBackAndKeepsAbsentOnes) {
  const LauncherConfig custom = custom_config();
  // An empty optional never equals a record, so this also proves that parsing succeeded. Since
  // custom differs from the defaults in each field, a key the parser forgot would keep its default
  // and fail here.
  EXPECT_EQ(parse_config(config_json(custom), LauncherConfig{}), custom);

  LauncherConfig base;
  // A non-default value in the base shows that absent keys are taken from the record passed in,
  // not from a fresh one.
  base.repo_dir = "/kept";
  // Whitespace around the object is accepted, and an unknown key is skipped whatever its value
  // holds, here an array with a nested object.
  const auto partial = parse_config("\t{ \"msaa\": 2, \"future_option\": [1, {\"x\": null}] }\n ",
                                    base);
  ASSERT_TRUE(partial);
  LauncherConfig expected = base;
  expected.msaa = 2;
  EXPECT_EQ(*partial, expected);

  // A file of an older version, without the keys added last, loads with their defaults.
  std::string older = config_json(custom);
  // Cuts from the comma after use_clang to the end and closes the object again, which drops the
  // last four keys and leaves valid JSON.
  older = older.substr(0, older.find(",\n  \"registers_in_locals\"")) + "\n}";
  LauncherConfig expected_older = custom;
  expected_older.registers_in_locals = false;
  expected_older.use_compiler_launcher = true;
  expected_older.compiler_launcher.clear();
  expected_older.extra_jobs = 0;
  EXPECT_EQ(parse_config(older, LauncherConfig{}), expected_older) << older;
}

TEST(ParseConfig, RejectsTheWholeFile) {
  const char* rejected[] = {
      "",
      "{",
      "{\"fullscreen\": true,}",
      "{\"fullscreen\": true} x",
      "{\"fullscreen\": true}{}",
      "[{\"fullscreen\": true}]",
      "\"fullscreen\"",
      "{\"fullscreen\": true, \"fullscreen\": true}",
      "{\"fullscreen\": true, \"extra\": 1, \"extra\": 2}",
      "{\"fullscreen\": true, \"extra\": {\"a\": 1, \"a\": 2}}",
      "{\"fullscreen\": 1}",
      "{\"res_width\": \"1024\"}",
      "{\"res_width\": 1024.0}",
      "{\"res_width\": 1e3}",
      "{\"res_width\": -1}",
      "{\"fps_limit\": 4294967296}",
      "{\"fps_limit\": 18446744073709551616}",
      "{\"repo_dir\": null}",
      "{\"build_type\": 3}",
      "{\"renderer\": \"vulkan\"}",
      "{\"renderer\": \"OPENGL\"}",
      "{\"renderer\": 0}",
      "{\"repo_dir\": \"\\ud800\"}",
      "{\"repo_dir\": \"caf\xe9\"}",
      "{\"fullscreen\": true} // comment",
  };
  for (const char* text : rejected) {
    EXPECT_EQ(parse_config(text, LauncherConfig{}), std::nullopt) << text;
  }
  // Only whitespace may follow the object, and a NUL byte is none.
  for (std::string_view text : {std::string_view("{\"msaa\": 8}\0junk", 16),
                                std::string_view("{\"msaa\": 8}\0", 12),
                                std::string_view("{\"msaa\": 8\0}", 12)}) {
    // The explicit lengths carry the view past the NUL. Passed as plain C strings, the first two
    // would end after 11 characters and look like a valid object.
    EXPECT_EQ(parse_config(text, LauncherConfig{}), std::nullopt) << text.size();
  }
  // The accepted side of the limits: the top 32-bit value fits, and -0 reads as 0 although -1 is
  // rejected.
  const auto edge = parse_config("{\"fps_limit\": 4294967295, \"msaa\": -0, \"aniso\": 0}",
                                 LauncherConfig{});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->fps_limit, 4294967295u);
  EXPECT_EQ(edge->msaa, 0u);
}

// A sandbox for loading: the settings file in `cfg`, no game anywhere, a launcher path outside
// any project folder unless a test says otherwise.
class LoadConfig : public ::testing::Test {
 protected:
  // RECOMPLAUNCHER_DATA has first say over the settings path, so load_config and save_config both
  // use file(). Going through the sandbox's own environment object means the old values return
  // when the fixture is destroyed.
  void SetUp() override {
    box.env()
        .set("RECOMPLAUNCHER_DATA", cfg().string())
        .set("APPDATA", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt);
  }
  // Not created here: write_file and save_config make it when needed, so a test that has done
  // neither sees a missing file.
  fs::path cfg() const { return box.root() / "cfg"; }
  fs::path file() const { return cfg() / "launcher.json"; }
  fs::path nowhere_exe() const { return box.root() / "bin" / "umbra-launcher"; }

  // Its members are destroyed in reverse order: the working folder is restored first, then the
  // environment, and only then is the temporary folder removed.
  Sandbox box;
};

TEST_F(LoadConfig, MissingRejectedOrNonUtf8FileGivesTheDefaultsWithDetections) {
  const fs::path repo = box.root() / "umbra-recomp";
  make_project(repo);
  // Nothing is created at this path; the project is found from the folders above it, several
  // levels up.
  const fs::path exe = repo / "tools/umbra-launcher/build/release/umbra-launcher";
  const fs::path game = box.home() / "Games/Gloamhold 2";
  make_game(game);

  LauncherConfig expected;
  expected.repo_dir = repo.string();
  expected.game_dir = game.string();
  EXPECT_EQ(default_config(exe), expected);
  // No settings file has been written yet, so this is the missing-file case.
  EXPECT_EQ(load_config(exe), expected);

  // An unknown renderer name, a bad byte inside a string and a bad byte after the object. Each
  // text turns fullscreen on, so a partly applied file would differ from the expected defaults.
  for (const char* text : {"{\"fullscreen\": true, \"renderer\": \"vulkan\"}",
                           "{\"fullscreen\": true, \"custom_tex_dir\": \"\xff\"}",
                           "{\"fullscreen\": true}\n\xff"}) {
    write_file(file(), text);
    EXPECT_EQ(load_config(exe), expected) << text;
  }
  // An empty object: every default, then the fix-ups.
  write_file(file(), "{}");
  EXPECT_EQ(load_config(exe), expected);
}

TEST_F(LoadConfig, ClampsTheResolution) {
  struct Case {
    uint32_t width, height, want_width, want_height;
  };
  // Width and height are clamped separately, with no regard for the aspect ratio: 100 x 5000
  // becomes 640 x 2160.
  const Case cases[] = {
      {100, 5000, 640, 2160}, {5000, 100, 3840, 480}, {640, 480, 640, 480},
      {3840, 2160, 3840, 2160}, {0, 4294967295u, 640, 2160}, {1920, 1080, 1920, 1080},
  };
  for (const Case& c : cases) {
    write_file(file(), "{\"res_width\": " + std::to_string(c.width) +
                           ", \"res_height\": " + std::to_string(c.height) + "}");
    const LauncherConfig loaded = load_config(nowhere_exe());
    EXPECT_EQ(loaded.res_width, c.want_width) << c.width;
    EXPECT_EQ(loaded.res_height, c.want_height) << c.height;
  }
}

TEST_F(LoadConfig, ProjectFolderFixUp) {
  const fs::path stored = box.root() / "stored-recomp";
  const fs::path around = box.root() / "around-recomp";
  make_project(stored);
  make_project(around);
  const fs::path inside_exe = around / "build/umbra-launcher";
  struct Case {
    std::string stored_repo;
    fs::path exe;
    std::string expected;
  };
  // The order of preference is the folder around the launcher, then a stored folder that is still
  // a project, then nothing. A stored folder that is gone is cleared to "", unlike a stale game
  // folder, which is kept when no other is found.
  const Case cases[] = {
      // The launcher's own project folder wins even over a valid stored one.
      {stored.string(), inside_exe, around.string()},
      {"", inside_exe, around.string()},
      {stored.string(), nowhere_exe(), stored.string()},
      {(box.root() / "gone").string(), nowhere_exe(), ""},
      {"", nowhere_exe(), ""},
  };
  for (const Case& c : cases) {
    LauncherConfig stored_config;
    stored_config.repo_dir = c.stored_repo;
    // A marker that differs from the default: if it survives, the file was really read and only
    // repo_dir was corrected.
    stored_config.fullscreen = true;
    ASSERT_TRUE(save_config(stored_config).ok);
    const LauncherConfig loaded = load_config(c.exe);
    EXPECT_EQ(loaded.repo_dir, c.expected) << c.stored_repo << " / " << c.exe;
    EXPECT_TRUE(loaded.fullscreen);
  }
}

TEST_F(LoadConfig, GameFolderFixUp) {
  const fs::path stored_game = box.root() / "my-games/Gloamhold 2";
  const fs::path emptied = box.root() / "old-install";
  // The name differs in letter case from make_game's default "VAULTEX.EXE", so the folder check
  // has to accept either spelling.
  make_game(stored_game, "Vaultex.exe");
  // A data folder without the executable, which is not enough to count as a game.
  make_dirs(emptied / "Data");
  // Only named here. The game is created further down, so the first two loads have nothing to
  // detect.
  const fs::path detected = box.home() / "GOG Games/Gloamhold 2";

  auto load_with = [&](const std::string& game_dir) {
    LauncherConfig c;
    c.game_dir = game_dir;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_TRUE(save_config(c).ok);
    return load_config(nowhere_exe()).game_dir;
  };
  // Nothing detectable: a stale folder stays as stored.
  EXPECT_EQ(load_with(emptied.string()), emptied.string());
  EXPECT_EQ(load_with(""), "");

  make_game(detected);
  EXPECT_EQ(load_with(emptied.string()), detected.string());
  EXPECT_EQ(load_with(""), detected.string());
  // A folder that still holds the game is kept even though another is detectable.
  EXPECT_EQ(load_with(stored_game.string()), stored_game.string());
}

TEST_F(LoadConfig, SaveThenLoadKeepsEveryOptionAndDropsUnknownKeys) {
  const fs::path repo = box.root() / "umbra-recomp";
  make_project(repo);
  const fs::path game = box.root() / "game";
  make_game(game);

  // The folder as a JSON string: a Windows path's backslashes doubled.
  write_file(file(), "{\"future_option\": {\"nested\": true}, \"msaa\": 8, \"repo_dir\": " +
                         nlohmann::json(repo.string()).dump() + "}");
  LauncherConfig loaded = load_config(nowhere_exe());
  EXPECT_EQ(loaded.msaa, 8u);
  EXPECT_EQ(loaded.repo_dir, repo.string());
  ASSERT_TRUE(save_config(loaded).ok);
  // The file must equal the record's text exactly, so future_option is gone after one load and
  // save.
  EXPECT_EQ(read_whole(file()), config_json(loaded));

  LauncherConfig custom = custom_config();
  // The folders must be real ones for the comparison to hold: load_config would clear a repo_dir
  // that is not a project.
  custom.repo_dir = repo.string();
  custom.game_dir = game.string();
  ASSERT_TRUE(save_config(custom).ok);
  EXPECT_EQ(load_config(nowhere_exe()), custom);
  // The settings file must be the only entry, so a helper file left behind by saving would fail
  // here.
  EXPECT_EQ(test::entry_names(cfg()), std::vector<std::string>{"launcher.json"});
}

TEST(SaveConfig, CreatesMissingFoldersAndReportsFailures) {
  TempDir dir;
  const fs::path file = dir / "a/b/c/launcher.json";
  const SaveResult saved = save_config_to(LauncherConfig{}, file);
  EXPECT_TRUE(saved.ok) << saved.message;
  EXPECT_EQ(read_whole(file), config_json(LauncherConfig{}));

  // The path is taken by a folder: an error comes back and the folder is left as it was.
  make_dirs(dir / "taken" / "launcher.json" / "inner");
  // The folder in the way is not empty, so it cannot be swapped for a file without losing its
  // content.
  const SaveResult failed = save_config_to(LauncherConfig{}, dir / "taken" / "launcher.json");
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.message.empty());
  EXPECT_EQ(test::entry_names(dir / "taken"), std::vector<std::string>{"launcher.json"});

  // The folder cannot be created because a file is in the way.
  write_file(dir / "blocked", "");
  EXPECT_FALSE(save_config_to(LauncherConfig{}, dir / "blocked" / "launcher.json").ok);
}

TEST(SaveConfig, ReplacesTheFileALinkPointsToAndKeepsItsAccessRights) {
  TempDir dir;
  const fs::path real = dir / "dotfiles" / "launcher.json";
  const fs::path link = dir / "cfg" / "launcher.json";
  write_file(real, "{}");
  // Narrower than the rights a new file usually gets, so a replacement that did not copy them
  // would be noticed.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  make_dirs(link.parent_path());
  std::error_code ec;
  // The target is relative to the link's own folder: from cfg it leads to dotfiles/launcher.json.
  // Resolving it against the working folder would miss the real file.
  fs::create_symlink("../dotfiles/launcher.json", link, ec);
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();

  LauncherConfig c;
  c.msaa = 2;
  ASSERT_TRUE(save_config_to(c, link).ok);
  // Renaming a new file over the link itself would leave a regular file here and the real one
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_whole(real), config_json(c));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::entry_names(dir / "dotfiles"), std::vector<std::string>{"launcher.json"});
}

#ifndef _WIN32
// Limits the size of files this process may write, for the scope; writes past it fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. When it is ignored, the write returns an error that the
    // code under test can report.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit again
    // afterwards.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(SaveConfig, AnInterruptedWriteLeavesTheOldFileIntact) {
  TempDir dir;
  const fs::path file = dir / "launcher.json";
  LauncherConfig old_config;
  old_config.repo_dir = "/old";
  ASSERT_TRUE(save_config_to(old_config, file).ok);
  const std::string old_text = read_whole(file);

  LauncherConfig next = old_config;
  // Makes the new text longer than 4000 bytes, far above the limit of half the old text, so the
  // write is sure to fail.
  next.repo_dir = std::string(4000, 'x');
  SaveResult result;
  {
    // The limit covers each file the process writes, so the block ends before the checks, whose
    // output may itself go to a file.
    FileSizeLimit limit(old_text.size() / 2);
    result = save_config_to(next, file);
  }
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("File too large"), std::string::npos) << result.message;
  // Holds only if the new text is never written over the old file in place, since a failed write
  // would leave that file cut short.
  EXPECT_EQ(read_whole(file), old_text);
  // The unfinished copy must be removed after the failure as well.
  EXPECT_EQ(test::entry_names(dir.path()), std::vector<std::string>{"launcher.json"});
}
#endif

}  // namespace
}  // namespace umbra
