/*
 * Tests the checklist of build tools and the facts about the project and game folders that
 * check_environment gathers. Most tests put small shell scripts in place of the tools and narrow
 * PATH to them, so the machine's own tools play no part. The single probes come first and the
 * complete list of ten rows after them. Several tests pick rows by index, so the order of the rows
 * matters. The last two tests differ: one runs the real cmake and ninja on a small project, the
 * other checks the machine it runs on.
 */
#include "env_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "detect.h"
#include "child_process.h"
#include "pipeline_support_run.h"
#include "support_folders.h"
#include "support_tools.h"

namespace umbra {
namespace {

using test::FakeTools;
using test::make_dirs;
using test::make_game;
using test::make_project;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The exit status decides whether there is an answer at all: a tool that prints a version and then
// fails, or is killed by a signal, gives none.
TEST(ProbeTool, GivesTheFirstOutputLineTrimmedOrNone) {
  FakeTools tools;
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> expected;
  };
  // No output on stdout reads as "ok", even when there is text on stderr. A blank first line is
  // still a first line and gives an empty text instead. A byte that is not UTF-8 becomes the
  // replacement character. The tool that reads its input gets "[]" at once, since it finds nothing
  // to read and must not wait for the user.
  const Case cases[] = {
      {"version", "echo 'tool version 3.25.1'", "tool version 3.25.1"},
      {"lines", "printf '  cmake version 3.25.1 \\t\\n\\nCMake suite maintained\\n'",
       "cmake version 3.25.1"},
      {"crlf", "printf 'v1.2\\r\\nnext\\r\\n'", "v1.2"},
      {"silent", "exit 0", "ok"},
      {"stderr-only", "echo 'to stderr' >&2", "ok"},
      {"blank-first", "printf '\\nsecond\\n'", ""},
      {"no-newline", "printf 'last'", "last"},
      {"not-utf8", "printf 'caf\\351 1.0\\n'", "caf\xEF\xBF\xBD 1.0"},
      {"fails", "echo 'tool 1.0'; exit 1", std::nullopt},
      {"killed", "kill -9 $$", std::nullopt},
      {"reads-stdin", "read line; echo \"got [$line]\"", "got []"},
  };
  for (const Case& c : cases) tools.add(c.name, c.body);
  ScopedEnv env;
  tools.only_on_path(env);
  for (const Case& c : cases) EXPECT_EQ(probe_tool(c.name, {}), c.expected) << c.name;
  EXPECT_EQ(probe_tool("missing-tool", {"--version"}), std::nullopt);

