/*
 * Tests the search for the project folder and for the installed game against real files in
 * temporary folders. The small pieces come first: the folder checks, the reader for Steam's quoted
 * key and value lines, the library list and the lists of usual places. The detect_game_install
 * tests then put them together. Sandbox supplies the home folder, working folder and environment,
 * so a game installed on the machine does not affect these results. Many tests change the same
 * folder tree step by step, so each expectation depends on the files made or removed above it.
 */
#include "detect.h"

#include <gtest/gtest.h>

#include "support_folders.h"

namespace umbra {
namespace {

using test::make_dirs;
using test::make_game;
using test::make_project;
using test::Sandbox;
using test::TempDir;
using test::write_file;

// Each case builds a fresh folder with one thing missing or of the wrong kind. A plain existence
// check would pass the last two cases, where a folder carries the name of a needed file.
TEST(IsProjectDir, NeedsBothFilesAsFiles) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    bool expected;
  };
  const Case cases[] = {
      {"complete", [](const fs::path& d) { make_project(d); }, true},
      {"no shader", [](const fs::path& d) {
         // The shaders folder is made but left without umbra.vert, so the folder alone must not be
         // enough.
         write_file(d / "CMakeLists.txt", "");
         make_dirs(d / "runtime" / "shaders");
       }, false},
      {"no CMakeLists", [](const fs::path& d) { write_file(d / "runtime/shaders/umbra.vert", ""); },
       false},
      {"CMakeLists is a folder", [](const fs::path& d) {
         make_dirs(d / "CMakeLists.txt");
         write_file(d / "runtime/shaders/umbra.vert", "");
       }, false},
      {"shader is a folder", [](const fs::path& d) {
         write_file(d / "CMakeLists.txt", "");
         make_dirs(d / "runtime/shaders/umbra.vert");
       }, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(is_project_dir(dir.path()), c.expected) << c.name;
  }
  // A default-constructed path is empty and must give false, not an exception.
  EXPECT_FALSE(is_project_dir(fs::path()));
}

TEST(IsProjectDir, EmptyPathIsNotTheWorkingFolder) {
  Sandbox box;
  // Joining an empty path with "CMakeLists.txt" gives a relative name, which would be found in the
  // working folder. With a whole project there, only an explicit refusal of the empty path gives
  // false.
  make_project(box.cwd());
  EXPECT_TRUE(is_project_dir(box.cwd()));
  EXPECT_FALSE(is_project_dir(""));
}

// The three starting points are tried in turn, and from each the search climbs through the parent
// folders. The first project folder met is the answer.
TEST(FindProjectDir, WalksUpFromTheLauncherThenItsCanonicalPathThenTheWorkingFolder) {
  Sandbox box;
  const fs::path repo = box.root() / "umbra-recomp";
  const fs::path other = box.root() / "other-recomp";
  make_project(repo);
  make_project(other);
  // The launcher lies in build/release, four levels below the project. An empty file will do, as
  // it is never run.
  const fs::path exe = repo / "tools/umbra-launcher/build/release/umbra-launcher";
  write_file(exe, "");

  // Started from a build folder deep below the project.
  EXPECT_EQ(find_project_dir(exe), repo);

  // The launcher's own folder wins over the working folder.
  {
    // The change of working folder lasts for this block only, so the checks after it start from
    // the sandbox's own folder again.
    test::ScopedCwd in_other(other);
    EXPECT_EQ(find_project_dir(exe), repo);
  }

  // Reached through a link from outside: only the canonical path leads to the project.
  const fs::path link_dir = box.root() / "bin";
  // Neither bin nor its parents hold a project, so climbing from the link's own path finds nothing
  // and the link has to be resolved first.
  make_dirs(link_dir);
  fs::create_symlink(exe, link_dir / "umbra-launcher");
  EXPECT_EQ(find_project_dir(link_dir / "umbra-launcher"), repo);

  // Started from elsewhere: the working folder and its parents.
  const fs::path loose = box.root() / "loose/umbra-launcher";
  write_file(loose, "");
  {
    // The parents of the loose launcher hold no project, so the answer must come from the working
    // folder, two levels below the other project.
    test::ScopedCwd below_other(other / "runtime" / "shaders");
    EXPECT_EQ(find_project_dir(loose), other);
    // No launcher path at all is allowed and leaves just the working folder to search.
    EXPECT_EQ(find_project_dir(std::nullopt), other);
  }
  // Outside the block the working folder is no longer below a project, so the same calls find
  // nothing.
  EXPECT_EQ(find_project_dir(loose), std::nullopt);
  EXPECT_EQ(find_project_dir(std::nullopt), std::nullopt);
}

TEST(FindGameExe, MatchesTheNameInAnyAsciiCaseButOnlyAsAFile) {
  struct Case {
    const char* entry;
    bool as_folder;
    bool found;
  };
  // The whole name has to match, so both a longer name (.bak) and one without its extension are
  // refused, as is a folder with the right name.
  const Case cases[] = {
      {"VAULTEX.EXE", false, true}, {"vaultex.exe", false, true}, {"VaultEx.Exe", false, true},
      {"VAULTEX.EXE", true, false}, {"vaultex.exe", true, false}, {"VAULTEX.EXE.bak", false, false},
      {"VAULTEX", false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.as_folder) {
      make_dirs(dir / c.entry);
    } else {
      write_file(dir / c.entry, "MZ");
    }
    const auto found = find_game_exe(dir.path());
    EXPECT_EQ(found.has_value(), c.found) << c.entry << (c.as_folder ? " (folder)" : "");
    // The path comes back with the spelling found on disk, not the one searched for. On a file
    // system that tells cases apart, another spelling would not open.
    if (found && c.found) EXPECT_EQ(*found, dir / c.entry);
  }
  TempDir dir;
  // A folder that does not exist gives no value instead of an error.
  EXPECT_EQ(find_game_exe(dir / "missing"), std::nullopt);
}

TEST(HasDataDir, AcceptsADataFolderInAnyAsciiCase) {
  struct Case {
    const char* entry;
    bool as_folder;
    bool expected;
  };
  // Same rule with the kinds swapped: here the entry must be a folder, and "Data2" shows that a
  // matching beginning is not enough.
  const Case cases[] = {
      {"Data", true, true},  {"data", true, true},  {"DATA", true, true},
      {"dAtA", true, true},  {"data", false, false}, {"DATA", false, false},
      {"Data2", true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.as_folder) {
      make_dirs(dir / c.entry);
    } else {
      write_file(dir / c.entry, "");
    }
    EXPECT_EQ(has_data_dir(dir.path()), c.expected) << c.entry;
  }
  TempDir dir;
  EXPECT_FALSE(has_data_dir(dir / "missing"));
}

// The first quoted token on the line is the key, compared without regard to case, and the second
// is the value. Text outside the quotes is skipped.
TEST(VdfPair, ReadsQuotedTokensWithEscapes) {
  struct Case {
    std::string line;
    const char* key;
    std::optional<std::string> value;
  };
  // A backslash is dropped and the character after it kept as it is, so a\tb in the file reads as
  // "atb", not as a tab. A missing closing quote ends the value at the end of the line, and a lone
  // backslash there is dropped. A line with a key and no second token gives no value.
  const Case cases[] = {
      {"\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"", "path", "D:\\SteamLibrary"},
      {"\"Path\" \"/games\"", "path", "/games"},
      {"\"PATH\" \"/games\"", "path", "/games"},
      {"\"path\"", "path", std::nullopt},
      {"\"paths\" \"/games\"", "path", std::nullopt},
      {"\"label\" \"path\"", "path", std::nullopt},
      {"  \"installdir\"  \"Gloamhold 2\" // comment", "installdir", "Gloamhold 2"},
      {"\"name\" \"say \\\"hi\\\"\"", "name", "say \"hi\""},
      {"\"name\" \"a\\tb\"", "name", "atb"},
      {"\"name\" \"unterminated", "name", "unterminated"},
      {"\"name\" \"trailing\\", "name", "trailing"},
      {"x\"name\"y\"v\"z \"ignored\"", "name", "v"},
      {"\"\" \"\"", "", ""},
      {"", "path", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vdf_pair(c.line, c.key), c.value) << c.line;
}

// The link and the path ending in "/./" lead to the folder already listed and are dropped. So are
// the plain file and the missing folder.
TEST(AddLibrary, KeepsFoldersOnceByTheirCanonicalForm) {
  TempDir dir;
  make_dirs(dir / "lib");
  fs::create_directory_symlink(dir / "lib", dir / "link");
  write_file(dir / "file", "");

  std::vector<fs::path> libs;
  add_library(libs, dir / "lib");
  add_library(libs, dir / "link");
  add_library(libs, dir / "lib" / "." / "");
  add_library(libs, dir / "file");
  add_library(libs, dir / "missing");
  add_library(libs, dir.path());
  // Entries keep the order and the spelling in which they were first added, which matters because
  // the search tries libraries in list order.
  EXPECT_EQ(libs, (std::vector<fs::path>{dir / "lib", dir.path()}));
}

// The order of these lists is the order of the search, so the places checked by index are part of
// the behaviour.
TEST(SearchLists, HomeFoldersOnlyWhenAHomeIsKnown) {
  Sandbox box;
  const std::string h = box.home().string();
  EXPECT_EQ(steam_roots(), (std::vector<fs::path>{
                               "C:\\Program Files (x86)\\Steam",
                               "C:\\Program Files\\Steam",
                               h + "/.local/share/Steam",
                               h + "/.steam/steam",
                               h + "/.steam/root",
                               h + "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                               h + "/snap/steam/common/.local/share/Steam",
                               h + "/Library/Application Support/Steam",
                           }));
  // Three Windows folders come first, then seven below the home folder. Index 3 is therefore the
  // first home entry and index 9 the last.
  EXPECT_EQ(fixed_game_dirs().size(), 10u);
  EXPECT_EQ(fixed_game_dirs()[3], fs::path(h + "/Games/Heroic/Gloamhold 2"));
  EXPECT_EQ(fixed_game_dirs()[9], fs::path(h + "/.wine/drive_c/Program Files/Hollowmere/Gloamhold 2"));

  // USERPROFILE stands in only when HOME is not set.
  box.env().set("HOME", std::nullopt).set("USERPROFILE", "/profile");
  EXPECT_EQ(steam_roots()[2], fs::path("/profile/.local/share/Steam"));

  box.env().set("HOME", "");
  // HOME set to nothing still counts as set: USERPROFILE is not consulted, and the path becomes
  // relative.
  EXPECT_EQ(steam_roots()[2], fs::path(".local/share/Steam"));

  box.env().set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  EXPECT_EQ(steam_roots(), (std::vector<fs::path>{"C:\\Program Files (x86)\\Steam",
                                                  "C:\\Program Files\\Steam"}));
  EXPECT_EQ(fixed_game_dirs(), (std::vector<fs::path>{
                                   "C:\\GOG Games\\Gloamhold 2",
                                   "C:\\Program Files (x86)\\GOG Galaxy\\Games\\Gloamhold 2",
                                   "C:\\Program Files (x86)\\Hollowmere\\Gloamhold 2",
                               }));
}

// A Steam library below the sandbox home, with the given games under steamapps/common.
fs::path steam_common(const fs::path& library) { return library / "steamapps" / "common"; }

// Writes a manifest with Windows line ends, an oddly cased key, and a second installdir line as a
// decoy that must be ignored. The name goes in unescaped, so it must not hold quotes or
// backslashes.
void write_manifest(const fs::path& library, const std::string& installdir) {
  write_file(library / "steamapps" / "appmanifest_4907315.acf",
             "\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"4907315\"\r\n\t\"InstallDir\"\t\t\"" +
                 installdir + "\"\r\n\t\"installdir\"\t\t\"Second Place\"\r\n}\r\n");
}

TEST(DetectGameInstall, FollowsLibraryFoldersFromBothFiles) {
  Sandbox box;
  const fs::path root = box.home() / ".local/share/Steam";
  // A Steam folder has to exist before its library files are looked at.
  make_dirs(root);
  // A library named with a backslash, as a Windows path is written (escaped) in the file.
  const fs::path lib_a = box.root() / "lib\\a";
  const fs::path lib_b = box.root() / "lib_b";
  // The first file lists the Steam folder itself and lib\a. The source text "lib\\\\a" is written
  // to the file as lib\\a, which unescapes to the folder name lib\a.
  write_file(root / "steamapps" / "libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() +
                 "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"PATH\"\t\t\"" + box.root().path().string() +
                 "/lib\\\\a\"\n\t\t\"label\"\t\t\"\"\n\t}\n}\n");
  write_file(root / "config" / "libraryfolders.vdf", "\"Path\" \"" + lib_b.string() + "\"\n");

  // Only the library from config/libraryfolders.vdf holds a game so far, so finding it proves that
  // the second file is read as well.
  make_game(steam_common(lib_b) / "Gloamhold 2");
  EXPECT_EQ(detect_game_install(), steam_common(lib_b) / "Gloamhold 2");

  // The first file's libraries come first.
  make_game(steam_common(lib_a) / "GloamHold2");
  EXPECT_EQ(detect_game_install(), steam_common(lib_a) / "GloamHold2");

  // A Steam hit wins over every fixed folder.
  make_game(box.home() / "Games/Heroic/Gloamhold 2");
  EXPECT_EQ(detect_game_install(), steam_common(lib_a) / "GloamHold2");
}

TEST(DetectGameInstall, ALibraryPathIsUnescapedOnce) {
  Sandbox box;
  const fs::path root = box.home() / ".steam/steam";
  make_dirs(root);
  // Two backslashes in the folder's name, as a network share path starts, are four in the file.
  const fs::path share = box.root() / "\\\\server";
  // Eight backslashes in the source text are four in the file and two after one round of
  // unescaping. A second round would leave one and miss the folder.
  write_file(root / "steamapps" / "libraryfolders.vdf",
             "\t\t\"path\"\t\t\"" + box.root().path().string() + "/\\\\\\\\server\"\n");
  make_game(steam_common(share) / "Gloamhold 2");
  EXPECT_EQ(detect_game_install(), steam_common(share) / "Gloamhold 2");
}

// The best candidate is taken away at each step, so each expectation shows what comes next in
// line.
TEST(DetectGameInstall, TriesManifestThenFixedNamesThenTheListingPerLibrary) {
  Sandbox box;
  const fs::path lib = box.home() / ".steam/steam";
  make_dirs(steam_common(lib));

  // The manifest's installdir (first matching line only, key in any case) comes first.
  write_manifest(lib, "Custom Place");
  make_game(steam_common(lib) / "Custom Place");
  make_game(steam_common(lib) / "Gloamhold 2");
  make_game(steam_common(lib) / "Second Place");
  EXPECT_EQ(detect_game_install(), steam_common(lib) / "Custom Place");

  // An installdir without the executable does not stop the search: fixed names next.
  fs::remove(steam_common(lib) / "Custom Place" / "VAULTEX.EXE");
  // The manifest still names Custom Place here; only its executable is gone.
  EXPECT_EQ(detect_game_install(), steam_common(lib) / "Gloamhold 2");

  // Then any folder whose lower-cased name holds "gloam" and "hold".
  fs::remove_all(steam_common(lib) / "Gloamhold 2");
  make_dirs(steam_common(lib) / "Gloamhold 2 Soundtrack");  // no executable
  write_file(steam_common(lib) / "gloamhold.txt", "");      // not a folder
  make_game(steam_common(lib) / "The HOLD of [Gloam] - GOTY", "vaultex.exe");
  // Second Place still holds a complete game at this point. That it is not returned shows that the
  // second installdir line is never used.
  EXPECT_EQ(detect_game_install(), steam_common(lib) / "The HOLD of [Gloam] - GOTY");

  // A folder named like the executable is no executable.
  fs::remove_all(steam_common(lib) / "The HOLD of [Gloam] - GOTY");
  // The name passes the listing's test for "gloam" and "hold", so only the check that the
  // executable is a file can turn this folder down.
  make_dirs(steam_common(lib) / "Gloam Hold" / "VAULTEX.EXE");
  EXPECT_EQ(detect_game_install(), std::nullopt);
}

TEST(DetectGameInstall, SkipsUnreadableSteamFiles) {
  Sandbox box;
  const fs::path root = box.home() / ".local/share/Steam";
  const fs::path lib = box.root() / "lib";
  make_game(steam_common(lib) / "Gloamhold 2");
  // The byte 0xff never occurs in valid UTF-8. Such a file must yield no library and no error.
  write_file(root / "steamapps" / "libraryfolders.vdf", "\"path\" \"" + lib.string() + "\xff\"\n");
  EXPECT_EQ(detect_game_install(), std::nullopt);
  write_file(root / "steamapps" / "libraryfolders.vdf", "\"path\" \"" + lib.string() + "\"\n");
  EXPECT_EQ(detect_game_install(), steam_common(lib) / "Gloamhold 2");
}

// Games are added from the end of the fixed list towards its start, so each new one must win over
// all those added before it.
TEST(DetectGameInstall, FixedFoldersInOrderAndOnlyWithAHome) {
  Sandbox box;
  EXPECT_EQ(detect_game_install(), std::nullopt);

  make_game(box.home() / ".wine/drive_c/Program Files/Hollowmere/Gloamhold 2", "vaultex.exe");
  EXPECT_EQ(detect_game_install(),
            box.home() / ".wine/drive_c/Program Files/Hollowmere/Gloamhold 2");
  make_game(box.home() / "GOG Games/Gloamhold 2");
  EXPECT_EQ(detect_game_install(), box.home() / "GOG Games/Gloamhold 2");
  make_game(box.home() / "Games/gloam-hold-2");
  EXPECT_EQ(detect_game_install(), box.home() / "Games/gloam-hold-2");
  make_game(box.home() / "Games/Heroic/Gloamhold 2");
  EXPECT_EQ(detect_game_install(), box.home() / "Games/Heroic/Gloamhold 2");

  // A data folder alone does not make a game folder.
  fs::remove(box.home() / "Games/Heroic/Gloamhold 2/VAULTEX.EXE");
  // The search passes over the folder without its executable and takes the next one in the list.
  EXPECT_EQ(detect_game_install(), box.home() / "Games/gloam-hold-2");

  // Without HOME and USERPROFILE only the fixed Windows folders are tried.
  box.env().set("HOME", std::nullopt);
  EXPECT_EQ(detect_game_install(), std::nullopt);
  box.env().set("USERPROFILE", box.home().string());
  // With the same folder given through USERPROFILE, the home entries are back.
  EXPECT_EQ(detect_game_install(), box.home() / "Games/gloam-hold-2");
}

}  // namespace
}  // namespace umbra
