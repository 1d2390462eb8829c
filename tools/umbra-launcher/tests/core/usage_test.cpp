// What the real umbra-launcher says about itself (-h, --help, --version), and its install:
// cmake --install into a staging folder gives the program, a desktop entry that
// desktop-file-validate accepts and an SVG icon, and the entry's working folder is one where
// the installed program finds its project folder.
#include "main/usage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "support_fs.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each row pairs a command line with the word find_info_word must give, nullopt when it holds
// none. The argument after a bare --play or --prepare is taken as its folder, so an info word
// there does not count, while --prepare=G already carries its folder and leaves the next argument
// free. The last row holds near misses: wrong case, a single dash, a value, no dash.
TEST(Usage, InfoWordsOutsideTheFolderOfPrepareOrPlay) {
  struct Case {
    std::vector<std::string> args;
    std::optional<InfoWord> word;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--help"}, InfoWord::Help},
      {{"-h"}, InfoWord::Help},
      {{"--version"}, InfoWord::Version},
      {{"--version", "--help"}, InfoWord::Version},  // the first counts
      {{"--play", "G", "--fullscreen", "-h"}, InfoWord::Help},
      {{"--prepare=G", "--version"}, InfoWord::Version},
      {{"--prepare", "--help"}, std::nullopt},  // the folder of --prepare
      {{"--play", "--version"}, std::nullopt},
      {{"--Help", "-help", "--version=2", "help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // An empty argument list must not be indexed, hence the check before args[0].
    EXPECT_EQ(find_info_word(c.args), c.word) << (c.args.empty() ? "" : c.args[0]) << " " << c.args.size();
  }
}

#ifndef _WIN32

// The code stays -1 unless the program ended by itself, so a failed start or a signal cannot pass
// for an expected 0 or 1.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs a program through run_captured and flattens the result for the checks. A failed start is
// reported by EXPECT, which does not stop the test, so the caller still gets an Outcome, with code
// -1.
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
        std::vector<std::pair<std::string, std::string>> env = {}) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd;
  spec.env = std::move(env);
  spec.stdin_mode = StdioMode::Null;
  const CapturedRun r = run_captured(spec);
  EXPECT_TRUE(r.status) << r.error;
  Outcome result;
  if (r.status && !r.status->signal) result.code = static_cast<int>(r.status->code);
  result.out = r.out;
  result.err = r.err;
  return result;
}

