// Windows folders: the settings file under %APPDATA%, and the game found through Steam's
// library list (drive letters, backslashes doubled in the file) and in the fixed GOG folder,
// planted on the real C: drive.
#include <gtest/gtest.h>

#include "detect.h"
#include "settings.h"
#include "support_env.h"
#include "support_folders.h"

namespace umbra {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(WindowsFolders, SettingsLiveUnderAppDataAndComeBack) {
  TempDir root;
  const fs::path appdata = root / "Application Data" / "Roaming";
  ScopedEnv env;
  env.set("RECOMPLAUNCHER_DATA", std::nullopt).set("APPDATA", path_text(appdata));
  const fs::path file = config_file_path();
  EXPECT_EQ(path_text(file), path_text(appdata) + "\\umbra-recomp\\launcher.json");

  LauncherConfig config = load_config();
  config.msaa = 8;
  config.custom_tex_dir = "D:\\Textures\\HD pack";
  config.renderer = Renderer::OpenGL;
  const SaveResult saved = save_config(config);
  ASSERT_TRUE(saved.ok) << saved.message;
  ASSERT_TRUE(is_file(file));
  EXPECT_NE(test::read_whole(file).find("\"D:\\\\Textures\\\\HD pack\""), std::string::npos);
  const LauncherConfig back = load_config();
  EXPECT_EQ(back.msaa, 8u);
  EXPECT_EQ(back.custom_tex_dir, "D:\\Textures\\HD pack");
  EXPECT_EQ(back.renderer, Renderer::OpenGL);

  // RECOMPLAUNCHER_DATA comes first.
  env.set("RECOMPLAUNCHER_DATA", path_text(root / "data"));
  EXPECT_EQ(path_text(config_file_path()), path_text(root / "data") + "\\launcher.json");
}

// A folder on the C: drive for the test, removed afterwards unless it was there before (a real
// Steam or GOG folder is never touched).
class PlantedFolder {
 public:
  explicit PlantedFolder(fs::path p) : path_(std::move(p)), was_there_(fs::exists(path_)) {}
  ~PlantedFolder() {
    if (was_there_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  bool was_there() const { return was_there_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool was_there_;
};

std::string vdf_escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

TEST(WindowsFolders, SteamLibraryListThenTheFixedGogFolder) {
  PlantedFolder steam("C:\\Program Files (x86)\\Steam");
  PlantedFolder gog("C:\\GOG Games");
  if (steam.was_there() || gog.was_there()) GTEST_SKIP() << "a real Steam or GOG folder is here";
  ScopedEnv env;
  env.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);

  TempDir root;
  const fs::path library = root / text_path("Steam Library \xe2\x9a\x94");
  const fs::path game = library / "steamapps" / "common" / "Gloamhold 2";
  test::make_game(game);
  test::write_file(steam.path() / "steamapps" / "libraryfolders.vdf",
                   "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n"
                   "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n\t}\r\n"
                   "\t\"1\"\r\n\t{\r\n\t\t\"path\"\t\t\"" +
                       vdf_escaped(path_text(library)) + "\"\r\n\t}\r\n}\r\n");
  auto found = detect_game_install();
  ASSERT_TRUE(found);
  // The ordinary form: the game joins "Data/..." to it, which an extended-length path refuses.
  EXPECT_EQ(path_text(*found), path_text(game));

  fs::remove_all(steam.path());
  test::make_game(gog.path() / "Gloamhold 2", "vaultex.exe");
  found = detect_game_install();
  ASSERT_TRUE(found);
  EXPECT_EQ(path_text(*found), "C:\\GOG Games\\Gloamhold 2");
  EXPECT_TRUE(find_game_exe(*found));
}

}  // namespace
}  // namespace umbra
