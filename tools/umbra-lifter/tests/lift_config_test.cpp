// The lift configuration through the real program on a real MinGW-built PE32: bad files
// are refused with their exact messages and nothing written, a good file's every kind of
// entry reaches the generated text, its digest is recorded, and annotated output maps
// each function to its lines. Below, the configuration's texts win over the built-in ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "config/lift_config.h"
#include "lifter/emit.h"
#include "support/families_game_image.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using umbra::formatf;
using umbra::slurp;
using umbra::test::run_process;

// The address literals in the tests that load this program depend on its section layout, so a
// rebuild with another layout can break them.
const fs::path kExe = fs::path(UMBRA_TEST_FIXTURE_DIR) / "lift_program.exe";

// Wiped on each call, so that a check for missing output cannot be misled by an earlier run. It
// takes its name from the running test and so must be called from inside a test body; a second
// call in the same test would delete the first one's files.
fs::path work_dir() {
  const fs::path dir = fs::path(UMBRA_TEST_BINARY_DIR) / "lift_config" /
                       testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps the bytes on disk equal to the string, which matters where the digest of the
// string is compared with the one the program computed from the file.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs the lifter as a separate process and hands back its status and both output streams; the
// extra arguments follow the input and output ones.
umbra::test::ProcessResult lift(const fs::path& out, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {UMBRA_TEST_LIFTER_EXE, "--input", kExe.string(), "--out", out.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv);
}

// The address of a symbol of the test program, from the tool-chain's nm.
uint32_t symbol(const std::string& name) {
  // A defined symbol is a line of value, type letter and name. An undefined one has no value, so
  // reading three fields fails and the line is skipped.
  const auto nm = run_process({UMBRA_TEST_NM, kExe.string()});
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string value, kind, sym;
    if (fields >> value >> kind >> sym && sym == name) return static_cast<uint32_t>(std::stoul(value, nullptr, 16));
  }
  // Records the failure without ending the test, so the caller goes on with address 0.
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// The text of .text runs from 0x00401000 to 0x004085e4 and .rdata starts at 0x0040a000.
struct BadCase {
  // The whole text of a configuration file and the messages it must produce, each starting with
  // line and column.
  const char* file;
  const char* messages;  // "<path>:" precedes each line
};
// The column is that of the offending value where there is one: "address = " takes 10 characters,
// so a bad address is reported at 11. A missing key is reported at its table's header. Ranges
// exclude their end, and an entry given without one counts as a single byte, hence
// 0x00401180-0x00401181 in the overlap case. Files with several mistakes expect all of them
// listed, not just the first.
const BadCase kBadCases[] = {
    {"[[function]\naddress = 0x401000\n", "1:12: Error while parsing table header: expected ']', saw '\\n'\n"},
    // (toml++ asserts, and in optimised builds assumes, that no such key can come here)
    {"[=]\n", "1:2: Error while parsing key: expected bare key starting character or string delimiter, saw '='\n"},
    {"colour = 1\n[[function]]\naddress = 0x401000\nnmae = \"x\"\n[nonlocal]\nsetjump = [0x401000]\n",
     "1:1: unknown key 'colour'\n4:1: unknown key 'nmae' in [[function]]\n6:1: unknown key 'setjump' in [nonlocal]\n"},
    {"[[function]]\naddress = \"main\"\n[[data]]\nstart = -1\nend = 0x100000000\n",
     "2:11: 'address' must be an address (an integer from 0 to 0xffffffff)\n"
     "4:9: 'start' must be an address (an integer from 0 to 0xffffffff)\n"
     "5:7: 'end' must be an address (an integer from 0 to 0xffffffff)\n"},
    {"[[function]]\naddress = 0x40a000\n[[unlifted]]\naddress = 0x00300000\n",
     "2:11: 0x0040a000 is not in an executable section of the image\n"
     "4:11: 0x00300000 is not in an executable section of the image\n"},
    {"[[data]]\nstart = 0x00300000\nend = 0x00300010\n[[function]]\naddress = 0x401000\nend = 0x40a010\n",
     "1:1: the data range 0x00300000-0x00300010 does not lie inside the image\n"
     "6:7: the extent 0x00401000-0x0040a010 does not lie inside one executable section\n"},
    {"[[data]]\nstart = 0x401000\nend = 0x401100\n[[function]]\naddress = 0x401080\nend = 0x401200\n"
     "[[function]]\naddress = 0x401180\n",
     "4:1: the function 0x00401080-0x00401200 overlaps the data range 0x00401000-0x00401100 (line 1)\n"
     "7:1: the entry 0x00401180-0x00401181 overlaps the function 0x00401080-0x00401200 (line 4)\n"},
    {"[[replace]]\naddress = 0x401000\n[[unlifted]]\naddress = 0x401010\n[[replace]]\naddress = 0x401010\n"
     "body = \"c->eax = 1u;\"\n",
     "1:1: [[replace]] needs 'body'\n5:1: 0x00401010 already has a body (line 3)\n"},
    {"[[patch]]\nfunction = 0x401000\naddress = 0x401003\naddresses = [0x401005]\nmnemonic = \"frob\"\n"
     "register = \"rax\"\nkind = \"sideways\"\n",
     "1:1: [[patch]] needs 'text'\n4:13: a patch gives 'address' or 'addresses', not both\n"
     "5:12: unknown mnemonic 'frob'\n6:12: unknown register 'rax'\n7:8: 'kind' must be \"before\" or \"instead\"\n"},
    {"[nonlocal]\nsetjmp = 0x401000\nlongjmp = [0x40a000]\n[[function]]\naddress = 0x401000\nname = \"a b\"\n",
     "2:10: 'setjmp' must be an array of addresses\n3:12: 0x0040a000 is not in an executable section of the image\n"
     "6:8: a name is letters, digits and the marks _ : . @ $ ~ < > - (at most 200)\n"},
    {"function = 1\ndata = [1]\nnonlocal = 2\n",
     "1:12: 'function' must be an array of tables ([[function]])\n2:8: 'data' must be an array of tables ([[data]])\n"
     "3:12: 'nonlocal' must be a table ([nonlocal])\n"},
};

// Every case has its own output path, which is never created here, so its existence afterwards
// would mean that the program wrote something.
TEST(LiftConfig, BadFilesAreRefusedWithTheirMessagesAndNothingWritten) {
  const fs::path dir = work_dir();
  for (size_t i = 0; i < std::size(kBadCases); ++i) {
    const BadCase& k = kBadCases[i];
    const fs::path file = dir / formatf("bad%zu.toml", i);
    const fs::path out = dir / formatf("out%zu", i);
    write(file, k.file);
    const auto run = lift(out, {"--config", file.string()});
    std::string expected;
    // Puts the file's path before each expected line. The text ends in a newline, so the last read
    // yields an empty line and sets end of file; the empty line is dropped and the loop ends.
    for (std::istringstream lines(k.messages); !lines.eof();) {
      std::string line;
      if (std::getline(lines, line) && !line.empty()) expected += file.string() + ":" + line + "\n";
    }
    EXPECT_EQ(run.status, 1) << k.file;
    // Compares the whole error stream, so an additional or reordered message fails too.
    EXPECT_EQ(run.err, expected) << k.file;
    // The refusal must come before the program reports any discovery.
    EXPECT_EQ(run.out.find("Discovered"), std::string::npos) << k.file;
    EXPECT_FALSE(fs::exists(out)) << k.file;
  }
  // A file that cannot be read gives the system's reason in place of a line and column.
  const auto missing = lift(dir / "out", {"--config", (dir / "none.toml").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Failed to read " + (dir / "none.toml").string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// One configuration uses all the kinds of entry on real functions of the program; the checks then
// look for the trace of each in the declarations, the code, the tables and the map.
TEST(LiftConfig, EveryKindOfEntryReachesTheGeneratedText) {
  const fs::path dir = work_dir();
  // The addresses come from the symbol table, not from literals, so this test follows the program
  // when it is rebuilt. C names carry a leading underscore in this format.
  const uint32_t main = symbol("_main"), dtors = symbol("___do_global_dtors");
  const uint32_t ctors = symbol("___do_global_ctors"), gcc_main = symbol("___main");
  // The roles are spread so that no two bodies compete: _main is named, given an extent of 0x40
  // bytes and patched, ___do_global_dtors is left unlifted and ___main is replaced. The data range
  // runs from ___do_global_ctors up to ___main, which needs the linker to place them in that
  // order. TOML drops the newline right after the opening quotes, so the replacement body starts
  // with its indentation.
  const std::string config = formatf(
      "# what is known about the test program\n"
      "[[function]]\naddress = 0x%08x\nend = 0x%08x\nname = \"program_main\"\n\n"
      "[[data]]\nstart = 0x%08x\nend = 0x%08x\n\n"
      "[[unlifted]]\naddress = 0x%08x\nreason = \"tracked down later\"\n\n"
      "[[replace]]\naddress = 0x%08x\nbody = '''\n    c->eax = 7u;\n    c->eip = cpu_pop32(c);\n'''\n\n"
      "[[patch]]\nfunction = 0x%08x\naddress = 0x%08x\nkind = \"before\"\ntext = \"    /* checked here */\"\n\n"
      "[nonlocal]\nsetjmp = [0x%08x]\nlongjmp = [0x%08x]\n",
      main, main + 0x40, ctors, gcc_main, dtors, gcc_main, main, main, main, dtors);
  write(dir / "lift.toml", config);
  const fs::path out = dir / "generated";
  const auto run = lift(out, {"--config", (dir / "lift.toml").string(), "--annotate"});
  // Fatal, since the checks below read files that a failed run may not have written.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nLifted "), std::string::npos);

  const std::string decls = slurp(out / "recomp_decls.h");
  const std::string chunk = slurp(out / "recomp_chunk_000.c");
  EXPECT_NE(decls.find(formatf("void sub_%08x(CpuState *c); /* program_main */\n", main)), std::string::npos);
  // The function would be declared if its bytes were still treated as code.
  EXPECT_EQ(decls.find(formatf("sub_%08x(", ctors)), std::string::npos) << "a data range is no function";
  EXPECT_NE(chunk.find(formatf("/* program_main */\nvoid sub_%08x(CpuState *c) {\n", main)), std::string::npos);
  // Fixes the order for a "before" patch: the annotation of the instruction, then the patch text,
  // then the code for the instruction itself, which stays.
  EXPECT_NE(chunk.find(formatf("    /* %08x  55  push ebp */\n    /* checked here */\n    cpu_push32(", main)),
            std::string::npos);
  // The configured reason is appended to a fixed phrase in the call that stands for the body.
  EXPECT_NE(chunk.find(formatf("void sub_%08x(CpuState *c) {\n    recomp_unimplemented(c, 0x%08xu, \"left unlifted "
                               "by the lift configuration: tracked down later\");\n}\n\n",
                               dtors, dtors)),
            std::string::npos);
  // The configuration gives statements alone; the header and the closing brace are added around
  // them.
  EXPECT_NE(chunk.find(formatf("void sub_%08x(CpuState *c) {\n    c->eax = 7u;\n    c->eip = cpu_pop32(c);\n}\n\n",
                               gcc_main)),
            std::string::npos);
  const std::string tables = slurp(out / "recomp_tables.c");
  // Position 0 pins the digest to the top of the file, directly after the includes.
  EXPECT_EQ(tables.find("#include \"recomp_decls.h\"\n#include \"recomp_dispatch.h\"\n\n/* lift configuration: " +
                        umbra::content_digest(config) + " */\n\n"),
            0u);

  // The map gives the given extent and the line of the function's header.
  const std::string map = slurp(out / "recomp_map.txt");
  // A row starts with entry, end and file name, and the line number follows the colon. The end
  // must be the configured one, _main plus 0x40.
  const std::string row = formatf("%08x %08x recomp_chunk_000.c:", main, main + 0x40);
  const size_t at = map.find(row);
  ASSERT_NE(at, std::string::npos) << map;
  // stoul stops at the first character that is not a digit, so the rest of the row does no harm.
  const size_t line = std::stoul(map.substr(at + row.size()));
  std::istringstream lines(chunk);
  std::string text;
  // Reading as many lines as the number says leaves the wanted one in text, which makes the map's
  // line numbers count from 1.
  for (size_t n = 0; n < line; ++n) std::getline(lines, text);
  EXPECT_EQ(text, formatf("void sub_%08x(CpuState *c) {", main));
  EXPECT_NE(map.find(formatf(" sub_%08x program_main\n", main)), std::string::npos);

  // The annotated text with the file's texts compiles as the plain text does.
  for (const auto& e : fs::directory_iterator(out)) {
    // Headers are covered through the sources that include them.
    if (e.path().extension() != ".c") continue;
    // Warnings count as errors, apart from unused names, and nothing is written to the output
    // directory that the timestamp checks below inspect.
    const auto cc = run_process({"cc", "-std=c11", "-fsyntax-only", "-Wall", "-Werror", "-Wno-unused",
                                 std::string("-I") + UMBRA_TEST_RUNTIME_DIR, "-I" + out.string(), e.path().string()});
    EXPECT_EQ(cc.status, 0) << e.path() << "\n" << cc.err.substr(0, 4000);
  }

  // An unchanged file rewrites nothing; an edit changes the tables.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // Set two days back, so that a rewrite is visible however coarse the file system's clock is.
  for (const auto& e : fs::directory_iterator(out)) fs::last_write_time(e.path(), old_time);
  // Same output directory and same arguments: files whose text is unchanged must be left alone,
  // which spares a build from compiling them again.
  ASSERT_EQ(lift(out, {"--config", (dir / "lift.toml").string(), "--annotate"}).status, 0);
  for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(fs::last_write_time(e.path()), old_time) << e.path();
  // A comment alters no entry, only the digest, so the tables file must be rewritten even though
  // the lifted code stays the same.
  write(dir / "lift.toml", config + "# edited\n");
  ASSERT_EQ(lift(out, {"--config", (dir / "lift.toml").string(), "--annotate"}).status, 0);
  EXPECT_NE(fs::last_write_time(out / "recomp_tables.c"), old_time);
  EXPECT_NE(slurp(out / "recomp_tables.c").find(umbra::content_digest(config + "# edited\n")), std::string::npos);
}

// Every prefix of a good file, and the file with bytes replaced, gives a configuration or
// messages of the stated form: never a crash.
TEST(LiftConfig, CutAndMangledFilesGiveMessages) {
  // The parser checks addresses against an image, so a real one is needed for the undamaged file
  // to pass.
  auto parsed = umbra::parse_pe(umbra::slurp_bytes(kExe));
  ASSERT_TRUE(std::holds_alternative<umbra::PeImage>(parsed));
  const umbra::PeImage& image = std::get<umbra::PeImage>(parsed);
  // Holds every kind of table and most of the keys, so cuts and replacements reach many branches
  // of the parser.
  const std::string good =
      "[[function]]\naddress = 0x00401230\nend = 0x004012a0\nname = \"update_world\"\n"
      "[[data]]\nstart = 0x00402f00\nend = 0x00402f40\n[[unlifted]]\naddress = 0x00403000\n"
      "[[replace]]\naddress = 0x00403100\nbody = \"\"\"\n    c->eip = cpu_pop32(c);\n\"\"\"\n"
      "[[patch]]\nfunction = 0x00401230\naddresses = [0x00401244, 0x00401250]\nmnemonic = \"mov\"\n"
      "register = \"ebx\"\ndisplacement = 0x10ca\nkind = \"instead\"\ntext = \"    c->ebx = 640u;\"\n"
      "[nonlocal]\nsetjmp = [0x00404000]\nlongjmp = [0x00404040]\n";
  // Shows that the starting text is accepted; otherwise the damaged variants might all stop at the
  // same early error.
  ASSERT_TRUE(std::holds_alternative<umbra::LiftConfig>(umbra::parse_lift_config(good, "f.toml", image)));
  // Either result is fine, as some damage leaves a valid file, such as a changed letter inside a
  // name. An error must have text, and each of its lines must start with the file name. The check
  // for emptiness is needed because the loop passes when there are no lines.
  const auto check = [&](const std::string& text) {
    const auto r = umbra::parse_lift_config(text, "f.toml", image);
    if (const auto* e = std::get_if<umbra::ConfigError>(&r)) {
      std::istringstream lines(e->message);
      for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("f.toml:", 0), 0u) << text;
      EXPECT_FALSE(e->message.empty());
    }
  };
  // Runs from the empty text up to and including the whole file.
  for (size_t n = 0; n <= good.size(); ++n) check(good.substr(0, n));
  for (size_t at = 0; at < good.size(); ++at) {
    // Covers a null byte, TOML's structural characters, a byte that cannot occur in UTF-8, and a
    // digit that keeps the syntax but changes values: 0x00401230 can become 0x90401230, outside
    // the image.
    for (const char ch : {'\0', '[', '"', '=', '\n', '\xff', '9'}) {
      std::string text = good;
      // Damages a fresh copy, so each variant differs from the good text in one place at most.
      text[at] = ch;
      check(text);
    }
  }
}

// Bytes given as data are not swept as code: a call decoded there makes no function.
TEST(LiftConfig, DataRangesAreNeverSweptAsCode) {
  using umbra::families::PlacedFunction;
  // call 0x00401800 at 0x00401000
  const umbra::PeImage image =
      umbra::families::game_image({{0x00401000, 0x00401010, {{0x00401000, {0xE8, 0xFB, 0x07, 0x00, 0x00}}}}});
  // The call is 5 bytes long, so its target is 0x00401005 + 0x7FB = 0x00401800, which becomes an
  // entry if the bytes are decoded as code.
  const auto has = [](const std::vector<umbra::FunctionRange>& fs, uint32_t entry) {
    return std::any_of(fs.begin(), fs.end(), [&](const umbra::FunctionRange& f) { return f.entry == entry; });
  };
  // The control: without a data range the sweep does find the target, so its absence below is due
  // to the range.
  EXPECT_TRUE(has(umbra::discover(image), 0x00401800));
  const std::pair<uint32_t, uint32_t> data[] = {{0x00401000, 0x00401010}};
  EXPECT_FALSE(has(umbra::discover(image, data), 0x00401800));
}

// An entry of the configuration wins over the built-in one at its address: a body over the
// hand-written body, a patch over the built-in patch of its instruction.
TEST(LiftConfig, TheFilesTextsWinOverTheBuiltInOnes) {
  using umbra::families::PlacedFunction;
  // Both addresses must be ones the built-in tables know, the first for a body and the second for
  // a patch of the instruction at 0x0040C83E. The bytes there are a plain xor eax, eax.
  const std::vector<PlacedFunction> functions = {
      {0x005340F0, 0x00534100, {{0x005340F0, {0x31, 0xC0}}}},
      {0x0040C710, 0x0040C850, {{0x0040C83E, {0x31, 0xC0}}}},
  };
  const umbra::PeImage image = umbra::families::game_image(functions);
  umbra::ConfigTables config;
  // Stored here as the complete function text with header and closing brace, because
  // append_function is expected to emit it as it stands.
  config.bodies[0x005340F0] = "void sub_005340f0(CpuState *c) {\n    c->eax = 1u;\n    c->eip = cpu_pop32(c);\n}\n\n";
  // Added before the patch that reads it back. The pointer keeps the string at a fixed address
  // even when the vector grows.
  config.patch_texts.push_back(std::make_unique<std::string>("    c->ebx = 2u;\n"));
  config.patches.push_back({0x0040C710, {{0x0040C83E, 0}}, umbra::PatchKind::Instead, *config.patch_texts.back()});
  // Holds the entries of both functions, as append_function takes the set of known ones.
  umbra::AddrSet known;
  for (const PlacedFunction& f : functions) known.insert(f.entry_va);
  // The round without the configuration is the control: it proves that the built-in texts would
  // otherwise be used. The flag is also the expected outcome of each comparison below.
  for (const bool with_config : {false, true}) {
    umbra::LiftStats stats;
    umbra::EmitScratch scratch;
    // The configuration reaches the emitter through this pointer, so it must outlive the scratch.
    if (with_config) scratch.config = &config;
    std::string body, patched;
    umbra::append_function(body, image, 0x005340F0, 0x00534100, known, stats, scratch);
    umbra::append_function(patched, image, 0x0040C710, 0x0040C850, known, stats, scratch);
    // Must be equal with the configuration and different without it.
    EXPECT_EQ(body == config.bodies[0x005340F0], with_config) << body;
    EXPECT_EQ(patched.find("L_0040c83e:;\n    c->ebx = 2u;\n") != std::string::npos ||
                  patched.find("    c->ebx = 2u;\n") != std::string::npos,
              with_config)
        << patched;
    // This constant belongs to the output without the configuration, so finding it in the other
    // round would mean that both patches were applied.
    EXPECT_EQ(patched.find("0x0068f708u") == std::string::npos, with_config) << patched;
  }
}

}  // namespace
