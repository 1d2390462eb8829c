#include "lifter/locals_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace umbra {
namespace {

// A body cut into pieces as emission cuts it: the text, and the pieces' kinds.
struct Body {
  std::string text;
  std::vector<BodySegment> segments;
  void add(SegmentKind kind, const std::string& piece) {
    segments.push_back({text.size(), kind, 0});
    text += piece;
  }
};

// Counts of `needle` in `text`.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Before a call the state receives the locals that may differ from it: those written on
// some path since it was last whole, the paths followed through gotos to labels.
TEST(LocalsForm, StoresBeforeACallWhatChangedSinceTheStateWasWhole) {
  Body b;
  b.add(SegmentKind::Instruction, "    c->eax = (uint32_t)(1u);\n");
  b.add(SegmentKind::Instruction, "    if (c->zf) goto L_0040100a;\n");
  b.add(SegmentKind::Instruction, "    cpu_push32(c, 0x00401005u); sub_00402000(c);\n");
  b.add(SegmentKind::Instruction, "    c->ebx = (uint32_t)(c->eax);\n");
  b.add(SegmentKind::Instruction, "    cpu_push32(c, 0x0040100au); sub_00402000(c);\n");
  b.add(SegmentKind::Verbatim, "L_0040100a:;\n");
  b.add(SegmentKind::Instruction, "    cpu_push32(c, 0x0040100fu); sub_00402000(c);\n");
  b.add(SegmentKind::Instruction, "    c->eip = cpu_pop32(c); return;\n");
  b.add(SegmentKind::Exit, "");
  std::string out = b.text;
  keep_registers_in_locals(out, 0, b.segments);

  const auto before = [&](const char* call) { return out.substr(0, out.find(call)); };
  const std::string first = before("cpu_push32(c, 0x00401005u)");
  const std::string second = before("cpu_push32(c, 0x0040100au)").substr(first.size());
  const std::string third = before("cpu_push32(c, 0x0040100fu)").substr(first.size() + second.size());
  EXPECT_EQ(count(first, "c->eax = __g_eax;"), 1u) << out;
  EXPECT_EQ(count(first, "c->ebx = __g_ebx;"), 0u) << out;
  EXPECT_EQ(count(second, "c->ebx = __g_ebx;"), 1u) << out;
  EXPECT_EQ(count(second, "c->eax = __g_eax;"), 0u) << out;  // loaded again after the first call
  EXPECT_EQ(count(third, "c->eax = __g_eax;"), 1u) << out;   // the goto's path comes with EAX written
  EXPECT_EQ(count(third, "c->ebx = __g_ebx;"), 0u) << out;   // no path to the label changed EBX
  // The return stores what its pop wrote: ESP, the only local changed since the last call.
  const size_t ret = out.find("c->eip = cpu_pop32_at(c, &__g_esp);");
  const std::string last = out.substr(ret, out.find('\n', ret) - ret);
  EXPECT_EQ(count(last, "c->esp = __g_esp;"), 1u) << out;
  EXPECT_EQ(count(last, "c->eax = __g_eax;"), 0u) << out;
}

// A label that only the resumption block goes to (a landing pad) runs on into code that
// joins the ordinary flow: what it writes must be stored at the join's next call.
TEST(LocalsForm, FollowsTheFlowFromTheResumptionBlock) {
  Body b;
  b.add(SegmentKind::Instruction, "    cpu_push32(c, 0x00401005u); sub_00402000(c);\n"
                                  "    if (RECOMP_UNLIKELY(c->eip != 0x00401005u)) goto __resume;\n");
  b.add(SegmentKind::Instruction, "    goto L_00401020;\n");
  b.add(SegmentKind::Verbatim, "L_00401010:;\n");
  b.add(SegmentKind::Instruction, "    c->ebx = (uint32_t)(2u);\n");
  b.add(SegmentKind::Verbatim, "L_00401020:;\n");
  b.add(SegmentKind::Instruction, "    cpu_push32(c, 0x00401025u); sub_00402000(c);\n");
  b.add(SegmentKind::Exit, "    return;\n");
  b.add(SegmentKind::Resume, "__resume:\n    if (c->esp > __esp0) return;\n    switch (c->eip) {\n"
                             "    case 0x00401010u: goto L_00401010;\n    }\n    return;\n");
  std::string out = b.text;
  keep_registers_in_locals(out, 0, b.segments);
  const size_t join = out.find("L_00401020:;");
  const std::string before_call = out.substr(join, out.find("cpu_push32(c, 0x00401025u)") - join);
  EXPECT_EQ(count(before_call, "c->ebx = __g_ebx;"), 1u) << out;
}

// A displacement below 64 KiB after a register sum is handed on apart from it, so that
// the host forms the sum in 64 bits; every other address stays the 32-bit sum.
TEST(LocalsForm, FoldsSmallDisplacementsOutOfTheAddressSum) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"mem_r32(c, (uint32_t)(__g_esp + 0x00000020u))", "mem_r32_off(c, (uint32_t)(__g_esp), 0x00000020u)"},
      {"mem_w8(c, (uint32_t)(__g_ebx + (__g_ecx * 4u) + 0x0000fff0u), (uint8_t)(__v))",
       "mem_w8_off(c, (uint32_t)(__g_ebx + (__g_ecx * 4u)), 0x0000fff0u, (uint8_t)(__v))"},
      {"mem_r16(c, (uint32_t)(c->fs_base + __g_eax + 0x00000001u))",
       "mem_r16_off(c, (uint32_t)(c->fs_base + __g_eax), 0x00000001u)"},
      // Negative, large or absolute: as they are.
      {"mem_r32(c, (uint32_t)(__g_ebp + 0xfffffff0u))", nullptr},
      {"mem_r32(c, (uint32_t)(__g_esi + 0x00010000u))", nullptr},
      {"mem_r32(c, (uint32_t)(0x0000abcdu))", nullptr},
      {"mem_r32(c, (uint32_t)(__g_esi))", nullptr},
      {"mem_rf64(c, (uint32_t)(__g_esi + 0x00000008u))", nullptr},
  };
  for (const Case& k : cases) {
    std::string out = "    { x = ";
    out += k.text;
    out += "; }\n";
    fold_displacements(out, 4);
    EXPECT_EQ(out, std::string("    { x = ") + (k.folded != nullptr ? k.folded : k.text) + "; }\n") << k.text;
  }
}

}  // namespace
}  // namespace umbra
