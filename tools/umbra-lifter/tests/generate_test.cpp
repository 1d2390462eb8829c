#include "main/generate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_builder.h"
#include "common/text.h"
#include "discover/discover.h"
#include "decode/code_scan.h"
#include "discover/entry_points.h"
#include "main/generated_check.h"
#include "main/generated_files.h"
#include "support/files.h"
#include "support/process.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;
using test::kCodeVa;
using test::image_with_code;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(UMBRA_TEST_BINARY_DIR) / "generate_tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir.parent_path());
  return dir;
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct GenRun {
  int status;
  std::string out, err;
};

GenRun generate(const PeImage& image, const std::vector<FunctionRange>& functions, const fs::path& dir, size_t chunk) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run_generation(image, functions, dir.string(), chunk);
  GenRun r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return r;
}

std::vector<FunctionRange> unmapped_functions(size_t n) {
  std::vector<FunctionRange> out;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t entry = 0x600000 + static_cast<uint32_t>(i) * 0x10;
    out.push_back({entry, entry + 0x10});
  }
  return out;
}

std::vector<std::string> chunk_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("recomp_chunk_", 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// mov eax, ebx | xor eax, eax; two functions, the first falling into the second.
PeImage two_function_image() {
  PeImage image = image_with_code({0x89, 0xd8, 0x31, 0xc0});
  image.entry_va = 0x401002;
  image.imports = {
      {"KERNEL32.dll", "ExitProcess", std::nullopt, 0x402000},
      {"we\"ird\\dll", "na\\me\"q", std::nullopt, 0x402004},
      {"WS2_32.dll", "ord_17", 17, 0x402008},
  };
  return image;
}

const std::vector<FunctionRange> kTwoFunctions = {{kCodeVa, kCodeVa + 2}, {kCodeVa + 2, kCodeVa + 4}};

TEST(Generate, FileLayoutsAreExact) {
  const fs::path dir = fresh_dir("layouts") / "nested" / "out";
  const GenRun r = generate(two_function_image(), kTwoFunctions, dir, 250);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Lifted 2 functions into 1 chunks (2 / 2 instructions lifted = 100.00%, 0 stubs)\n");
  EXPECT_EQ(slurp(dir / "recomp_decls.h"),
            "#ifndef UMBRA_RECOMP_DECLS_H\n#define UMBRA_RECOMP_DECLS_H\n#include \"recomp_cpu.h\"\n\n"
            "void sub_00401000(CpuState *c);\nvoid sub_00401002(CpuState *c);\n\n#endif\n");
  EXPECT_EQ(slurp(dir / "recomp_chunk_000.c"),
            "#include \"recomp_decls.h\"\n\n"
            "void sub_00401000(CpuState *c) {\n"
            "    { uint32_t __v = (uint32_t)(c->ebx); c->eax = (uint32_t)(__v); }\n"
            "    sub_00401002(c); return;\n"
            "}\n\n"
            "void sub_00401002(CpuState *c) {\n"
            "    { uint32_t __r = alu_logic32(c, (c->eax) ^ (c->eax)); c->eax = (uint32_t)(__r); }\n"
            "}\n\n");
  EXPECT_EQ(slurp(dir / "recomp_tables.c"),
            "#include \"recomp_decls.h\"\n#include \"recomp_dispatch.h\"\n\n"
            "const uint32_t g_recomp_entry_va   = 0x00401002u;\n"
            "const uint32_t g_recomp_image_base = 0x00400000u;\n\n"
            "const RecompFnEntry g_recomp_fn_table[] = {\n"
            "    { 0x00401000u, sub_00401000 },\n"
            "    { 0x00401002u, sub_00401002 },\n"
            "};\nconst uint32_t g_recomp_fn_count = 2;\n\n"
            "const RecompIatEntry g_recomp_iat_table[] = {\n"
            "    { 0x00402000u, \"KERNEL32.dll\", \"ExitProcess\", 0u },\n"
            "    { 0x00402004u, \"we\\\"ird\\\\dll\", \"na\\\\me\\\"q\", 0u },\n"
            "    { 0x00402008u, \"WS2_32.dll\", \"ord_17\", 17u },\n"
            "};\nconst uint32_t g_recomp_iat_count = 3;\n\n");
}

// Import names are copied into C string literals; whatever bytes the image holds,
// the compiled table must give back exactly those bytes.
TEST(Generate, ImportNamesCompileBackToTheirBytes) {
  const fs::path dir = fresh_dir("import_names");
  PeImage image = two_function_image();
  const std::vector<std::pair<std::string, std::string>> names = {
      {"plain.dll", "Name"},
      {"back\\slash\\.dll", "quote\"d\""},
      {"tri??/graph.dll", "x??/\" ); evil(); (\"??="},
      {"line\nbreak\r.dll", std::string("tab\tbell\a\x7f\x01" "7", 12)},
      {"caf\xc3\xa9.dll", "??0CString@@QAE@XZ???"},
  };
  image.imports.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    image.imports.push_back({names[i].first, names[i].second, std::nullopt, 0x402000 + 4 * static_cast<uint32_t>(i)});
  }
  ASSERT_EQ(generate(image, kTwoFunctions, dir, 250).status, 0);
  const std::string tables = slurp(dir / "recomp_tables.c");
  EXPECT_NE(tables.find("    { 0x00402000u, \"plain.dll\", \"Name\", 0u },\n"), std::string::npos) << tables;
  EXPECT_NE(tables.find("    { 0x00402004u, \"back\\\\slash\\\\.dll\", \"quote\\\"d\\\"\", 0u },\n"),
            std::string::npos)
      << tables;
  EXPECT_NE(tables.find("\"line\\012break\\015.dll\""), std::string::npos) << tables;

  put(dir / "main.c",
      "#include <stdio.h>\n#include \"recomp_dispatch.h\"\n"
      "void recomp_call_indirect(CpuState *c, uint32_t t) { (void)c; (void)t; }\n"
      "void recomp_unimplemented(CpuState *c, uint32_t a, const char *t) { (void)c; (void)a; (void)t; abort(); }\n"
      "static void dump(const char *s) { for (; *s; ++s) printf(\"%02x\", (unsigned char)*s); printf(\"\\n\"); }\n"
      "int main(void) { for (uint32_t i = 0; i < g_recomp_iat_count; ++i) {\n"
      "  dump(g_recomp_iat_table[i].dll); dump(g_recomp_iat_table[i].name); } return 0; }\n");
  const fs::path exe = dir / "names";
  const auto build = test::run_process({"cc", "-std=c11", std::string("-I") + UMBRA_TEST_RUNTIME_DIR,
                                        (dir / "main.c").string(), (dir / "recomp_tables.c").string(),
                                        (dir / "recomp_chunk_000.c").string(), "-lm", "-o", exe.string()});
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const auto names_run = test::run_process({exe.string()});
  ASSERT_EQ(names_run.status, 0) << names_run.err;
  std::string expected;
  for (const auto& [dll, name] : names) {
    for (const std::string* text : {&dll, &name}) {
      for (unsigned char ch : *text) expected += formatf("%02x", static_cast<unsigned>(ch));
      expected += "\n";
    }
  }
  EXPECT_EQ(names_run.out, expected);
}

