// The driver: command-line parsing, and the real umbra-lifter run as a child process for
// its messages, streams and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/options.h"
#include "support/many_sections.h"
#include "support/pe_builder.h"
#include "support/files.h"
#include "support/process.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

// Calls parse_options directly, with no child process, and compares the three settings for each
// row. Unknown words and unusable numbers raise no error here: the parse carries on and the
// setting keeps its earlier value or its default.
TEST(Options, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    std::string input, out;
    size_t chunk;
  };
  const std::string di = kDefaultInput, dout = kDefaultOutDir;
  const std::vector<Case> cases = {
      {{}, di, dout, 250},
      {{"-i", "a.exe", "-o", "gen", "--chunk-size", "7"}, "a.exe", "gen", 7},
      {{"--input", "a.exe", "--out", "gen"}, "a.exe", "gen", 250},
      {{"-i", "-o"}, "-o", dout, 250},                        // values are taken verbatim
      {{"-i", "a.exe", "-i", "b.exe"}, "b.exe", dout, 250},    // later wins
      {{"-i", "a.exe", "--input"}, di, dout, 250},             // no value: back to default
      {{"-o", "gen", "-o"}, di, dout, 250},
      {{"-o", "--chunk-size", "40"}, di, "--chunk-size", 250},  // "40" is then ignored
      {{"--chunk-size", "+40"}, di, dout, 40},
      {{"--chunk-size", "0"}, di, dout, 0},
      {{"--chunk-size", "12", "--chunk-size", "abc"}, di, dout, 12},
      {{"--chunk-size", "-5"}, di, dout, 250},
      {{"--chunk-size", "+"}, di, dout, 250},
      {{"--chunk-size", ""}, di, dout, 250},
      {{"--chunk-size", " 5"}, di, dout, 250},
      {{"--chunk-size", "5 "}, di, dout, 250},
      {{"--chunk-size", "++5"}, di, dout, 250},
      {{"--chunk-size", "99999999999999999999999"}, di, dout, 250},  // does not fit
      {{"--chunk-size", "9", "--chunk-size"}, di, dout, 9},          // last: nothing changes
      {{"--chunk-size", "-i", "x.exe"}, di, dout, 250},  // "-i" is consumed as the value
      {{"-I", "a.exe", "--Input", "b", "-input", "c", "x"}, di, dout, 250},
      {{"--input=a.exe"}, di, dout, 250},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Brackets keep empty strings and blanks visible in a failure message: the arguments
    // "--chunk-size" and " 5" print as [--chunk-size] [ 5].
    for (const auto& a : c.args) joined += "[" + a + "] ";
    const LifterOptions o = parse_options(c.args);
    EXPECT_EQ(o.input, c.input) << joined;
    EXPECT_EQ(o.out_dir, c.out) << joined;
    EXPECT_EQ(o.chunk_size, c.chunk) << joined;
  }
  // 18446744073709551615 is 2^64 - 1, the largest value of a 64-bit size_t. The next number up
  // must give no value at all rather than wrap round to 0.
  EXPECT_EQ(parse_chunk_size("18446744073709551615"),
            std::optional<size_t>(static_cast<size_t>(18446744073709551615ull)));
  EXPECT_EQ(parse_chunk_size("18446744073709551616"), std::nullopt);
}

using RunResult = test::ProcessResult;