  // The arguments reach the tool as they are, one by one.
  tools.add("echo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo");
  // Expecting "$HOME" and the quotes back unchanged shows that no shell comes between the launcher
  // and the tool, and that "a b" stays one argument.
  EXPECT_EQ(probe_tool("echo-args", {"--modversion", "a b", "$HOME", "'q'"}),
            "[--modversion][a b][$HOME]['q']");
}

#ifndef _WIN32
// A tool that never answers (here it leaves a child holding its output open) holds the window
// for the probe's time limit only; its row then says so.
TEST(CheckEnvironment, AToolThatDoesNotAnswerFailsItsRowAfterTheLimit) {
  // The script starts a sleep, notes its process id and waits for it, so neither ends by itself
  // within the test. The sleep is called by its full path because PATH is about to hold the fake
  // tools alone.
  FakeTools tools;
  TempDir dir;
  const fs::path pid = dir / "hung.pid";
  tools.add("ninja", "/bin/sleep 600 & echo $! > '" + pid.string() + "'; wait");
  ScopedEnv env;
  tools.only_on_path(env);
  env.set("VULKAN_SDK", std::nullopt);
  // The last argument shortens the probe's time limit from its usual 30 seconds, so that the test
  // need not wait that long.
  const EnvStatus s = check_environment("", "", std::nullopt, std::chrono::milliseconds(300));
  ASSERT_EQ(s.checks.size(), 10u);
  EXPECT_EQ(s.checks[2], (ToolCheck{"ninja", "ninja did not answer within 300 ms", false}));
  EXPECT_EQ(no_answer_detail("ninja"), "ninja did not answer within 30 s");
  EXPECT_EQ(s.checks[1], (ToolCheck{"cmake", "cmake not found in PATH", false}));
  // Ending just the script would leave the sleep running with the output open, so the processes a
  // tool has started must be gone too.
  EXPECT_TRUE(test::process_gone(test::read_pid(pid)));
}
#endif

TEST(ToolRuns, TrueOnlyWhenVersionExitsWithZero) {
  FakeTools tools;
  // The script exits with 3 unless its first argument is --version, so a pass also proves which
  // argument was sent.
  tools.add("good", "[ \"$1\" = --version ] || exit 3; echo 1.0");
  tools.add("bad", "echo 1.0; exit 1");
  ScopedEnv env;
  tools.only_on_path(env);
  EXPECT_TRUE(tool_runs("good"));
  EXPECT_FALSE(tool_runs("bad"));
  EXPECT_FALSE(tool_runs("missing-tool"));
}

// A pkg-config that knows the given "name version" pairs.
void add_pkg_config(FakeTools& tools, const std::string& known) {
  // Each entry is one word, "name=version". For sdl2=2.26.5 the part before the equals sign is
  // compared with the package asked for, and the part after it is printed. Unknown packages exit
  // with 1, and any request other than --modversion exits with 2.
  tools.add("pkg-config",
            "[ \"$1\" = --modversion ] || exit 2\n"
            "for entry in " + known + "; do\n"
            "  name=${entry%%=*}; version=${entry#*=}\n"
            "  if [ \"$name\" = \"$2\" ]; then echo \"$version\"; exit 0; fi\n"
            "done\n"
            "echo \"Package $2 was not found\" >&2; exit 1");
}

TEST(PkgConfigCheck, VersionOrMissingHint) {
  FakeTools tools;
  add_pkg_config(tools, "sdl2=2.26.5");
  ScopedEnv env;
  tools.only_on_path(env);
  // The "v" is put in front by the check itself; pkg-config answers with the bare number.
  EXPECT_EQ(pkg_config_check("SDL2", "sdl2"), (ToolCheck{"SDL2", "v2.26.5", true}));
  EXPECT_EQ(pkg_config_check("libpng", "libpng"),
            (ToolCheck{"libpng", "pkg-config 'libpng' missing", false}));
}

// The places are filled in reverse order of preference, so each new file must change the answer.
TEST(FindPrebuiltLifter, BesideTheLauncherThenTheReleaseBuildFolder) {
  TempDir dir;
  const fs::path exe = dir / "bin" / "umbra-launcher";
  const fs::path repo = dir / "umbra-recomp";
  const fs::path beside = dir / "bin" / lifter_file_name();
  const fs::path built = repo / "tools/umbra-lifter/build/release" / lifter_file_name();
  make_dirs(dir / "bin");
  EXPECT_EQ(find_prebuilt_lifter(repo, exe), std::nullopt);

  write_file(built, "");
  EXPECT_EQ(find_prebuilt_lifter(repo, exe), built);
  // Without a project folder there is no release folder to look in, so the built lifter is not
  // found.
  EXPECT_EQ(find_prebuilt_lifter("", exe), std::nullopt);

  write_file(beside, "");
  // Both lifters exist now, and the one beside the launcher wins.
  EXPECT_EQ(find_prebuilt_lifter(repo, exe), beside);
  EXPECT_EQ(find_prebuilt_lifter("", exe), beside);

  // A folder of that name is no lifter.
  fs::remove(beside);
  make_dirs(beside);
  EXPECT_EQ(find_prebuilt_lifter("", exe), std::nullopt);
}

std::vector<ToolCheck> rows_of(const EnvStatus& s) { return s.checks; }

// The list keeps all its rows when tools are missing, and each failed row says what is lacking.
TEST(CheckEnvironment, OnlyGccAndVulkanSdkWithoutPkgConfig) {
  FakeTools tools;
  tools.add_version("gcc", "gcc (Debian 12.2.0-14) 12.2.0");
  ScopedEnv env;
  tools.only_on_path(env);
  env.set("VULKAN_SDK", "");
  TempDir dir;

  // No lifter lies beside this launcher path, so the first row falls back to the tool that builds
  // one. That tool is cmake, which is why the first two rows are the same.
  const EnvStatus s = check_environment("", "", dir / "bin" / "umbra-launcher");
  EXPECT_FALSE(s.clang_ok);
  EXPECT_TRUE(s.gcc_ok);
  EXPECT_EQ(rows_of(s), (std::vector<ToolCheck>{
                            {"cmake", "cmake not found in PATH", false},
                            {"cmake", "cmake not found in PATH", false},
                            {"ninja", "ninja not found in PATH", false},
                            {"C/C++ compiler", "gcc found", true},
                            {"glslc", "glslc not found in PATH", false},
                            {"SDL2", "pkg-config 'sdl2' missing", false},
                            {"Vulkan", "Vulkan headers/loader found", true},
                            {"OpenGL", "built-in (opengl32)", true},
                            {"FFmpeg (libavcodec)", "pkg-config 'libavcodec' missing", false},
                            {"libpng", "pkg-config 'libpng' missing", false},
                        }));

  // With the variable gone and no pkg-config to ask, nothing vouches for Vulkan any more and the
  // row gives the install hint.
  env.set("VULKAN_SDK", std::nullopt);
  EXPECT_EQ(check_environment("", "", dir / "bin" / "umbra-launcher").checks[6],
            (ToolCheck{"Vulkan", "install mingw-w64-clang-x86_64-vulkan-devel or Vulkan SDK",
                       false}));
  // The working gcc is replaced by one that fails. Being on PATH is not enough; the compiler has
  // to run.
  tools.add("gcc", "exit 1");
  EXPECT_EQ(check_environment("", "", dir / "bin" / "umbra-launcher").checks[3],
            (ToolCheck{"C/C++ compiler", "missing (install clang or gcc)", false}));
}

TEST(CheckEnvironment, EveryToolPresentWithAReadyLifter) {
  FakeTools tools;
  tools.add_version("clang", "Debian clang version 14.0.6");
  tools.add_version("gcc", "gcc (Debian 12.2.0-14) 12.2.0");
  tools.add_version("cmake", "cmake version 3.25.1");
  // This tool succeeds without printing anything, so its row must show "ok" in place of a version.
  tools.add("ninja", "exit 0");
  tools.add_version("glslc", "shaderc v2023.2");
  add_pkg_config(tools, "sdl2=2.26.5 vulkan=1.3.239 libavcodec=59.37.100 libpng=1.6.39");
  ScopedEnv env;
  tools.only_on_path(env);
  // Without the variable, the Vulkan row can be ok only through pkg-config's answer for "vulkan".
  env.set("VULKAN_SDK", std::nullopt);

  TempDir dir;
  const fs::path exe = dir / "bin" / "umbra-launcher";
  const fs::path lifter = dir / "bin" / lifter_file_name();
  write_file(lifter, "");

  // The project folder does not exist, yet the first row is ok, because the lifter beside the
  // launcher needs no project. With both compilers present, the compiler row names clang.
  const EnvStatus s = check_environment((dir / "not-a-project").string(), "", exe);
  EXPECT_TRUE(s.clang_ok);
  EXPECT_TRUE(s.gcc_ok);
  EXPECT_EQ(rows_of(s), (std::vector<ToolCheck>{
                            {"umbra-lifter", "prebuilt (" + lifter.string() + ")", true},
                            {"cmake", "cmake version 3.25.1", true},
                            {"ninja", "ok", true},
                            {"C/C++ compiler", "clang found", true},
                            {"glslc", "shaderc v2023.2", true},
                            {"SDL2", "v2.26.5", true},
                            {"Vulkan", "Vulkan headers/loader found", true},
                            {"OpenGL", "built-in (opengl32)", true},
                            {"FFmpeg (libavcodec)", "v59.37.100", true},
                            {"libpng", "v1.6.39", true},
                        }));

  // Without the ready lifter, row 1 is about the source build tool.
  fs::remove(lifter);
  EXPECT_EQ(check_environment("", "", exe).checks[0],
            (ToolCheck{lifter_build_tool, "cmake version 3.25.1", true}));
}

// No tool exists here, which shows that the folder facts do not depend on the checklist rows.
TEST(CheckEnvironment, FolderFacts) {
  FakeTools tools;  // no tools at all
  ScopedEnv env;
  tools.only_on_path(env);
  TempDir dir;
  const fs::path exe = dir / "bin" / "umbra-launcher";
  const fs::path repo = dir / "umbra-recomp";
  const fs::path game = dir / "game";
  make_project(repo);
  make_game(game, "vaultex.exe");

  EnvStatus s = check_environment(repo.string(), game.string(), exe);
  EXPECT_TRUE(s.project_ok);
  // The path keeps the lower-case spelling found on disk.
  EXPECT_EQ(s.game_exe, (game / "vaultex.exe").string());
  EXPECT_TRUE(s.data_ok);
  EXPECT_FALSE(s.generated_ok);
  EXPECT_FALSE(s.built_ok);
  EXPECT_EQ(s.checks.size(), 10u);

  // Only the presence of these files counts, so empty ones are enough to mark the code as
  // generated and the game as built.
  write_file(repo / "generated" / "recomp_tables.c", "");
  write_file(built_game_path(repo), "");
  s = check_environment(repo.string(), game.string(), exe);
  EXPECT_TRUE(s.generated_ok);
  EXPECT_TRUE(s.built_ok);

  // The same files in a folder that is no project folder do not count.
  fs::remove(repo / "runtime" / "shaders" / "umbra.vert");
  // The generated source and the built game are still on disk. They stop counting because the
  // folder has lost its shader and is no longer a project.
  s = check_environment(repo.string(), game.string(), exe);
  EXPECT_FALSE(s.project_ok);
  EXPECT_FALSE(s.generated_ok);
  EXPECT_FALSE(s.built_ok);

  // An empty game folder is not looked up, even where the working folder holds a game.
  test::ScopedCwd in_game(game);
  s = check_environment("", "", exe);
  EXPECT_EQ(s.game_exe, std::nullopt);
  EXPECT_FALSE(s.data_ok);
  EXPECT_FALSE(s.project_ok);

  fs::remove(game / "vaultex.exe");
  // fs::remove deletes a folder only when it is empty, so this relies on make_game leaving Data
  // without content.
  fs::remove(game / "Data");
  s = check_environment(repo.string(), game.string(), exe);
  EXPECT_EQ(s.game_exe, std::nullopt);
  EXPECT_FALSE(s.data_ok);
}

// The lifter's source build tool, run on a stand-in lifter project with the real cmake and
// ninja: it configures and builds in Release, then runs the program with the arguments after
// "--", its output streaming through and its failure passed on.
TEST(LifterBuildTool, BuildsInReleaseThenRunsTheLifterWithTheArguments) {
  TempDir dir;
  const fs::path src = dir / "tools" / "umbra-lifter";
  fs::create_directories(src);
  // The real build script is copied in, so the script is what gets tested; only the project it
  // builds is a small substitute.
  fs::copy_file(fs::path(UMBRA_TEST_SOURCE_DIR) / "../../umbra-lifter/build.cmake",
                src / "build.cmake");
  // The build type is compiled into the program, so its own output tells which configuration was
  // built. The target must be called umbra-lifter, the program that the script runs afterwards.
  write_file(src / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.20)\n"
             "project(stand_in CXX)\n"
             "add_executable(umbra-lifter main.cpp)\n"
             "target_compile_definitions(umbra-lifter PRIVATE BUILD_TYPE=\"${CMAKE_BUILD_TYPE}\")\n");
  // The program prints each argument on a line of its own, and "--fail N" makes it exit with N.
  write_file(src / "main.cpp",
             "#include <cstdio>\n#include <cstdlib>\n#include <cstring>\n"
             "int main(int argc, char** argv) {\n"
             "  std::printf(\"built as %s\\n\", BUILD_TYPE);\n"
             "  for (int i = 1; i < argc; ++i) std::printf(\"[%s]\\n\", argv[i]);\n"
             "  return argc > 2 && std::strcmp(argv[1], \"--fail\") == 0 ? std::atoi(argv[2]) : 0;\n"
             "}\n");