TEST(Generate, EmptyFunctionListAndZeroInstructions) {
  const fs::path dir = fresh_dir("empty");
  fs::create_directories(dir);
  put(dir / "recomp_chunk_000.c", "old");
  put(dir / "recomp_chunk_12.c", "old");
  PeImage image = image_with_code({});
  const GenRun r = generate(image, {}, dir, 250);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Lifted 0 functions into 0 chunks (0 / 0 instructions lifted = 0.00%, 0 stubs)\n");
  EXPECT_TRUE(chunk_names(dir).empty());
  EXPECT_EQ(slurp(dir / "recomp_decls.h"),
            "#ifndef UMBRA_RECOMP_DECLS_H\n#define UMBRA_RECOMP_DECLS_H\n#include \"recomp_cpu.h\"\n\n\n#endif\n");
  EXPECT_EQ(slurp(dir / "recomp_tables.c"),
            "#include \"recomp_decls.h\"\n#include \"recomp_dispatch.h\"\n\n"
            "const uint32_t g_recomp_entry_va   = 0x00401000u;\n"
            "const uint32_t g_recomp_image_base = 0x00400000u;\n\n"
            "const RecompFnEntry g_recomp_fn_table[] = {\n};\nconst uint32_t g_recomp_fn_count = 0;\n\n"
            "const RecompIatEntry g_recomp_iat_table[] = {\n};\nconst uint32_t g_recomp_iat_count = 0;\n\n");
}