TEST(Options, InfoWordsWhereAnOptionCanStand) {
  struct Case {
    std::vector<std::string> args;
    std::optional<InfoWord> info;
  };
  const std::vector<Case> cases = {
      {{"-h"}, InfoWord::Help},
      {{"x", "--help"}, InfoWord::Help},
      {{"--version", "--help"}, InfoWord::Version},
      {{"-i", "-h"}, std::nullopt},
      {{"-o", "--version"}, std::nullopt},
      {{"--chunk-size", "--help"}, std::nullopt},
      {{"--Help", "-help", "--version=1"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_options(c.args).info, c.info) << c.args[0] << " " << c.args.size();
  EXPECT_EQ(parse_options({"-i", "a.exe", "-h"}).input, "a.exe");  // the other options still read
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv, cwd, env);
}

// Relative paths in args are resolved by the child against cwd, which is why the tests can pass
// plain names such as "gen".
RunResult run_lifter(const std::vector<std::string>& args, const fs::path& cwd) {
  return run_program(UMBRA_TEST_LIFTER_EXE, args, cwd);
}

// Keeps the newline. If there is none, find returns npos, adding 1 wraps it to 0, and the result
// is an empty string.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n') + 1); }

// Gives each test a directory named after it. The directory is emptied before the test and not
// after it, so the files of a failed run can still be looked at.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(UMBRA_TEST_BINARY_DIR) / "driver_runs" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Without this, a "gen" folder left by an earlier run would break the checks that a failed run
    // creates no output.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(Driver, UnreadableInputFailsWithStatusOneAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  // A folder exists but cannot be read as a file, so it tests a different failure from a missing
  // path.
  fs::create_directories(dir_ / "a_folder");
  const std::vector<Case> cases = {
      {{"-i", "missing.exe", "-o", "gen"}, "missing.exe"},
      {{"-o", "gen"}, kDefaultInput},  // the default input does not exist here
      {{"--input", "a_folder", "-o", "gen"}, "a_folder"},
  };
  for (const Case& c : cases) {
    if (c.path == kDefaultInput && fs::exists(kDefaultInput)) continue;  // the game is installed
    const RunResult r = run_lifter(c.args, dir_);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "");
    const std::string prefix = "Failed to read " + c.path + ": ";
    // rfind with position 0 can match at the very start only, which makes this a "starts with"
    // test.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // The 1 stands for the closing newline, so at least one character of error text must lie
    // between prefix and newline.
    EXPECT_GT(r.err.size(), prefix.size() + 1) << "the system's error text follows";
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(dir_ / "gen"));
  }
  EXPECT_EQ(run_lifter({"-i", "missing.exe"}, dir_).err,
            "Failed to read missing.exe: No such file or directory\n");
}

TEST_F(Driver, RejectedImagesFailWithTheParseMessage) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Each builder changes a single header field from its default, so the message can be traced to
  // that field.
  test::PeBuilder amd64;
  amd64.machine = 0x8664;
  test::PeBuilder pe32plus;
  pe32plus.magic = 0x020B;
  const std::vector<Case> cases = {
      {"empty.exe", {}, "Not a valid MZ/PE file"},
      {"text.exe", std::vector<uint8_t>(100, 'x'), "Not a valid MZ/PE file"},
      {"amd64.exe", amd64.build(), "Unsupported machine 0x8664, expected i386 (0x014c)"},
      {"plus.exe", pe32plus.build(), "Expected PE32 (0x010b), got 0x020b"},
  };
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the lifter opens it.
    std::ofstream(dir_ / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    const RunResult r = run_lifter({"-i", c.name, "-o", "gen"}, dir_);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "PE32 parse error: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "gen"));
  }
}

