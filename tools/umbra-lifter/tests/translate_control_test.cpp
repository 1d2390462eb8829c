#include <gtest/gtest.h>

#include "support/families_support.h"

namespace umbra {
namespace {

using families::decode;
using families::Scope;
using families::translate;

// The function [0x401000, 0x401100) with instructions at 0x401000 and 0x401010,
// a neighbour function at 0x402000 and nothing known at 0x403000.
Scope control_scope() {
  // 0x401000 is in both sets, which lets a case show that a jump back to the entry becomes a goto,
  // not a call of the function by itself.
  Scope s;
  s.insn_addrs = {0x00401000, 0x00401010, 0x00401020};
  s.known_functions = {0x00401000, 0x00402000};
  return s;
}

TEST(ControlFamily, TargetsBecomeGotosNamedCallsOrIndirectCalls) {
  const families::TextCase cases[] = {
      {"jcc local", decode({0x74, 0x0E}), "    if (c->zf) goto L_00401010;\n"},
      {"jcc to the own entry", decode({0x75, 0xFE}), "    if (!c->zf) goto L_00401000;\n"},
      {"jcc known function", decode({0x0F, 0x8F, 0xFA, 0x0F, 0x00, 0x00}),
       "    if ((!c->zf && (c->sf == c->of))) { sub_00402000(c); return; }\n"},
      {"jcc inside but not an instruction start", decode({0x72, 0x06}),
       "    if (c->cf) { recomp_call_indirect(c, 0x00401008u); return; }\n"},
      {"jcc elsewhere", decode({0x0F, 0x87, 0xFA, 0x1F, 0x00, 0x00}),
       "    if ((!c->cf && !c->zf)) { recomp_call_indirect(c, 0x00403000u); return; }\n"},
      {"jecxz local", decode({0xE3, 0x0E}), "    if (c->ecx == 0) goto L_00401010;\n"},
      {"jcxz local", decode({0x67, 0xE3, 0x0D}), "    if (r16(c->ecx) == 0) goto L_00401010;\n"},
      {"loop local", decode({0xE2, 0x0E}), "    if (--c->ecx != 0) goto L_00401010;\n"},
      {"loope local", decode({0xE1, 0x0E}), "    if (--c->ecx != 0 && c->zf) goto L_00401010;\n"},
      // An address-size prefix makes CX the counter.
      {"loop with an address-size prefix", decode({0x67, 0xE2, 0x0D}),
       "    if (cpu_dec_cx(c) != 0) goto L_00401010;\n"},
      {"loopne with an address-size prefix", decode({0x67, 0xE0, 0x0D}),
       "    if (cpu_dec_cx(c) != 0 && !c->zf) goto L_00401010;\n"},
      {"loopne to a known function still goes indirect",
       decode({0xE0, 0x0E}, 0x00401FF0),
       "    if (--c->ecx != 0 && !c->zf) { recomp_call_indirect(c, 0x00402000u); return; }\n"},
      {"jecxz to a known function still goes indirect", decode({0xE3, 0x0E}, 0x00401FF0),
       "    if (c->ecx == 0) { recomp_call_indirect(c, 0x00402000u); return; }\n"},
      {"jmp local", decode({0xEB, 0x1E}), "    goto L_00401020;\n"},
      {"jmp known function (tail call)", decode({0xE9, 0xFB, 0x0F, 0x00, 0x00}),
       "    sub_00402000(c); return;\n"},
      {"jmp elsewhere", decode({0xE9, 0xFB, 0x1F, 0x00, 0x00}),
       "    recomp_call_indirect(c, 0x00403000u); return;\n"},
      {"jmp register", decode({0xFF, 0xE0}), "    recomp_call_indirect(c, c->eax); return;\n"},
      {"jmp through memory", decode({0xFF, 0x25, 0x00, 0x30, 0x40, 0x00}),
       "    recomp_call_indirect(c, mem_r32(c, (uint32_t)(0x00403000u))); return;\n"},
      {"call known function", decode({0xE8, 0xFB, 0x0F, 0x00, 0x00}),
       "    cpu_push32(c, 0x00401005u); sub_00402000(c);\n"},
      {"call into the own body is not a goto", decode({0xE8, 0x0B, 0x00, 0x00, 0x00}),
       "    cpu_push32(c, 0x00401005u); recomp_call_indirect(c, 0x00401010u);\n"},
      {"call through the import table", decode({0xFF, 0x15, 0x00, 0x30, 0x40, 0x00}),
       "    { uint32_t __t = mem_r32(c, (uint32_t)(0x00403000u)); cpu_push32(c, 0x00401006u); "
       "recomp_call_indirect(c, __t); }\n"},
      {"call through esp reads before the push", decode({0xFF, 0x54, 0x24, 0x04}),
       "    { uint32_t __t = mem_r32(c, (uint32_t)(c->esp + 0x00000004u)); cpu_push32(c, "
       "0x00401004u); recomp_call_indirect(c, __t); }\n"},
      {"ret", decode({0xC3}), "    c->eip = cpu_pop32(c); return;\n"},
      {"ret 8", decode({0xC2, 0x08, 0x00}), "    c->eip = cpu_pop32(c); c->esp += 8u; return;\n"},
      {"ret 0 written out", decode({0xC2, 0x00, 0x00}),
       "    c->eip = cpu_pop32(c); c->esp += 0u; return;\n"},
  };
  families::expect_texts_whatever_the_mask(cases, control_scope());
}

TEST(ControlFamily, TableJumpBecomesSwitchOverLocalTargets) {
  // jmp [eax*4+0x402000]
  const Instruction jmp = decode({0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00});
  Scope scope = control_scope();
  scope.jump_tables[0x00401000] = {0x00401010, 0x00401020};
  EXPECT_EQ(translate(jmp, kFlagAll, scope),
            "    { uint32_t __t = mem_r32(c, (uint32_t)((c->eax * 4u) + 0x00402000u)); switch (__t) {\n"
            "        case 0x00401010u: goto L_00401010;\n"
            "        case 0x00401020u: goto L_00401020;\n"
            "        default: recomp_call_indirect(c, __t); return;\n"
            "    } }\n");

  // Targets that are not instruction starts are left to the default line.
  scope.jump_tables[0x00401000] = {0x00401011, 0x00401022};
  EXPECT_EQ(translate(jmp, kFlagAll, scope),
            "    { uint32_t __t = mem_r32(c, (uint32_t)((c->eax * 4u) + 0x00402000u)); switch (__t) {\n"
            "        default: recomp_call_indirect(c, __t); return;\n"
            "    } }\n");

  // A table registered for another jump does not apply.
  scope.jump_tables.clear();
  scope.jump_tables[0x00401010] = {0x00401010};
  EXPECT_EQ(translate(jmp, kFlagAll, scope),
            "    recomp_call_indirect(c, mem_r32(c, (uint32_t)((c->eax * 4u) + 0x00402000u))); "
            "return;\n");
}

TEST(ControlFamily, FarTransfersAreUnsupported) {
  const Scope scope = control_scope();
  EXPECT_EQ(translate(decode({0xEA, 0x00, 0x10, 0x40, 0x00, 0x08, 0x00}), kFlagAll, scope),
            std::nullopt);  // jmp 0x0008:0x00401000
  EXPECT_EQ(translate(decode({0x9A, 0x00, 0x10, 0x40, 0x00, 0x08, 0x00}), kFlagAll, scope),
            std::nullopt);  // call 0x0008:0x00401000
  EXPECT_EQ(translate(decode({0xCB}), kFlagAll, scope), std::nullopt);  // retf
  EXPECT_EQ(translate(decode({0xCD, 0x21}), kFlagAll, scope), std::nullopt);  // int 0x21
}

}  // namespace
}  // namespace umbra