  // The command is put together from the launcher's own helpers, with the lifter's arguments added
  // at the end, so a change to the helpers is tested here too.
  auto run = [&](std::vector<std::string> tail) {
    ProcessSpec spec;
    spec.program = lifter_build_tool;
    spec.args = lifter_build_tool_args();
    spec.args.insert(spec.args.end(), tail.begin(), tail.end());
    spec.cwd = lifter_source_dir(dir.path());
    spec.stdin_mode = StdioMode::Null;
    return run_captured(spec);
  };

  // These arguments are easy to damage on the way: a path with a space, "a;b", which CMake would
  // split as a list, and a second "--" that must reach the program.
  const CapturedRun ok = run({"--input", "/games/Gloamhold 2/VAULTEX.EXE", "--out", "a;b", "--"});
  ASSERT_TRUE(ok.status) << ok.error;
  EXPECT_TRUE(exited_ok(*ok.status)) << ok.out << ok.err;
  // cmake and ninja write to the same output, so the program's lines are searched for as one
  // unbroken block instead of comparing the whole text.
  EXPECT_NE(ok.out.find("built as Release\n[--input]\n[/games/Gloamhold 2/VAULTEX.EXE]\n"
                        "[--out]\n[a;b]\n[--]\n"),
            std::string::npos)
      << ok.out;
  EXPECT_TRUE(is_file(lifter_release_dir(dir.path()) / lifter_file_name()));

