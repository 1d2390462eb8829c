#include <gtest/gtest.h>

#include "support/families_support.h"

namespace umbra {
namespace {

using families::decode;
using families::translate;

TEST(StringFamily, StringInstructionsWithRepeatPrefixes) {
  const families::TextCase cases[] = {
      {"rep stosd", decode({0xF3, 0xAB}),
       "    while (c->ecx != 0) { mem_w32(c, c->edi, c->eax); c->edi += c->df ? -4 : 4; c->ecx--; "
       "}\n"},
      {"stosb", decode({0xAA}), "    { mem_w8(c, c->edi, r8_lo(c->eax)); c->edi += c->df ? -1 : 1; }\n"},
      {"rep stosw", decode({0x66, 0xF3, 0xAB}),
       "    while (c->ecx != 0) { mem_w16(c, c->edi, r16(c->eax)); c->edi += c->df ? -2 : 2; "
       "c->ecx--; }\n"},
      {"movsd", decode({0xA5}),
       "    { mem_w32(c, c->edi, mem_r32(c, c->esi)); int32_t __d = c->df ? -4 : 4; c->esi += __d; "
       "c->edi += __d; }\n"},
      {"rep movsb", decode({0xF3, 0xA4}),
       "    while (c->ecx != 0) { mem_w8(c, c->edi, mem_r8(c, c->esi)); int32_t __d = c->df ? -1 : "
       "1; c->esi += __d; c->edi += __d; c->ecx--; }\n"},
      // REPNE repeats a move or store like REP, as processors do.
      {"repne movsb repeats like rep", decode({0xF2, 0xA4}),
       "    while (c->ecx != 0) { mem_w8(c, c->edi, mem_r8(c, c->esi)); int32_t __d = c->df ? -1 : "
       "1; c->esi += __d; c->edi += __d; c->ecx--; }\n"},
      {"repne stosd repeats like rep", decode({0xF2, 0xAB}),
       "    while (c->ecx != 0) { mem_w32(c, c->edi, c->eax); c->edi += c->df ? -4 : 4; c->ecx--; "
       "}\n"},
      // A segment override applies to the source [esi]; FS has a base.
      {"fs: movsd", decode({0x64, 0xA5}),
       "    { mem_w32(c, c->edi, mem_r32(c, c->fs_base + c->esi)); int32_t __d = c->df ? -4 : 4; "
       "c->esi += __d; c->edi += __d; }\n"},
      {"fs: cmpsb", decode({0x64, 0xA6}),
       "    { (void)alu_sub8(c, mem_r8(c, c->fs_base + c->esi), mem_r8(c, c->edi), 0); int32_t __d = "
       "c->df ? -1 : 1; c->esi += __d; c->edi += __d; }\n"},
      {"es: movsb: a segment without a base", decode({0x26, 0xA4}),
       "    { mem_w8(c, c->edi, mem_r8(c, c->esi)); int32_t __d = c->df ? -1 : 1; c->esi += __d; "
       "c->edi += __d; }\n"},
      {"movsw", decode({0x66, 0xA5}),
       "    { mem_w16(c, c->edi, mem_r16(c, c->esi)); int32_t __d = c->df ? -2 : 2; c->esi += __d; "
       "c->edi += __d; }\n"},
      {"repe cmpsb", decode({0xF3, 0xA6}),
       "    while (c->ecx != 0) { (void)alu_sub8(c, mem_r8(c, c->esi), mem_r8(c, c->edi), 0); "
       "int32_t __d = c->df ? -1 : 1; c->esi += __d; c->edi += __d; c->ecx--; if (!c->zf) break; "
       "}\n"},
      {"cmpsd", decode({0xA7}),
       "    { (void)alu_sub32(c, mem_r32(c, c->esi), mem_r32(c, c->edi), 0); int32_t __d = c->df ? "
       "-4 : 4; c->esi += __d; c->edi += __d; }\n"},
      {"repne scasb", decode({0xF2, 0xAE}),
       "    while (c->ecx != 0) { (void)alu_sub8(c, r8_lo(c->eax), mem_r8(c, c->edi), 0); c->edi += "
       "c->df ? -1 : 1; c->ecx--; if (c->zf) break; }\n"},
      {"repe scasd", decode({0xF3, 0xAF}),
       "    while (c->ecx != 0) { (void)alu_sub32(c, c->eax, mem_r32(c, c->edi), 0); c->edi += c->df "
       "? -4 : 4; c->ecx--; if (!c->zf) break; }\n"},
      {"repe cmpsw", decode({0x66, 0xF3, 0xA7}),
       "    while (c->ecx != 0) { (void)alu_sub16(c, mem_r16(c, c->esi), mem_r16(c, c->edi), 0); "
       "int32_t __d = c->df ? -2 : 2; c->esi += __d; c->edi += __d; c->ecx--; if (!c->zf) break; "
       "}\n"},
      {"repne scasw", decode({0x66, 0xF2, 0xAF}),
       "    while (c->ecx != 0) { (void)alu_sub16(c, r16(c->eax), mem_r16(c, c->edi), 0); c->edi += "
       "c->df ? -2 : 2; c->ecx--; if (c->zf) break; }\n"},
      {"lodsb", decode({0xAC}),
       "    { w8_lo(&c->eax, (uint8_t)(mem_r8(c, c->esi))); c->esi += c->df ? -1 : 1; }\n"},
      {"rep lodsw", decode({0x66, 0xF3, 0xAD}),
       "    while (c->ecx != 0) { w16(&c->eax, (uint16_t)(mem_r16(c, c->esi))); c->esi += c->df ? -2 "
       ": 2; c->ecx--; }\n"},
      {"fs: lodsd", decode({0x64, 0xAD}),
       "    { c->eax = (uint32_t)(mem_r32(c, c->fs_base + c->esi)); c->esi += c->df ? -4 : 4; }\n"},
      {"movsd xmm0, xmm1 is not a string move", decode({0xF2, 0x0F, 0x10, 0xC1}),
       "    c->xmm[0] = xmm_merge64(c->xmm[0], c->xmm[1]);\n"},
      {"cmpsd xmm0, xmm1, 0 is not a string compare", decode({0xF2, 0x0F, 0xC2, 0xC1, 0x00}),
       "    c->xmm[0] = sse_cmpsd(c, c->xmm[0], c->xmm[1], 0x00u);\n"},
  };
  families::expect_texts_whatever_the_mask(cases);
}

TEST(StringFamily, FlagStackAndSystemInstructions) {
  const families::TextCase cases[] = {
      {"clc", decode({0xF8}), "    c->cf = 0;\n"},
      {"stc", decode({0xF9}), "    c->cf = 1;\n"},
      {"cmc", decode({0xF5}), "    c->cf ^= 1u;\n"},
      {"cld", decode({0xFC}), "    c->df = 0;\n"},
      {"std", decode({0xFD}), "    c->df = 1;\n"},
      {"lahf", decode({0x9F}),
       "    w8_hi(&c->eax, (uint8_t)(c->cf | 2u | (c->pf << 2) | (c->zf << 6) | (c->sf << 7)));\n"},
      {"sahf", decode({0x9E}),
       "    { uint8_t __ah = r8_hi(c->eax); c->cf = __ah & 1u; c->pf = (__ah >> 2) & 1u; c->zf = "
       "(__ah >> 6) & 1u; c->sf = (__ah >> 7) & 1u; }\n"},
      {"pushfd", decode({0x9C}),
       "    cpu_push32(c, (c->cf) | (c->pf << 2) | (c->zf << 6) | (c->sf << 7) | (c->df << 10) | "
       "(c->of << 11) | 0x202u);\n"},
      {"popfd", decode({0x9D}),
       "    { uint32_t __f = cpu_pop32(c); c->cf = __f & 1u; c->pf = (__f >> 2) & 1u; c->zf = (__f "
       ">> 6) & 1u; c->sf = (__f >> 7) & 1u; c->df = (__f >> 10) & 1u; c->of = (__f >> 11) & 1u; "
       "}\n"},
      {"push esp", decode({0x54}), "    cpu_push32(c, (uint32_t)(c->esp));\n"},
      {"push -2 pushes 32 bits", decode({0x6A, 0xFE}), "    cpu_push32(c, (uint32_t)(0xfffffffeu));\n"},
      {"push imm32", decode({0x68, 0x78, 0x56, 0x34, 0x12}),
       "    cpu_push32(c, (uint32_t)(0x12345678u));\n"},
      {"push word", decode({0x66, 0x50}), "    cpu_push16(c, (uint16_t)(r16(c->eax)));\n"},
      {"push dword [esp+4]", decode({0xFF, 0x74, 0x24, 0x04}),
       "    cpu_push32(c, (uint32_t)(mem_r32(c, (uint32_t)(c->esp + 0x00000004u))));\n"},
      {"push es", decode({0x06}), nullptr},
      {"pop ebp", decode({0x5D}), "    { uint32_t __v = cpu_pop32(c); c->ebp = (uint32_t)(__v); }\n"},
      {"pop ax", decode({0x66, 0x58}), "    { uint32_t __v = cpu_pop16(c); w16(&c->eax, (uint16_t)(__v)); }\n"},
      {"pop [esp+8] addresses after the pop", decode({0x8F, 0x44, 0x24, 0x08}),
       "    { uint32_t __v = cpu_pop32(c); mem_w32(c, (uint32_t)(c->esp + 0x00000008u), "
       "(uint32_t)(__v)); }\n"},
      {"pop ds", decode({0x1F}), nullptr},
      {"pushad", decode({0x60}),
       "    { uint32_t __sp = c->esp; cpu_push32(c, c->eax); cpu_push32(c, c->ecx); cpu_push32(c, "
       "c->edx); cpu_push32(c, c->ebx); cpu_push32(c, __sp); cpu_push32(c, c->ebp); cpu_push32(c, "
       "c->esi); cpu_push32(c, c->edi); }\n"},
      {"popad", decode({0x61}),
       "    c->edi = cpu_pop32(c); c->esi = cpu_pop32(c); c->ebp = cpu_pop32(c); (void)cpu_pop32(c); "
       "c->ebx = cpu_pop32(c); c->edx = cpu_pop32(c); c->ecx = cpu_pop32(c); c->eax = "
       "cpu_pop32(c);\n"},
      {"leave", decode({0xC9}), "    c->esp = c->ebp; c->ebp = cpu_pop32(c);\n"},
      {"cpuid", decode({0x0F, 0xA2}),
       "    if (c->eax == 0u) { c->eax = 1u; c->ebx = 0x756e6547u; c->edx = 0x49656e69u; c->ecx = "
       "0x6c65746eu; } else { c->eax = 0x00000651u; c->ebx = 0u; c->ecx = 0u; c->edx = "
       "0x0103f9ffu; }\n"},
      {"int3", decode({0xCC}), "    recomp_breakpoint(c, 0x00401000u);\n"},
      {"nop", decode({0x90}), ""},
      {"nop dword [eax+eax*1+0]", decode({0x0F, 0x1F, 0x44, 0x00, 0x00}), ""},
      {"nop word [eax+eax*1+0]", decode({0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}), ""},
      {"pushf (16 bits)", decode({0x66, 0x9C}), nullptr},
      {"pusha (16 bits)", decode({0x66, 0x60}), nullptr},
      {"enter", decode({0xC8, 0x10, 0x00, 0x00}), nullptr},
      {"hlt", decode({0xF4}), nullptr},
      {"rdtsc", decode({0x0F, 0x31}), nullptr},
  };
  families::expect_texts_whatever_the_mask(cases);
  // Without the fault calls a reached INT3 is a comment.
  families::Scope without;
  without.fault_calls = false;
  const families::TextCase int3[] = {{"int3 without fault calls", decode({0xCC}), "    /* int3 */\n"}};
  families::expect_texts_whatever_the_mask(int3, without);
}

}  // namespace
}  // namespace umbra
