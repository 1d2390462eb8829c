// Faults of ordinary programs (MinGW GCC at -O2 and -Os, clang at -O2, each linked the
// usual way), lifted by the real lifter and built by the root CMake project: what Windows
// ends with an unhandled exception (Wine: a divide error, a breakpoint, a write to .rdata
// or .text, a stack overflow) stops the lifted program with a one-line report naming the
// guest address and the lifted function, exit status 70, after the same output. MinGW's
// start-up applies pseudo-relocations to constant data through VirtualProtect as under
// Wine; one that changes code is reported once. A build runs only the executable it was
// lifted from.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;
using umbra_test::GameBuild;
using umbra_test::run_process;

namespace {

const fs::path kRoot = UMBRA_ROOT;
const fs::path kLifter = UMBRA_LIFTER;

struct Mode {
  const char* name;
  const char* out;       // what Wine prints for it (msvcrt's text mode: CR LF)
  int wine_status;       // the status Wine ends it with (the exception code's low byte)
  const char* err;       // a part of the runtime's report ("" for none)
};
// Wine reports INT_MIN / -1 and the 64/32 quotient that does not fit as a division by
// zero (0xc0000094); a stack overflow ends its process through the debugger.
const Mode kModes[] = {
    {"ok", "mode ok\r\n-50 -1073741824 2147483647\r\ndone\r\n", 0, ""},
    {"zero", "mode zero\r\n", 0x94, "guest integer division by zero at 0x"},
    {"overflow", "mode overflow\r\n", 0x94, "guest integer division overflow"},
    {"wide", "mode wide\r\n", 0x94, "guest integer division overflow"},
    {"int3", "mode int3\r\n", 0x03, "guest breakpoint (int3) reached at 0x"},
    {"rdata", "mode rdata\r\n", 0x05, "(section .rdata of the image, which has no write flag)"},
    {"text", "mode text\r\n", 0x05, "(section .text of the image, which has no write flag)"},
    {"stack", "mode stack\r\n", -1, "guest stack overflow: access at 0x"},
};

struct Guest {
  const char* name;
  const char* exe;
};
const Guest kFaultGuests[] = {
    {"gcc_O2", UMBRA_FAULTS_GCC_O2},
    {"gcc_Os", UMBRA_FAULTS_GCC_OS},
    {"clang_O2", UMBRA_FAULTS_CLANG_O2},
};

// Lifts `exe` (copied as VAULTEX.EXE into <dir>/game) and builds it; the game's path.
fs::path lift_and_build(const fs::path& dir, const fs::path& exe, const GameBuild& how) {
  fs::create_directories(dir / "game");
  fs::copy_file(exe, dir / "game" / "VAULTEX.EXE", fs::copy_options::overwrite_existing);
  const auto lift = run_process({kLifter.string(), "--input", (dir / "game" / "VAULTEX.EXE").string(), "--out",
                                 (dir / "generated").string()});
  EXPECT_EQ(lift.exit_code, 0) << lift.out << lift.err;
  std::string log;
  const fs::path game = umbra_test::build_game(UMBRA_CMAKE, kRoot, dir / "generated", dir / "build", how, log);
  EXPECT_FALSE(game.empty()) << log;
  return game;
}

// The report line of the runtime: the one that names the fault.
std::string report_line(const std::string& err, const char* part) {
  const size_t at = err.find(part);
  if (at == std::string::npos) return "";
  const size_t start = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
  return err.substr(start, err.find('\n', at) - start);
}

class GuestFaults : public ::testing::TestWithParam<GameBuild> {};

TEST_P(GuestFaults, EndTheProgramWithAReportNamingTheLiftedFunction) {
  const fs::path dir = umbra_test::temp_dir(std::string("faults-") + GetParam().name);
  for (const Guest& g : kFaultGuests) {
    const fs::path game = lift_and_build(dir / g.name, g.exe, GetParam());
    ASSERT_FALSE(game.empty());
    for (const Mode& m : kModes) {
      const auto r = run_process({game.string(), "--game-dir", (dir / g.name / "game").string(), m.name},
                                 {{"ASAN_OPTIONS", "detect_leaks=0"}}, kRoot);
      EXPECT_EQ(r.out, m.out) << g.name << " " << m.name << ": " << r.err;
      EXPECT_EQ(r.exit_code, m.wine_status == 0 ? 0 : 70) << g.name << " " << m.name << ": " << r.err;
      if (!*m.err) continue;
      const std::string line = report_line(r.err, m.err);
      EXPECT_NE(line, "") << g.name << " " << m.name << ": " << r.err;
      EXPECT_NE(line.find(", in lifted function sub_00"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, GuestFaults,
    ::testing::Values(GameBuild{"clang_release", "clang", "RelWithDebInfo", ""},
                      GameBuild{"gcc_sanitizers", "gcc", "Debug",
                                "-fsanitize=address,undefined -fno-sanitize-recover=undefined"}),
    [](const ::testing::TestParamInfo<GameBuild>& info) { return std::string(info.param.name); });

const GameBuild kRelease{"clang_release", "clang", "RelWithDebInfo", ""};

TEST(PseudoRelocations, ApplyToConstantDataAndAChangeOfCodeIsReportedOnce) {
  const fs::path dir = umbra_test::temp_dir("pseudo-relocations");
  const fs::path data_game = lift_and_build(dir / "data", UMBRA_PSEUDO_RELOC_DATA, kRelease);
  ASSERT_FALSE(data_game.empty());
  auto r = run_process({data_game.string(), "--game-dir", (dir / "data" / "game").string(), "a", "b"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "argc through constant data 3\r\n") << r.err;  // as under Wine
  EXPECT_EQ(r.err.find("changed"), std::string::npos) << r.err;

  const fs::path code_game = lift_and_build(dir / "code", UMBRA_PSEUDO_RELOC_CODE, kRelease);
  ASSERT_FALSE(code_game.empty());
  r = run_process({code_game.string(), "--game-dir", (dir / "code" / "game").string(), "a", "b"});
  const std::string part = "the guest changed 4 bytes of its code between 0x";
  const size_t at = r.err.find(part);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(part, at + 1), std::string::npos) << "reported once: " << r.err;
  EXPECT_NE(r.err.find("(section .text)"), std::string::npos) << r.err;
}

TEST(ImageRecord, NamesTheLiftedFileAndAnotherExecutableIsRefused) {
  const fs::path dir = umbra_test::temp_dir("image-record");
  const fs::path game = lift_and_build(dir / "lifted", UMBRA_FAULTS_GCC_O2, kRelease);
  ASSERT_FALSE(game.empty());
  // The record holds what sha256sum says of the file.
  const auto sum = run_process({"/usr/bin/sha256sum", (dir / "lifted" / "game" / "VAULTEX.EXE").string()});
  ASSERT_EQ(sum.exit_code, 0) << sum.err;
  const std::string record = umbra_test::read_file(dir / "lifted" / "generated" / "recomp_image.c");
  EXPECT_NE(record.find("\"" + sum.out.substr(0, 64) + "\""), std::string::npos) << record;
  EXPECT_NE(record.find(std::to_string(fs::file_size(UMBRA_FAULTS_GCC_O2)) + "u;"), std::string::npos) << record;

  // Another program, and the same one with one byte changed (the same length).
  std::string bytes = umbra_test::read_file(UMBRA_FAULTS_GCC_O2);
  bytes[bytes.size() / 2] ^= 0x01;
  const fs::path other = dir / "other", changed = dir / "changed";
  fs::create_directories(other);
  fs::create_directories(changed);
  fs::copy_file(UMBRA_FAULTS_GCC_OS, other / "VAULTEX.EXE");
  umbra_test::write_file(changed / "VAULTEX.EXE", bytes);
  for (const fs::path& d : {other, changed}) {
    const auto r = run_process({game.string(), "--game-dir", d.string(), "ok"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("this is not the executable umbra_recomp was built from"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(sum.out.substr(0, 64)), std::string::npos) << r.err;
  }
  const auto same = run_process({game.string(), "--game-dir", (dir / "lifted" / "game").string(), "ok"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
}

}  // namespace