// The percentage is lifted divided by instructions, times 100: for 23 of 160 that is
// 14.374999... and prints 14.37, where multiplying first would give exactly 14.375 and 14.38.
TEST(Generate, PercentageDividesBeforeMultiplying) {
  std::vector<uint8_t> code(22, 0x90);  // nop: translated
  code.insert(code.end(), 137, 0xEC);   // in al, dx: a stub
  code.push_back(0xC3);                 // ret: translated
  const fs::path dir = fresh_dir("percentage");
  const GenRun r = generate(image_with_code(code), {{kCodeVa, kCodeVa + static_cast<uint32_t>(code.size())}}, dir, 250);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Lifted 1 functions into 1 chunks (23 / 160 instructions lifted = 14.37%, 137 stubs)\n");
}

TEST(Generate, ChunkCounts) {
  struct Case {
    size_t functions, chunk_size;
    std::vector<size_t> per_chunk;
  };
  const Case cases[] = {
      {501, 250, {250, 250, 1}},
      {500, 250, {250, 250}},
      {3, 0, {1, 1, 1}},
      {3, static_cast<size_t>(-1), {3}},
  };
  PeImage image = image_with_code({});
  for (const Case& k : cases) {
    const fs::path dir = fresh_dir("chunks");
    const GenRun r = generate(image, unmapped_functions(k.functions), dir, k.chunk_size);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> names = chunk_names(dir);
    ASSERT_EQ(names.size(), k.per_chunk.size()) << k.functions << "/" << k.chunk_size;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], formatf("recomp_chunk_%03zu.c", i));
      EXPECT_EQ(count_of(slurp(dir / names[i]), "CpuState *c) {\n"), k.per_chunk[i]) << names[i];
    }
    EXPECT_NE(r.out.find(" into " + std::to_string(k.per_chunk.size()) + " chunks ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Lifted " + std::to_string(k.functions) + " functions"), std::string::npos);
  }
}

TEST(Generate, RerunsRewriteNothingAndRemoveOnlyStaleChunks) {
  const fs::path dir = fresh_dir("rerun");
  const PeImage image = two_function_image();
  std::vector<FunctionRange> functions = kTwoFunctions;
  functions.push_back({0x600000, 0x600010});
  ASSERT_EQ(generate(image, functions, dir, 1).status, 0);
  const std::vector<std::string> expected_first = {"recomp_chunk_000.c", "recomp_chunk_001.c", "recomp_chunk_002.c"};
  ASSERT_EQ(chunk_names(dir), expected_first);

  // Age every file; an identical rerun must leave the times alone.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::map<fs::path, std::string> before;
  for (const fs::path& p : files) {
    fs::last_write_time(p, old_time);
    before[p] = slurp(p);
  }
  const GenRun again = generate(image, functions, dir, 1);
  ASSERT_EQ(again.status, 0);
  for (const fs::path& p : files) {
    EXPECT_EQ(fs::last_write_time(p), old_time) << p;
    EXPECT_EQ(slurp(p), before[p]) << p;
  }

  // A larger chunk size: chunk 000 changes, 001 and 002 are stale, look-alikes stay.
  const char* keep[] = {"recomp_chunk_.c", "recomp_chunk_x1.c", "recomp_chunk_7.cpp", "recomp_chunk_+5.c",
                        "notes.txt", "recomp_chunk_99999999999999999999999.c"};
  for (const char* n : keep) put(dir / n, "keep");
  put(dir / "recomp_chunk_0099.c", "stale");
  ASSERT_EQ(generate(image, functions, dir, 250).status, 0);
  for (const char* n : keep) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_FALSE(fs::exists(dir / "recomp_chunk_001.c"));
  EXPECT_FALSE(fs::exists(dir / "recomp_chunk_002.c"));
  EXPECT_FALSE(fs::exists(dir / "recomp_chunk_0099.c"));
  EXPECT_NE(fs::last_write_time(dir / "recomp_chunk_000.c"), old_time);
  EXPECT_EQ(fs::last_write_time(dir / "recomp_decls.h"), old_time);
  EXPECT_EQ(fs::last_write_time(dir / "recomp_tables.c"), old_time);
  EXPECT_EQ(count_of(slurp(dir / "recomp_chunk_000.c"), "CpuState *c) {\n"), 3u);
}

