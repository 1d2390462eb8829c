#include "discover/entry_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "image_builder.h"
#include "lifter/emit.h"

namespace umbra {
namespace {

using test::image_with_code;
using test::put_u32;

// A at 0x401000 runs a loop whose step is B at 0x401010; B jumps back into the
// middle of A, at its loop head 0x401002.
std::vector<uint8_t> crossing_loop() {
  std::vector<uint8_t> code(0x20, 0xCC);
  const uint8_t a[] = {
      0x85, 0xC9,                    // 401000 test ecx, ecx
      0x74, 0x05,                    // 401002 jz 401009   (the loop head)
      0xE9, 0x07, 0x00, 0x00, 0x00,  // 401004 jmp 401010
      0xC3,                          // 401009 ret
  };
  const uint8_t b[] = {
      0x49,        // 401010 dec ecx
      0xEB, 0xEF,  // 401011 jmp 401002
  };
  std::copy(std::begin(a), std::end(a), code.begin());
  std::copy(std::begin(b), std::end(b), code.begin() + 0x10);
  return code;
}

const std::vector<FunctionRange> kTwoFunctions = {{0x401000, 0x401010}, {0x401010, 0x401020}};

TEST(EntryPoints, ABackEdgeIntoTheMiddleOfAFunctionAddsOneEntryWhoseBodyLoopsWithItsStep) {
  const PeImage image = image_with_code(crossing_loop());
  const LiftPlan plan = plan_entry_points(image, kTwoFunctions);
  EXPECT_EQ(plan.added, 1u);
  ASSERT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(plan.groups[0].entries, std::vector<uint32_t>{0x401002});
  EXPECT_EQ(plan.groups[0].end, 0x401010u);
  EXPECT_EQ(plan_entries(plan), (std::vector<uint32_t>{0x401000, 0x401002, 0x401010}));

  // A itself only enters the loop: its body keeps the plain form.
  const LoopBodies& loops = plan.loop_bodies;
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops.at(0x401002).body, 0x401002u);
  EXPECT_TRUE(loops.at(0x401002).group);
  EXPECT_EQ(loops.at(0x401010).body, 0x401010u);
  EXPECT_FALSE(loops.at(0x401010).group);
  EXPECT_EQ(loops.count(0x401000), 0u);
}

TEST(EntryPoints, TheEmittedLoopJumpsThroughTheDispatchLoopAndTheEntryFunctionIsUnchanged) {
  const PeImage image = image_with_code(crossing_loop());
  const LiftPlan plan = plan_entry_points(image, kTwoFunctions);
  const LoopBodies& loops = plan.loop_bodies;
  AddrSet known;
  for (const uint32_t e : plan_entries(plan)) known.insert(e);
  LiftStats stats;
  EmitScratch scratch;
  std::string plain, a, group, b;
  append_function(plain, image, 0x401000, 0x401010, known, stats, scratch);
  append_function(a, image, 0x401000, 0x401010, known, stats, scratch, &loops);
  EXPECT_EQ(a, plain);
  EXPECT_NE(a.find("    sub_00401010(c); return;\n"), std::string::npos) << a;

  append_entry_group(group, image, plan.groups[0].entries, plan.groups[0].end, known, stats, scratch, &loops);
  EXPECT_EQ(group.rfind("void entries_00401002(CpuState *c, uint32_t __entry) {\n"
                        "    switch (__entry) {\n"
                        "    case 0x00401002u: goto L_00401002;\n"
                        "    }\n",
                        0),
            0u)
      << group;
  EXPECT_NE(group.find("    recomp_jump(c, body_00401010, 0x00401010u); return;\n"), std::string::npos) << group;
  EXPECT_NE(group.find("void sub_00401002(CpuState *c) { recomp_run_jumps(c, entries_00401002, 0x00401002u); }\n"),
            std::string::npos)
      << group;

  append_function(b, image, 0x401010, 0x401020, known, stats, scratch, &loops);
  EXPECT_EQ(b.rfind("void body_00401010(CpuState *c, uint32_t __entry) {\n    (void)__entry;\n", 0), 0u) << b;
  EXPECT_NE(b.find("    recomp_jump(c, entries_00401002, 0x00401002u); return;\n"), std::string::npos) << b;
  EXPECT_NE(b.find("void sub_00401010(CpuState *c) { recomp_run_jumps(c, body_00401010, 0x00401010u); }\n"),
            std::string::npos)
      << b;
  EXPECT_EQ(stats.functions, 4u);  // A twice, the added entry, B
}

TEST(EntryPoints, AnImmediateBecomesAnEntryOnlyAtAnInstructionOfLiftedCode) {
  struct Case {
    uint32_t pointer;
    uint32_t added;
  };
  for (const Case& k : {Case{0x401009, 1}, Case{0x401007, 0}, Case{0x401000, 0}, Case{0x402000, 0}}) {
    std::vector<uint8_t> code = {
        0xB8, 0, 0, 0, 0,  // 401000 mov eax, pointer
        0xC3,              // 401005 ret
        0x8D, 0x40, 0x00,  // 401006 lea eax, [eax+0]: 401007 lies inside it
        0xC3,              // 401009 ret
    };
    code.resize(0x10, 0xCC);
    put_u32(code, 0x401001, k.pointer);
    const PeImage image = image_with_code(code);
    const LiftPlan plan = plan_entry_points(image, {{0x401000, 0x401010}});
    EXPECT_EQ(plan.added, k.added) << std::hex << k.pointer;
  }
}

TEST(EntryPoints, ASwitchWhoseCasesLieInTheNextFunctionTakesThemIntoItsRange) {
  std::vector<uint8_t> code = {0xFF, 0x24, 0x85, 0x00, 0x11, 0x40, 0x00,  // 401000 jmp [eax*4+0x401100]
                               0xC3};                                      // 401007 ret (case 0)
  code.resize(0x10, 0xCC);
  code.push_back(0xC3);  // 401010 ret (case 1, discovered as a function of its own)
  code.resize(0x20, 0xCC);
  put_u32(code, 0x401100, 0x401007);
  put_u32(code, 0x401104, 0x401010);
  const PeImage image = image_with_code(code);
  const LiftPlan plan = plan_entry_points(image, {{0x401000, 0x401010}, {0x401010, 0x401020}});
  EXPECT_EQ(plan.added, 0u);
  ASSERT_EQ(plan.functions.size(), 2u);
  EXPECT_EQ(plan.functions[0].end, 0x401020u);
  EXPECT_EQ(plan.functions[1].entry, 0x401010u);
  EXPECT_EQ(plan.functions[1].end, 0x401020u);

  AddrSet known;
  for (const uint32_t e : plan_entries(plan)) known.insert(e);
  LiftStats stats;
  EmitScratch scratch;
  std::string text;
  append_function(text, image, plan.functions[0].entry, plan.functions[0].end, known, stats, scratch);
  EXPECT_NE(text.find("        case 0x00401010u: goto L_00401010;\n"), std::string::npos) << text;
}

TEST(EntryPoints, TheBoundCheckBeforeATableJumpEndsItsTableBeforeTheTableAfterIt) {
  // cmp eax, 1; ja 401010; jmp [eax*4+0x401100]: two cases, 401010 and 401020; the
  // word after them belongs to another switch and points into the function at 401030.
  struct Case {
    uint8_t compare;  // 0x83: cmp eax, imm8 (the bound check), 0x90: nops instead
    uint32_t end;
  };
  for (const Case& k : {Case{0x83, 0x401030}, Case{0x90, 0x401040}}) {
    std::vector<uint8_t> code(0x40, 0xCC);
    const uint8_t head[] = {k.compare, k.compare == 0x83 ? uint8_t{0xF8} : uint8_t{0x90},
                            k.compare == 0x83 ? uint8_t{0x01} : uint8_t{0x90},  // cmp eax, 1
                            0x77, 0x0B,                                        // ja 401010
                            0xFF, 0x24, 0x85, 0x00, 0x11, 0x40, 0x00};         // jmp [eax*4+0x401100]
    std::copy(std::begin(head), std::end(head), code.begin());
    code[0x10] = 0xC3;  // 401010 ret
    code[0x20] = 0xC3;  // 401020 ret
    code[0x30] = 0xC3;  // 401030 ret
    put_u32(code, 0x401100, 0x401010);
    put_u32(code, 0x401104, 0x401020);
    put_u32(code, 0x401108, 0x401030);
    const PeImage image = image_with_code(code);
    const LiftPlan plan = plan_entry_points(
        image, {{0x401000, 0x401010}, {0x401010, 0x401020}, {0x401020, 0x401030}, {0x401030, 0x401040}});
    ASSERT_FALSE(plan.functions.empty());
    EXPECT_EQ(plan.functions[0].end, k.end) << std::hex << int{k.compare};
  }
}

}  // namespace
}  // namespace umbra