  // The failure has to show in the script's status, but the number 101 itself need not come
  // through. The error text must name umbra-lifter.
  const CapturedRun failed = run({"--fail", "101"});
  ASSERT_TRUE(failed.status) << failed.error;
  EXPECT_FALSE(exited_ok(*failed.status));
  EXPECT_NE(failed.out.find("[--fail]\n[101]\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("umbra-lifter"), std::string::npos) << failed.err;
}

// Prints the checklist of this machine. On a machine set up by scripts/setup.sh every row is ok.
TEST(ThisMachine, EveryChecklistRowIsOk) {
  // Falls back to the source tree's own root when no project is found from the launcher or the
  // working folder.
  const fs::path repo = find_project_dir().value_or(fs::path(UMBRA_TEST_SOURCE_DIR) / "../../..");
  const EnvStatus s = check_environment(path_text(fs::weakly_canonical(repo)), "");
  std::cout << "project folder: " << path_text(fs::weakly_canonical(repo)) << "\n";
  // All rows are printed before the first check, so a failing run still shows the whole list.
  for (const ToolCheck& row : s.checks) {
    std::cout << (row.ok ? "  ok   " : "  MISS ") << row.label << ": " << row.detail << "\n";
  }
  // Without the count, an empty list would pass the loop below.
  ASSERT_EQ(s.checks.size(), 10u);
  for (const ToolCheck& row : s.checks) EXPECT_TRUE(row.ok) << row.label << ": " << row.detail;
}

}  // namespace
}  // namespace umbra