TEST_F(Driver, CraftedImageGivesParsedAndDiscoveredLines) {
  test::PeBuilder pe;
  pe.image_base = 0x00400000;
  pe.entry_rva = 0x1000;
  // entry: call 0x401010; ret; padding; 0x401010: push ebp; mov ebp, esp; pop ebp; ret
  std::vector<uint8_t> code = {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3};
  // The call at 0x401000 is 5 bytes long, so its target is 0x401005 + 0x0B = 0x401010. Padding the
  // 6 bytes to 0x10 puts the second function exactly there.
  code.resize(0x10, 0xCC);
  code.insert(code.end(), {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
  pe.add_section(".text", 0x1000, code, test::kCodeSection);
  pe.add_imports(0x2000, {{"KERNEL32.dll", {"ExitProcess", "#3"}}});
  pe.write_file((dir_ / "game.exe").string());
  const RunResult r = run_lifter({"--input", "game.exe", "--out", "gen", "--chunk-size", "+1"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string expected =
      "Parsed game.exe (2 sections, 2 imports, image_base=0x00400000, entry=0x00401000)\n"
      "Discovered 2 functions across executable sections\n";
  // Compares the start of the output and leaves the lines after it open. The two functions are the
  // entry point and the target of its call.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

TEST_F(Driver, TheAddedLineFollowsDiscoveredOnlyWhenLiftedCodeTransfersIntoAFunction) {
  struct Case {
    const char* name;
    std::vector<uint8_t> entry;  // at 0x401000, before the padding up to 0x401010
    const char* after_discovered;
  };
  const Case cases[] = {
      // call 0x401010; ret
      {"no transfer inside a function", {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3},
       "Lifted 2 functions into 2 chunks ("},
      // call 0x401010; jmp 0x401011 (the mov ebp, esp of that function); ret
      {"a jump into a function's second instruction", {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xEB, 0x0A, 0xC3},
       "Added 1 entry points that lifted code transfers to\nLifted 3 functions into 3 chunks ("},
  };
  for (const Case& c : cases) {
    test::PeBuilder pe;
    pe.image_base = 0x00400000;
    pe.entry_rva = 0x1000;
    std::vector<uint8_t> code = c.entry;
    code.resize(0x10, 0xCC);
    code.insert(code.end(), {0x55, 0x8B, 0xEC, 0x5D, 0xC3});  // push ebp; mov ebp, esp; pop ebp; ret
    pe.add_section(".text", 0x1000, code, test::kCodeSection);
    pe.add_imports(0x2000, {{"KERNEL32.dll", {"ExitProcess"}}});
    pe.write_file((dir_ / "game.exe").string());
    fs::remove_all(dir_ / "gen");
    const RunResult r = run_lifter({"--input", "game.exe", "--out", "gen", "--chunk-size", "1"}, dir_);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    const std::string expected = std::string("Discovered 2 functions across executable sections\n") +
                                 c.after_discovered;
    const size_t at = r.out.find("Discovered ");
    ASSERT_NE(at, std::string::npos) << c.name << r.out;
    EXPECT_EQ(r.out.substr(at, expected.size()), expected) << c.name;
  }
}

// "-h", "--help" and "--version" where an option can stand: the text on standard output,
// status 0, nothing on standard error, no input read and nothing written. As the value of
// an option the same word is only that value.
TEST_F(Driver, HelpAndVersionWords) {
  const std::string usage = "Usage: umbra-lifter [-i <file>] [-o <folder>] [--chunk-size <n>]\n";
  const std::string version = "umbra-lifter " UMBRA_TEST_LIFTER_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--version"}, version},
      {{"-i", "missing.exe", "-o", "gen", "--help"}, usage},
      {{"--chunk-size", "7", "--version", "--help"}, version},  // the first word counts
      {{"stray", "-h", "-i"}, usage},
  };
  for (const Case& c : cases) {
    const RunResult r = run_lifter(c.args, dir_);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(first_line(r.out), c.first_line);
    EXPECT_FALSE(fs::exists(dir_ / "gen"));
  }
  const std::string help = run_lifter({"--help"}, dir_).out;
  for (const char* option : {"\n  -i, --input <file>", "\n  -o, --out <folder>", "\n  --chunk-size <n>",
                             "\n  -h, --help", "\n  --version", kDefaultInput, kDefaultOutDir}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(run_lifter({"--version"}, dir_).out, version);

  // Values, not words: the input path, the output folder, the chunk size.
  EXPECT_EQ(run_lifter({"-i", "--help"}, dir_).err.rfind("Failed to read --help: ", 0), 0u);
  EXPECT_EQ(run_lifter({"-i", "missing.exe", "-o", "-h"}, dir_).err.rfind("Failed to read missing.exe: ", 0), 0u);
  EXPECT_EQ(run_lifter({"--chunk-size", "--version", "-i", "missing.exe"}, dir_).status, 1);
}

// cmake --install of this build into a staging folder (DESTDIR) under a chosen prefix: the
// program lands in the prefix's bin folder and runs from there.
TEST_F(Driver, InstallPutsTheProgramIntoThePrefix) {
  const fs::path stage = dir_ / "stage";
  const std::string prefix = (dir_ / "prefix").string();
  const RunResult install = run_program(UMBRA_TEST_CMAKE, {"--install", UMBRA_TEST_LIFTER_BUILD_DIR, "--prefix", prefix},
                                        dir_, {{"DESTDIR", stage.string()}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path installed = stage / fs::path(prefix).relative_path() / "bin" / "umbra-lifter";
  ASSERT_TRUE(fs::is_regular_file(installed)) << install.out;
  EXPECT_FALSE(fs::exists(prefix)) << "DESTDIR is honoured";
  EXPECT_EQ(run_program(installed.string(), {"--version"}, dir_).out, "umbra-lifter " UMBRA_TEST_LIFTER_VERSION "\n");
}

// The longest section table the format allows, nearly all of it tiny sections: the run
// finds and lifts the one function and reports the table.
TEST_F(Driver, ImageWithTheLongestSectionTableLiftsItsFunction) {
  const std::vector<uint8_t> bytes = test::many_sections_image(65535);
  std::ofstream(dir_ / "many.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const RunResult r = run_lifter({"-i", "many.exe", "-o", "gen"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Parsed many.exe (65535 sections, 0 imports,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Discovered 1 functions across executable sections\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Lifted 1 functions into 1 chunks (11 / 11 instructions lifted = 100.00%, 0 stubs)"),
            std::string::npos)
      << r.out;
}

// Reads `objdump -p` and `objdump -h` of a real program for the figures of "Parsed ...".
struct ObjdumpFigures {
  unsigned sections = 0, imports = 0;
  uint32_t image_base = 0, entry_rva = 0;
};

ObjdumpFigures objdump_figures(const std::string& exe) {
  ObjdumpFigures f;
  std::istringstream priv(test::run_process({UMBRA_TEST_OBJDUMP, "-p", exe}).out);
  const std::regex base_re(R"(^ImageBase\s+([0-9a-fA-F]+))");
  const std::regex entry_re(R"(^AddressOfEntryPoint\s+([0-9a-fA-F]+))");
  const std::regex import_re(R"(^\s+[0-9a-f]+\s+[0-9]+\s+\S)");
  std::smatch m;
  bool in_dll = false;
  for (std::string line; std::getline(priv, line);) {
    if (std::regex_search(line, m, base_re)) f.image_base = std::stoul(m[1], nullptr, 16);
    if (std::regex_search(line, m, entry_re)) f.entry_rva = std::stoul(m[1], nullptr, 16);
    if (line.find("DLL Name:") != std::string::npos) {
      in_dll = true;
    } else if (in_dll && line.find("Member-Name") == std::string::npos) {
      if (std::regex_search(line, import_re)) {
        ++f.imports;
      } else if (line.find_first_not_of(" \t") == std::string::npos) {
        in_dll = false;
      }
    }
  }
  std::istringstream headers(test::run_process({UMBRA_TEST_OBJDUMP, "-h", exe}).out);
  const std::regex section_re(R"(^\s+[0-9]+\s+\S+\s+[0-9a-f]{8}\s)");
  for (std::string line; std::getline(headers, line);) {
    if (std::regex_search(line, section_re)) ++f.sections;
  }
  return f;
}

TEST_F(Driver, RealProgramFiguresMatchObjdump) {
  const std::string exe = std::string(UMBRA_TEST_FIXTURE_DIR) + "/dispatch.exe";
  const ObjdumpFigures f = objdump_figures(exe);
  // Stops here if objdump did not run or its layout was not recognised, as the comparison below
  // would then be made against zeros.
  ASSERT_GT(f.imports, 3u);
  ASSERT_GT(f.sections, 3u);
  const RunResult r = run_lifter({"-i", exe, "-o", "gen"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  char expected[512];
  // objdump gives the entry point relative to the image base, while the lifter prints the full
  // address, so the two are added.
  std::snprintf(expected, sizeof expected,
                "Parsed %s (%u sections, %u imports, image_base=0x%08x, entry=0x%08x)\n",
                exe.c_str(), f.sections, f.imports, f.image_base, f.image_base + f.entry_rva);
  EXPECT_EQ(first_line(r.out), expected);
  // [1-9] rejects a count of zero, and the leading newline requires a line of its own after the
  // first.
  const std::regex discovered(R"(\nDiscovered [1-9][0-9]* functions across executable sections\n)");
  EXPECT_TRUE(std::regex_search(r.out, discovered)) << r.out;
}

}  // namespace
}  // namespace umbra