TEST(Generate, OutputFailuresAreFatal) {
  const fs::path base = fresh_dir("fatal");
  fs::create_directories(base);
  put(base / "a_file", "x");
  const PeImage image = two_function_image();

  const GenRun no_dir = generate(image, kTwoFunctions, base / "a_file" / "out", 250);
  EXPECT_EQ(no_dir.status, 101);
  EXPECT_NE(no_dir.err.find("create out_dir"), std::string::npos) << no_dir.err;
  EXPECT_EQ(no_dir.out, "");

  const GenRun file_as_dir = generate(image, kTwoFunctions, base / "a_file", 250);
  EXPECT_EQ(file_as_dir.status, 101);
  EXPECT_NE(file_as_dir.err.find("create out_dir"), std::string::npos) << file_as_dir.err;

  // A generated file's name taken by a folder: the write fails, earlier files stay.
  const fs::path out = base / "out";
  fs::create_directories(out / "recomp_chunk_001.c");
  const GenRun blocked = generate(image, kTwoFunctions, out, 1);
  EXPECT_EQ(blocked.status, 101);
  EXPECT_NE(blocked.err.find("write generated file"), std::string::npos) << blocked.err;
  EXPECT_EQ(blocked.out, "");
  EXPECT_TRUE(fs::is_regular_file(out / "recomp_decls.h"));
  EXPECT_TRUE(fs::is_regular_file(out / "recomp_chunk_000.c"));
  EXPECT_FALSE(fs::exists(out / "recomp_tables.c"));
}

// A link planted under a generated file's name (to a file holding other bytes, or the
// same ones) is replaced by the generated file; what it points to is never written, and
// no file is left beside the generated ones.
TEST(Generate, APlantedLinkIsReplacedNotWrittenThrough) {
  const fs::path base = fresh_dir("planted_link");
  const fs::path out = base / "out";
  fs::create_directories(out);
  const PeImage image = two_function_image();
  ASSERT_EQ(generate(image, kTwoFunctions, base / "model", 250).status, 0);
  put(base / "victim", "the victim's own bytes\n");
  fs::copy_file(base / "model" / "recomp_decls.h", base / "same_bytes");
  fs::create_symlink(base / "victim", out / "recomp_chunk_000.c");
  fs::create_symlink(base / "same_bytes", out / "recomp_decls.h");
  fs::create_symlink(base / "victim", out / "recomp_tables.c.tmp");
  ASSERT_EQ(generate(image, kTwoFunctions, out, 250).status, 0);
  EXPECT_EQ(slurp(base / "victim"), "the victim's own bytes\n");
  for (const char* name : {"recomp_decls.h", "recomp_chunk_000.c", "recomp_image.c", "recomp_tables.c"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name))) << name;
    EXPECT_EQ(slurp(out / name), slurp(base / "model" / name)) << name;
  }
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.path().extension() == ".tmp" ? 100 : 1;
  EXPECT_EQ(files, 5u);  // with the stamp of the text's form
  EXPECT_EQ(slurp(out / "recomp_form.txt"), "specified\n");
}

