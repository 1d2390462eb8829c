#include "decode/code_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discover/entry_points.h"
#include "image_builder.h"
#include "main/generated_files.h"
#include "common/text.h"

namespace umbra {
namespace {

using test::image_with_code;
using test::put_u32;

// F at 0x401000 (nop; ret) and S at 0x401010, a switch of four cases behind its bound
// check whose table at 0x401100 is given:
//   401010 cmp eax, 3; 401013 ja 401020; 401015 jmp [eax*4+0x401100]
//   401020 ret; 401021 mov eax, 0x00c3c3c3 (so 401022 starts no instruction); 401026 ret
std::vector<uint8_t> switch_code(const std::vector<uint32_t>& table) {
  std::vector<uint8_t> code(0x40, 0xCC);
  const uint8_t f[] = {0x90, 0xC3};
  const uint8_t s[] = {0x83, 0xF8, 0x03, 0x77, 0x0B, 0xFF, 0x24, 0x85, 0x00, 0x11, 0x40, 0x00};
  const uint8_t cases[] = {0xC3, 0xB8, 0xC3, 0xC3, 0xC3, 0x00, 0xC3};
  std::copy(std::begin(f), std::end(f), code.begin());
  std::copy(std::begin(s), std::end(s), code.begin() + 0x10);
  std::copy(std::begin(cases), std::end(cases), code.begin() + 0x20);
  for (size_t k = 0; k < table.size(); ++k) put_u32(code, 0x401100 + 4 * static_cast<uint32_t>(k), table[k]);
  return code;
}

// Planning and emission read one table the same way: every entry within the table's
// bound that is an instruction of lifted code is a case of the emitted switch or a
// function the generated files declare, so that the runtime finds it.
TEST(CodeScan, EveryTableEntryIsACaseOfTheSwitchOrAnEntryPoint) {
  struct Case {
    const char* what;
    std::vector<uint32_t> table;
  };
  const Case cases[] = {
      {"an entry leaves the function", {0x401020, 0x401001, 0x401026, 0x401020}},
      {"an entry starts no instruction, one after it leaves", {0x401020, 0x401022, 0x401001, 0x401026}},
      {"the first entry leaves", {0x401001, 0x401020, 0x401026, 0x401020}},
      {"every entry is a case", {0x401026, 0x401020, 0x401026, 0x401020}},
  };
  for (const Case& k : cases) {
    const PeImage image = image_with_code(switch_code(k.table));
    const LiftPlan plan = plan_entry_points(image, {{0x401000, 0x401010}, {0x401010, 0x401040}});
    const std::vector<uint32_t> entries = plan_entries(plan);
    std::string chunks;
    const GenerationSummary summary =
        generate_files(image, plan, 250, [&](const std::string&, GeneratedKind kind, const std::string& text) {
          if (kind == GeneratedKind::Chunk) chunks += text;
          return true;
        });
    ASSERT_TRUE(summary.complete);
    const size_t from = chunks.find("void sub_00401010(CpuState *c) {\n");
    ASSERT_NE(from, std::string::npos) << chunks;
    const std::string s = chunks.substr(from, chunks.find("}\n\n", from) - from);
    for (const uint32_t e : k.table) {
      if (e == 0x401022) continue;  // no instruction: nothing can run it
      const bool is_case = s.find(formatf("        case 0x%08xu: goto L_%08x;\n", e, e)) != std::string::npos;
      const bool is_entry = std::binary_search(entries.begin(), entries.end(), e);
      EXPECT_TRUE(is_case || is_entry) << k.what << ": " << std::hex << e << "\n" << s;
    }
  }
}

TEST(CodeScan, FlowEndsAndTableBounds) {
  const PeImage image = image_with_code(switch_code({0x401020}));
  DecodeCache cache;
  std::vector<Instruction> insns;
  EXPECT_EQ(decode_code(cache, image, 0x401010, 0x40101c, insns), 12u);
  ASSERT_EQ(insns.size(), 3u);
  const auto jumps = table_jumps(insns, image.image_base);
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_EQ(jumps[0], (TableJump{0x401015, 0x401100, 4, Reg::EAX, 0x401015}));  // cmp eax, 3; ja: four entries
  EXPECT_FALSE(falls_through(insns));
  insns.pop_back();
  EXPECT_TRUE(falls_through(insns));
  EXPECT_TRUE(falls_through({}));
  // A ret followed by padding ends the flow.
  decode_code(cache, image, 0x401000, 0x401010, insns);
  EXPECT_FALSE(falls_through(insns));
}

// A computed goto (GCC's "goto *table[i]"): the table read into a register, then a jump
// through it a few plain instructions later.
TEST(CodeScan, ComputedGotosAreTableJumps) {
  const std::vector<uint8_t> and3 = {0x83, 0xE0, 0x03};                             // and eax, 3
  const std::vector<uint8_t> read_eax = {0x8B, 0x04, 0x85, 0x00, 0x11, 0x40, 0x00};  // mov eax, [eax*4+0x401100]
  const std::vector<uint8_t> read_ecx = {0x8B, 0x0C, 0x85, 0x00, 0x11, 0x40, 0x00};  // mov ecx, [eax*4+0x401100]
  const std::vector<uint8_t> lea = {0x8D, 0x7A, 0x40};                              // lea edi, [edx+0x40]
  const std::vector<uint8_t> add_edx = {0x83, 0xC2, 0x01};                          // add edx, 1
  const std::vector<uint8_t> mov_eax_ecx = {0x89, 0xC8};                            // mov eax, ecx
  const std::vector<uint8_t> mov_al = {0xB0, 0x01};                                 // mov al, 1
  const std::vector<uint8_t> jmp_eax = {0xFF, 0xE0}, jmp_ecx = {0xFF, 0xE1};
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> code;
    uint32_t size;   // 0: no table jump
    Reg index;
  };
  const Case cases[] = {
      {"masked index, an instruction between", {and3, read_eax, lea, jmp_eax}, 4, Reg::EAX},
      {"no bound", {read_ecx, jmp_ecx}, kTableEntries, Reg::EAX},
      {"four plain instructions between", {read_eax, lea, add_edx, lea, add_edx, jmp_eax}, kTableEntries, Reg::EAX},
      {"five between", {read_eax, lea, add_edx, lea, add_edx, lea, jmp_eax}, 0, Reg::None},
      {"the register written between", {read_eax, mov_eax_ecx, jmp_eax}, 0, Reg::None},
      {"a part of it written between", {read_eax, mov_al, jmp_eax}, 0, Reg::None},
      {"a jump through another register", {read_eax, jmp_ecx}, 0, Reg::None},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> code(0x40, 0xCC);
    uint32_t at = 0x401010, read = 0, jump = 0;
    for (const auto& insn : k.code) {
      if (insn == read_eax || insn == read_ecx) read = at;
      jump = at;
      std::copy(insn.begin(), insn.end(), code.begin() + (at - 0x401000));
      at += static_cast<uint32_t>(insn.size());
    }
    const PeImage image = image_with_code(code);
    DecodeCache cache;
    std::vector<Instruction> insns;
    decode_code(cache, image, 0x401010, at, insns);
    const auto jumps = table_jumps(insns, image.image_base);
    if (k.size == 0) {
      EXPECT_TRUE(jumps.empty()) << k.what;
      continue;
    }
    ASSERT_EQ(jumps.size(), 1u) << k.what;
    EXPECT_EQ(jumps[0], (TableJump{jump, 0x401100, k.size, k.index, read})) << k.what;
  }
}

// The loop of an interpreter dispatches through its table of handlers inside the one
// function: each handler is a case reached by goto, not a call that returns at once
// (which nests a host frame per dispatch). The faster form switches on the index the
// table was read with.
TEST(CodeScan, AComputedGotoLiftsToItsCases) {
  // 401010 and eax, 3; 401013 mov eax, [eax*4+0x401100]; 40101a jmp eax; 40101c..40101f ret
  std::vector<uint8_t> code(0x40, 0xCC);
  const uint8_t s[] = {0x83, 0xE0, 0x03, 0x8B, 0x04, 0x85, 0x00, 0x11, 0x40, 0x00, 0xFF, 0xE0, 0xC3, 0xC3, 0xC3, 0xC3};
  std::copy(std::begin(s), std::end(s), code.begin() + 0x10);
  const uint32_t targets[] = {0x40101f, 0x40101c, 0x40101e, 0x40101d};
  for (size_t k = 0; k < 4; ++k) put_u32(code, 0x401100 + 4 * static_cast<uint32_t>(k), targets[k]);
  const PeImage image = image_with_code(code);
  for (const bool in_locals : {false, true}) {
    EmitOptions emit;
    emit.registers_in_locals = in_locals;
    const LiftPlan plan = plan_entry_points(image, {{0x401010, 0x401020}}, emit);
    std::string chunks;
    generate_files(image, plan, 250, [&](const std::string&, GeneratedKind kind, const std::string& text) {
      if (kind == GeneratedKind::Chunk) chunks += text;
      return true;
    });
    EXPECT_EQ(plan_entries(plan), std::vector<uint32_t>{0x401010}) << chunks;
    for (const uint32_t t : targets) {
      EXPECT_NE(chunks.find(formatf("        case 0x%08xu: goto L_%08x;\n", t, t)), std::string::npos) << chunks;
    }
    EXPECT_EQ(chunks.find("recomp_call_indirect(c, c->eax); return;"), std::string::npos) << chunks;
    EXPECT_EQ(chunks.find("switch (__tix)") != std::string::npos, in_locals) << chunks;
    if (in_locals) {
      EXPECT_NE(chunks.find("        case 0u: if (__t == 0x0040101fu) goto L_0040101f; break;\n"), std::string::npos)
          << chunks;
    }
  }
}

}  // namespace
}  // namespace umbra
