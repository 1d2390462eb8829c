// The lift configuration on a real program (fixtures/config_guest.c, built by MinGW GCC
// and by clang at -O2), lifted by the real lifter and built by the root CMake project:
// without the configuration the program stops at the entry the heuristics miss; with it
// the program prints what Wine prints for the same .exe; a replacement body changes what
// it prints; and annotated output builds and runs as the plain output does.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::GameBuild;
using umbra_test::run_process;

namespace {

const fs::path kRoot = UMBRA_ROOT;
const fs::path kLifter = UMBRA_LIFTER;

struct GuestBuild {
  const char* name;
  const char* exe;
};
const GuestBuild kGuests[] = {
    {"gcc_O2", UMBRA_CONFIG_GCC_O2},
    {"clang_O2", UMBRA_CONFIG_CLANG_O2},
};

// What Wine prints for either build.
constexpr const char* kWineOutput = "answer 42\nhidden 42\n";

uint32_t symbol(const fs::path& exe, const std::string& name) {
  const auto nm = run_process({UMBRA_MINGW_NM, exe.string()});
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string value, kind, sym;
    if (fields >> value >> kind >> sym && sym == name) return static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  }
  ADD_FAILURE() << "no symbol " << name << " in " << exe;
  return 0;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

TEST(LiftConfigEndToEnd, EntriesReplacementsAndAnnotatedOutputRunAsTheyShould) {
  const GameBuild how{"clang_release", "clang", "RelWithDebInfo", ""};
  const fs::path dir = umbra_test::temp_dir("config-e2e");
  for (const GuestBuild& g : kGuests) {
    SCOPED_TRACE(g.name);
    const fs::path game_dir = dir / g.name / "game";
    const fs::path generated = dir / g.name / "generated";
    fs::create_directories(game_dir);
    fs::copy_file(g.exe, game_dir / "VAULTEX.EXE");
    const uint32_t hidden = symbol(g.exe, "_hidden"), answer = symbol(g.exe, "_answer");
    const std::string entry = "[[function]]\naddress = " + hex(hidden) + "\nname = \"hidden\"\n";
    const std::string replace =
        "[[replace]]\naddress = " + hex(answer) + "\nbody = \"c->eax = 1234u; c->eip = cpu_pop32(c);\"\n";
    umbra_test::write_file(dir / g.name / "entry.toml", entry);
    umbra_test::write_file(dir / g.name / "replace.toml", entry + replace);

    struct Run {
      std::vector<std::string> options;
      int status;  // -1: any but 0
      std::string out;
    };
    const std::string stop = "control transfer to " + hex(hidden);
    const Run runs[] = {
        {{}, -1, "answer 42\n"},
        {{"--config", (dir / g.name / "entry.toml").string()}, 0, kWineOutput},
        {{"--config", (dir / g.name / "replace.toml").string()}, 0, "answer 1234\nhidden 42\n"},
        {{"--config", (dir / g.name / "entry.toml").string(), "--annotate"}, 0, kWineOutput},
    };
    for (const Run& r : runs) {
      std::vector<std::string> argv = {kLifter.string(), "--input", (game_dir / "VAULTEX.EXE").string(), "--out",
                                       generated.string()};
      argv.insert(argv.end(), r.options.begin(), r.options.end());
      const auto lift = run_process(argv);
      ASSERT_EQ(lift.exit_code, 0) << lift.out << lift.err;
      std::string log;
      const fs::path game = umbra_test::build_game(UMBRA_CMAKE, kRoot, generated, dir / g.name / "build", how, log);
      ASSERT_FALSE(game.empty()) << log;
      const auto run = run_process({game.string(), "--game-dir", game_dir.string()}, {}, kRoot);
      EXPECT_EQ(run.out, r.out) << run.err;
      if (r.status == -1) {
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find(stop), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.exit_code, r.status) << run.err;
      }
    }
    // The last run was annotated: each instruction under its comment, and the map.
    const std::string chunk = umbra_test::read_file(generated / "recomp_chunk_000.c");
    EXPECT_NE(chunk.find("/* hidden */\nvoid sub_" + hex(hidden).substr(2) + "(CpuState *c) {\n    /* " +
                         hex(hidden).substr(2) + "  8b 44 24 04  mov eax, dword ptr [esp+0x04] */\n"),
              std::string::npos)
        << chunk.substr(0, 4000);
    EXPECT_NE(umbra_test::read_file(generated / "recomp_map.txt").find(" sub_" + hex(hidden).substr(2) + " hidden\n"),
              std::string::npos);
  }
}

}  // namespace