// Emission takes the instructions that planning decoded, and a group body the texts of
// the function it lies in: every file, and the statistics, are those of an emission that
// decodes and translates each body by itself. Real programs with switches, added
// entries and looping bodies.
TEST(Generate, PlannedCodeWritesWhatDecodingWrites) {
  for (const char* name : {"dispatch.exe", "lift_program.exe"}) {
    SCOPED_TRACE(name);
    auto parsed = parse_pe(slurp_bytes(std::string(UMBRA_TEST_FIXTURE_DIR) + "/" + name));
    ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
    const PeImage& image = std::get<PeImage>(parsed);
    const LiftPlan planned = plan_entry_points(image, discover(image));
    ASSERT_EQ(planned.code.size(), planned.functions.size());
    ASSERT_FALSE(planned.groups.empty());
    LiftPlan by_hand = planned;
    by_hand.code.clear();

    const auto files_of = [&](const LiftPlan& plan, GenerationSummary& summary) {
      std::map<std::string, std::string> files;
      summary = generate_files(image, plan, 40, [&](const std::string& file, GeneratedKind, const std::string& text) {
        files[file] = text;
        return true;
      });
      return files;
    };
    GenerationSummary from_plan, decoding;
    const auto expected = files_of(by_hand, decoding);
    EXPECT_EQ(files_of(planned, from_plan), expected);
    ASSERT_TRUE(from_plan.complete);
    EXPECT_GT(from_plan.chunk_count, 1u);
    EXPECT_EQ(from_plan.stats.functions, decoding.stats.functions);
    EXPECT_EQ(from_plan.stats.instructions, decoding.stats.instructions);
    EXPECT_EQ(from_plan.stats.lifted, decoding.stats.lifted);
    EXPECT_EQ(from_plan.stats.stubs, decoding.stats.stubs);
  }
}

// The chunks are rendered on several threads: any number of workers gives the same
// files and statistics, in the same order, and a refused file stops the generation there.
TEST(Generate, AnyNumberOfWorkersWritesTheSameFiles) {
  for (const char* name : {"dispatch.exe", "lift_program.exe"}) {
    SCOPED_TRACE(name);
    auto parsed = parse_pe(slurp_bytes(std::string(UMBRA_TEST_FIXTURE_DIR) + "/" + name));
    ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
    const PeImage& image = std::get<PeImage>(parsed);
    const LiftPlan plan = plan_entry_points(image, discover(image));
    for (const size_t chunk_size : {1u, 7u, 40u}) {
      SCOPED_TRACE(chunk_size);
      std::vector<std::pair<std::string, std::string>> one;
      const GenerationSummary alone =
          generate_files(image, plan, chunk_size, [&](const std::string& file, GeneratedKind, const std::string& text) {
            one.emplace_back(file, text);
            return true;
          }, 1);
      ASSERT_TRUE(alone.complete);
      for (const size_t workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        std::vector<std::pair<std::string, std::string>> many;
        const GenerationSummary shared = generate_files(
            image, plan, chunk_size, [&](const std::string& file, GeneratedKind, const std::string& text) {
              many.emplace_back(file, text);
              return true;
            }, workers);
        ASSERT_TRUE(shared.complete);
        EXPECT_EQ(many, one);
        EXPECT_EQ(shared.chunk_count, alone.chunk_count);
        EXPECT_EQ(shared.stats.functions, alone.stats.functions);
        EXPECT_EQ(shared.stats.instructions, alone.stats.instructions);
        EXPECT_EQ(shared.stats.lifted, alone.stats.lifted);
        EXPECT_EQ(shared.stats.stubs, alone.stats.stubs);
      }
      if (alone.chunk_count < 3) continue;
      std::vector<std::string> reached;
      const GenerationSummary stopped =
          generate_files(image, plan, chunk_size, [&](const std::string& file, GeneratedKind, const std::string&) {
            reached.push_back(file);
            return reached.size() < 3;
          }, 4);
      EXPECT_FALSE(stopped.complete);
      EXPECT_EQ(reached, (std::vector<std::string>{one[0].first, one[1].first, one[2].first}));
    }
  }
}

