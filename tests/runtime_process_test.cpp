// umbra_recomp as a real process: the root CMake build of the runtime with a
// hand-written lifted body over a real MinGW-built PE32 import table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::run_process;

namespace {

const fs::path kGame = UMBRA_FIXTURE_GAME_BIN;
const fs::path kExe = UMBRA_FIXTURE_EXE;

// A game folder holding the fixture executable under `exe_name` and a data
// folder named `data_name`.
fs::path make_game_dir(const std::string& exe_name = "VAULTEX.EXE",
                       const std::string& data_name = "Data") {
  fs::path dir = umbra_test::temp_dir("game");
  fs::copy_file(kExe, dir / exe_name);
  umbra_test::write_file(dir / data_name / "numbers.txt", "1 2 3\n");
  umbra_test::write_file(dir / "secret.txt", "do not read\n");
  fs::create_symlink("../secret.txt", dir / data_name / "link-out");
  return dir;
}

// The entry point of the fixture executable, whose lifted function the
// fixture's entry body is.
std::string entry_function() {
  const std::string bytes = umbra_test::read_file(kExe);
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[o])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[o + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[o + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[o + 3])) << 24;
  };
  const uint32_t pe = u32(0x3C);
  char name[16];
  std::snprintf(name, sizeof name, "sub_%08x", u32(pe + 24 + 28) + u32(pe + 24 + 16));
  return name;
}

umbra_test::ProcessResult run_game(const fs::path& dir, std::vector<std::string> extra,
                                   const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {kGame.string(), "--vulkan", "--game-dir", dir.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv, env);
}

TEST(RuntimeProcess, ImportsFollowTheStdcallDisciplineAndExitCodesPassThrough) {
  const fs::path dir = make_game_dir();
  auto r = run_game(dir, {"hello"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "hello from the guest\n");  // stdout carries only the guest's output

  EXPECT_EQ(run_game(dir, {"exit"}).exit_code, 42);
  // Returning from the entry point ends the process with EAX.
  EXPECT_EQ(run_game(dir, {"return"}).exit_code, 7);
}

TEST(RuntimeProcess, ANonZeroGuestStatusNeverExitsWithZero) {
  const fs::path dir = make_game_dir();
  struct Case {
    const char* status;
    int host;
  } cases[] = {
      {"0", 0}, {"1", 1}, {"255", 255}, {"256", 255}, {"512", 255}, {"0xc0000005", 255},
      {"0xffffffff", 255},
  };
  for (const char* how : {"exit", "return"}) {
    for (const Case& k : cases) {
      auto r = run_game(dir, {how, k.status});
      EXPECT_EQ(r.exit_code, k.host) << how << " " << k.status << "\n" << r.err;
      if (k.host == 255 && std::string(k.status) != "255") {
        EXPECT_NE(r.err.find("the guest exited with status 0x"), std::string::npos) << r.err;
      }
    }
  }
  EXPECT_NE(run_game(dir, {"exit", "0xc0000005"}).err.find("0xc0000005 (3221225477)"),
            std::string::npos);
}

TEST(RuntimeProcess, ReportsItsSettingsInOneLineAndPassesGameArguments) {
  const fs::path dir = make_game_dir("vaultex.exe");  // found ignoring case
  auto r = run_process({kGame.string(), "--game-dir", dir.string(), "--opengl", "args",
                        "-nomovies", "two words"},
                       {{"UMBRA_RES", "9999x100"}, {"UMBRA_MSAA", "4"}, {"UMBRA_RT", "1"},
                        {"UMBRA_TEX_DIR", "/tex"}, {"UMBRA_RENDERER", "vulkan"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "vaultex.exe args -nomovies \"two words\"\n");
  const std::string first = r.err.substr(0, r.err.find('\n'));
  const std::vector<std::string> wanted = {"renderer=opengl", "nomovies=1", "res=3840x480",
                                           "msaa=4", "rt=1", "pt=0", "tex-dir=/tex",
                                           "game-dir=" + dir.string()};
  for (const std::string& want : wanted) {
    EXPECT_NE(first.find(want), std::string::npos) << want << " in " << first;
  }
}

TEST(RuntimeProcess, FilesAreReadOnlyFromTheDataFolder) {
  const fs::path dir = make_game_dir("VAULTEX.EXE", "DATA");
  auto r = run_game(dir, {"data"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Exact and other-case names inside Data/ open; "..", names outside the
  // data folder, absolute and drive paths, missing files and a link out of
  // the data folder do not.
  EXPECT_EQ(r.out,
            "size 6: 1 2 3\n"
            "size 6: 1 2 3\n"
            "denied\ndenied\ndenied\ndenied\ndenied\n"
            "denied\n");  // Data/link-out leads to ../secret.txt
}

TEST(RuntimeProcess, HeapBlocksAreAlignedDisjointReusedAndZeroedOnRequest) {
  auto r = run_game(make_game_dir(), {"heap"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "heap ok\n");
}

TEST(RuntimeProcess, GuestFaultsStopWithAMessageNamingTheAddress) {
  const fs::path dir = make_game_dir();
  const std::string in_entry = ", in lifted function " + entry_function() + " (the outermost one";
  struct Case {
    const char* scenario;
    std::string message;
  } cases[] = {
      {"fault-low", "guest access to unmapped memory at 0x00000010 (null page)" + in_entry},
      {"fault-high", "guest access to unmapped memory at 0xfffffff0" + in_entry},
      {"unknown", "control transfer to 0x00401800, which is not the entry of a lifted function"},
      {"unimpl", "untranslated instruction at 0x00401005: vpaddd xmm0, xmm1, xmm2"},
      {"missing", "import KERNEL32.dll!Beep (slot 0x"},
      {"thunk-middle", "control transfer to 0x7ffe"},
      {"thunk-middle", "inside the import thunk of KERNEL32.dll!GetTickCount (slot 0x"},
      // Deep guest recursion with a large guest stack runs out of host stack.
      {"deep", "host stack exhausted by deep guest recursion, guest esp 0x"},
      {"deep", ", in lifted function sub_00401100 (the outermost one"},
  };
  for (const Case& k : cases) {
    auto r = run_game(dir, {k.scenario});
    EXPECT_EQ(r.exit_code, 70) << k.scenario << "\n" << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.scenario << "\n" << r.err;
  }
  // Output written before the fault is not lost.
  EXPECT_EQ(run_game(dir, {"fault-low"}).out, "before\n");
}

TEST(RuntimeProcess, RefusesAMissingOrForeignExecutable) {
  fs::path empty = umbra_test::temp_dir("empty");
  fs::create_directories(empty / "VAULTEX.EXE");  // a folder of that name does not count
  auto r = run_game(empty, {"hello"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no VAULTEX.EXE in the game folder"), std::string::npos) << r.err;

  fs::path other = umbra_test::temp_dir("other");
  std::string bytes = umbra_test::read_file(kExe);
  const uint32_t pe = static_cast<unsigned char>(bytes[0x3C]) |
                      (static_cast<unsigned char>(bytes[0x3D]) << 8);
  bytes[pe + 24 + 16] ^= 0x10;  // another entry point
  umbra_test::write_file(other / "VAULTEX.EXE", bytes);
  r = run_game(other, {"hello"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not the executable umbra_recomp was built from"), std::string::npos)
      << r.err;

  umbra_test::write_file(other / "VAULTEX.EXE", bytes.substr(0, 0x100));
  r = run_game(other, {"hello"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("umbra_recomp: "), std::string::npos) << r.err;
}

}  // namespace