// Keeps the line feed: in "ab\ncd" it is found at 2, so substr(0, 3) gives "ab\n". Without one,
// npos + 1 wraps to 0 and the result is empty, so an unfinished line never matches an expected
// one.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// The words are answered before anything else: no window (no display is needed), no search,
// nothing on standard error.
TEST(Usage, HelpAndVersionOfTheRealProgram) {
  TempDir cwd;
  const std::string usage =
      "Usage: umbra-launcher [--prepare <game folder> [--force] | --play <game folder> [flags]]\n";
  const std::string version = "umbra-launcher " UMBRA_TEST_LAUNCHER_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--version"}, version},
      {{"--play", cwd.path().string(), "--opengl", "--help"}, usage},
      {{"--version", "-h"}, version},
  };
  for (const Case& c : cases) {
    // The display variables are emptied so that an answer which needed a window would show up here
    // even on a desktop machine.
    const Outcome r = run(UMBRA_TEST_LAUNCHER_EXE, c.args, cwd.path(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(first_line(r.out), c.first_line);
  }
  // The whole output is compared this time, so nothing may follow the version line.
  EXPECT_EQ(run(UMBRA_TEST_LAUNCHER_EXE, {"--version"}, cwd.path()).out, version);
  const std::string help = run(UMBRA_TEST_LAUNCHER_EXE, {"--help"}, cwd.path()).out;
  // A part that begins with a line feed and two spaces must start an indented line of its own; a
  // mention of the option inside another line would not match.
  for (const char* part : {"\n  --prepare <folder>, --prepare=<folder>\n", "\n  --play <folder>, --play=<folder>\n",
                           "\n  --force ", "\n  --vulkan, --opengl ", "\n  --rt, --no-rt ", "\n  --pt, --no-pt ",
                           "\n  --ssao, --no-ssao ", "\n  --bloom, --no-bloom ", "\n  --enhancements, --no-enhancements\n",
                           "\n  --fullscreen, --windowed\n", "\n  --fps-hud ", "\n  --fe2d ", "\n  --nomovies ",
                           "\n  -h, --help ", "\n  --version ", "\"progress <fraction> <text>\"",
                           "\"wrong-input game <text>\"", "\nExit code: 0 on success, 1 "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }

  // The folder of a bare --prepare is a folder, whatever its name.
  const Outcome prepare = run(UMBRA_TEST_LAUNCHER_EXE, {"--prepare", "--help"}, cwd.path());
  // The folder named "--help" is looked for in an empty temporary folder, so the run ends with the
  // missing game file instead of the usage text.
  EXPECT_EQ(prepare.code, 1);
  EXPECT_EQ(prepare.out, "wrong-input game Missing VAULTEX.EXE in the selected Gloamhold 2 folder.\n");
}

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_keys(const std::string& text) {
  // Splits each line at its first '=', so "A=b=c" gives key "A" and value "b=c". Group headers
  // without '=' and comments are passed over, and a repeated key keeps its last value.
  std::map<std::string, std::string> keys;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // npos has to be caught here: npos + 1 would wrap to 0 and the loop would read the same last
    // line for ever.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const size_t eq = line.find('=');
    // Finding an '=' also proves that the line is not empty, which line.front() needs.
    if (eq != std::string_view::npos && line.front() != '#') keys[std::string(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return keys;
}

// Installs with a prefix and a DESTDIR together: the files land below the staging folder, while
// the paths written in the desktop entry must name the prefix alone.
TEST(Install, StagedInstallHasTheProgramAValidDesktopEntryAndAnIcon) {
  TempDir dir;
  const fs::path stage = dir / "stage";
  const fs::path prefix = dir / "opt" / "umbra launcher";  // a space, as in many home folders
  const Outcome install = run(UMBRA_TEST_CMAKE, {"--install", UMBRA_TEST_LAUNCHER_BUILD_DIR, "--prefix", prefix.string()},
                          dir.path(), {{"DESTDIR", stage.string()}});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  // Joining an absolute path with / would drop the stage, so the root is taken off first: /t/opt/x
  // becomes /t/stage/t/opt/x.
  const fs::path root = stage / prefix.relative_path();
  EXPECT_FALSE(fs::exists(prefix)) << "DESTDIR is honoured";

  const fs::path program = root / "bin" / "umbra-launcher";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(run(program.string(), {"--version"}, dir.path()).out, "umbra-launcher " UMBRA_TEST_LAUNCHER_VERSION "\n");

  const fs::path icon = root / "share" / "icons" / "hicolor" / "scalable" / "apps" / "umbra-launcher.svg";
  ASSERT_TRUE(fs::is_regular_file(icon));
  const std::string svg = test::read_whole(icon);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  const fs::path entry = root / "share" / "applications" / "umbra-launcher.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string text = test::read_whole(entry);
  EXPECT_EQ(first_line(text), "[Desktop Entry]\n");
  // Not const, because the checks below use operator[]: a missing key reads as an empty string and
  // fails its comparison.
  std::map<std::string, std::string> keys = desktop_keys(text);
  const std::string installed = (prefix / "bin" / "umbra-launcher").string();  // without DESTDIR
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Gloamhold 2 — Recomp Launcher");
  // Exec is a command line, so the path with its space needs quotes; TryExec is a plain path and
  // has none.
  EXPECT_EQ(keys["Exec"], "\"" + installed + "\"");
  EXPECT_EQ(keys["TryExec"], installed);
  // The entry names the icon by its bare name, without folder or suffix, so the file's stem must
  // match for an icon theme lookup to find it.
  EXPECT_EQ(keys["Icon"], icon.stem().string());
  EXPECT_EQ(keys["Terminal"], "false");

  // Started where the entry starts it, the installed program (far from this project's tree)
  // finds its project folder: the preparation gets as far as the game folder.
  const std::string project = UMBRA_TEST_LAUNCHER_PROJECT_DIR;
  if (project.empty()) {
    // Asked with count, since keys["Path"] would itself add the key.
    EXPECT_EQ(keys.count("Path"), 0u);
  } else {
    EXPECT_EQ(keys["Path"], project);
    // The "no game" folder is never created, so the preparation stops at that check.
    const Outcome prepare = run(program.string(), {"--prepare", (dir / "no game").string()}, keys["Path"]);
    EXPECT_EQ(prepare.code, 1) << prepare.err;
    EXPECT_EQ(prepare.out, "wrong-input game Missing VAULTEX.EXE in the selected Gloamhold 2 folder.\n");
  }

  const auto validator = find_on_path("desktop-file-validate");
  // A missing validator fails the test instead of skipping it.
  ASSERT_TRUE(validator) << "desktop-file-validate is missing (Debian's desktop-file-utils, see scripts/setup.sh)";
  const Outcome validate = run(validator->string(), {entry.string()}, dir.path());
  EXPECT_EQ(validate.code, 0) << validate.out << validate.err;
  // The validator can print hints and warnings and still exit with 0, so silence is required as
  // well.
  EXPECT_EQ(validate.out + validate.err, "");
}

#endif  // _WIN32

}  // namespace
}  // namespace umbra