// Generation in two steps: the layout planned from the plan alone, then the pieces
// rendered and joined. Whatever the piece size, every declared function is defined
// once, in ascending order, in the chunk the layout gives it, and the files are the same.
TEST(Generate, EveryFunctionIsDefinedOnceInItsChunkForAnyPieceSize) {
  for (const char* name : {"dispatch.exe", "lift_program.exe"}) {
    SCOPED_TRACE(name);
    auto parsed = parse_pe(slurp_bytes(std::string(UMBRA_TEST_FIXTURE_DIR) + "/" + name));
    ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
    const PeImage& image = std::get<PeImage>(parsed);
    const LiftPlan plan = plan_entry_points(image, discover(image));
    for (const size_t chunk_size : {1u, 7u, 250u}) {
      SCOPED_TRACE(chunk_size);
      GeneratedSet whole;
      ASSERT_TRUE(generate_files(image, plan, chunk_size, whole.sink()).complete);
      EXPECT_EQ(check_generated(whole, plan_chunks(plan, chunk_size)), "");
      for (const size_t piece_bytes : {size_t{1}, size_t{256}}) {
        SCOPED_TRACE(piece_bytes);
        const ChunkLayout layout = plan_chunks(plan, chunk_size, piece_bytes);
        if (chunk_size > 1) EXPECT_GT(layout.pieces.size(), layout.chunks.size());  // chunks of several pieces
        GeneratedSet pieces;
        ASSERT_TRUE(generate_files(image, plan, chunk_size, pieces.sink(), 3, piece_bytes).complete);
        EXPECT_EQ(check_generated(pieces, layout), "");
        EXPECT_TRUE(pieces.chunks == whole.chunks);  // (not printed: megabytes)
      }
    }
  }
}

// The output bound: at a bound this low, most units are written in their unlifted form.
// The units' texts stay within it, every declared function is still defined in its chunk
// (looping bodies and groups included), and the files compile.
TEST(Generate, TheOutputBoundWritesUnliftedFormsThatCompile) {
  auto parsed = parse_pe(slurp_bytes(std::string(UMBRA_TEST_FIXTURE_DIR) + "/lift_program.exe"));
  ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
  const PeImage& image = std::get<PeImage>(parsed);
  const LiftPlan plan = plan_entry_points(image, discover(image));
  ASSERT_FALSE(plan.loop_bodies.empty());
  constexpr uint64_t kPerByte = 5;
  GeneratedSet files;
  const GenerationSummary summary = generate_files(image, plan, 40, files.sink(), 0, kPieceBytes, kPerByte);
  ASSERT_TRUE(summary.complete);
  EXPECT_GT(summary.stats.unlifted, 0u);
  EXPECT_LT(summary.stats.unlifted, summary.stats.functions);
  EXPECT_EQ(check_generated(files, plan_chunks(plan, 40)), "");
  // The lifted units' texts within the bound; an unlifted function takes under 200 bytes.
  size_t text = 0;
  for (const std::string& chunk : files.chunks) text += chunk.size();
  EXPECT_LE(text, kPerByte * code_size(image) + 200 * summary.stats.unlifted + 64 * files.chunks.size());

  const fs::path dir = fresh_dir("output_bound");
  fs::create_directories(dir);
  put(dir / "recomp_decls.h", files.decls);
  std::vector<std::string> cc = {"cc", "-std=c11", "-fwrapv", "-w", "-c", std::string("-I") + UMBRA_TEST_RUNTIME_DIR,
                                 "-I", dir.string()};
  for (size_t k = 0; k < files.chunks.size(); ++k) {
    const fs::path chunk = dir / formatf("recomp_chunk_%03zu.c", k);
    put(chunk, files.chunks[k]);
    cc.push_back(chunk.string());
  }
  const auto build = test::run_process(cc);
  EXPECT_EQ(build.status, 0) << build.err.substr(0, 4000);
}

}  // namespace
}  // namespace umbra
