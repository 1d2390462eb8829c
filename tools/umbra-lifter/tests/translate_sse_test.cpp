#include <gtest/gtest.h>

#include "support/families_support.h"

namespace umbra {
namespace {

using families::decode;

// One case per template and register file: moves, float arithmetic, compares,
// conversions, packed integer, control.
TEST(SseFamilies, OneTemplatePerShape) {
  const families::TextCase cases[] = {
      {"paddd xmm0, xmm1", decode({0x66, 0x0F, 0xFE, 0xC1}), "    c->xmm[0] = sse_paddd(c->xmm[0], c->xmm[1]);\n"},
      {"paddd mm0, [eax]", decode({0x0F, 0xFE, 0x00}),
       "    mmx_set(c, 0, mmx_paddd(mmx_get(c, 0), xmm_zx64(mem_r64(c, (uint32_t)(c->eax)))));\n"},
      {"pxor xmm2, [ebx] demands alignment", decode({0x66, 0x0F, 0xEF, 0x13}),
       "    c->xmm[2] = sse_pxor(c->xmm[2], mem_r128a(c, (uint32_t)(c->ebx), 0x00401000u));\n"},
      {"psrlq xmm0, 32", decode({0x66, 0x0F, 0x73, 0xD0, 0x20}), "    c->xmm[0] = sse_psrlq(c->xmm[0], 0x20u);\n"},
      {"pslld mm1, mm2 counts by the low quadword", decode({0x0F, 0xF2, 0xCA}),
       "    mmx_set(c, 1, mmx_pslld(mmx_get(c, 1), mmx_get(c, 2).u64[0]));\n"},
      {"pshufd xmm0, xmm1, 0x1b", decode({0x66, 0x0F, 0x70, 0xC1, 0x1B}),
       "    c->xmm[0] = sse_pshufd(c->xmm[1], 0x1bu);\n"},
      {"shufps xmm0, xmm1, 0x44", decode({0x0F, 0xC6, 0xC1, 0x44}),
       "    c->xmm[0] = sse_shufps(c->xmm[0], c->xmm[1], 0x44u);\n"},
      {"pinsrw xmm0, eax, 3", decode({0x66, 0x0F, 0xC4, 0xC0, 0x03}),
       "    c->xmm[0] = sse_pinsrw(c->xmm[0], (uint32_t)(c->eax), 0x03u);\n"},
      {"pextrw ecx, xmm2, 7", decode({0x66, 0x0F, 0xC5, 0xCA, 0x07}),
       "    c->ecx = (uint32_t)(sse_pextrw(c->xmm[2], 0x07u));\n"},
      {"movdqa xmm1, [eax]", decode({0x66, 0x0F, 0x6F, 0x08}),
       "    c->xmm[1] = mem_r128a(c, (uint32_t)(c->eax), 0x00401000u);\n"},
      {"movdqu [eax], xmm1", decode({0xF3, 0x0F, 0x7F, 0x08}), "    mem_w128(c, (uint32_t)(c->eax), c->xmm[1]);\n"},
      {"movaps [esp+16], xmm0", decode({0x0F, 0x29, 0x44, 0x24, 0x10}),
       "    mem_w128a(c, (uint32_t)(c->esp + 0x00000010u), c->xmm[0], 0x00401000u);\n"},
      {"movd eax, xmm0", decode({0x66, 0x0F, 0x7E, 0xC0}), "    c->eax = (uint32_t)(c->xmm[0].u32[0]);\n"},
      {"movd mm3, ecx", decode({0x0F, 0x6E, 0xD9}), "    mmx_set(c, 3, xmm_zx32(c->ecx));\n"},
      {"movq xmm0, [eax]", decode({0xF3, 0x0F, 0x7E, 0x00}),
       "    c->xmm[0] = xmm_zx64(mem_r64(c, (uint32_t)(c->eax)));\n"},
      {"movq [edi], xmm2", decode({0x66, 0x0F, 0xD6, 0x17}),
       "    mem_w64(c, (uint32_t)(c->edi), (uint64_t)(c->xmm[2].u64[0]));\n"},
      {"movsd xmm0, xmm1 merges", decode({0xF2, 0x0F, 0x10, 0xC1}),
       "    c->xmm[0] = xmm_merge64(c->xmm[0], c->xmm[1]);\n"},
      {"movss xmm0, [eax] zero-extends", decode({0xF3, 0x0F, 0x10, 0x00}),
       "    c->xmm[0] = xmm_zx32(mem_r32(c, (uint32_t)(c->eax)));\n"},
      {"movsd [eax], xmm1", decode({0xF2, 0x0F, 0x11, 0x08}),
       "    mem_w64(c, (uint32_t)(c->eax), c->xmm[1].u64[0]);\n"},
      {"movhps [eax], xmm1", decode({0x0F, 0x17, 0x08}), "    mem_w64(c, (uint32_t)(c->eax), c->xmm[1].u64[1]);\n"},
      {"movlhps xmm0, xmm1", decode({0x0F, 0x16, 0xC1}), "    c->xmm[0] = xmm_sethi64(c->xmm[0], c->xmm[1]);\n"},
      {"pmovmskb eax, xmm0", decode({0x66, 0x0F, 0xD7, 0xC0}), "    c->eax = (uint32_t)(sse_pmovmskb(c->xmm[0]));\n"},
      {"maskmovdqu xmm1, xmm2", decode({0x66, 0x0F, 0xF7, 0xCA}),
       "    sse_maskmov(c, c->edi, c->xmm[1], c->xmm[2]);\n"},
      {"addsd xmm0, [ebx+8]", decode({0xF2, 0x0F, 0x58, 0x43, 0x08}),
       "    c->xmm[0] = sse_addsd(c, c->xmm[0], xmm_zx64(mem_r64(c, (uint32_t)(c->ebx + 0x00000008u))));\n"},
      {"sqrtps xmm1, xmm2", decode({0x0F, 0x51, 0xCA}), "    c->xmm[1] = sse_sqrtps(c, c->xmm[1], c->xmm[2]);\n"},
      {"cmpps xmm0, xmm1, 1", decode({0x0F, 0xC2, 0xC1, 0x01}),
       "    c->xmm[0] = sse_cmpps(c, c->xmm[0], c->xmm[1], 0x01u);\n"},
      {"cmpsd xmm0, xmm1, 6", decode({0xF2, 0x0F, 0xC2, 0xC1, 0x06}),
       "    c->xmm[0] = sse_cmpsd(c, c->xmm[0], c->xmm[1], 0x06u);\n"},
      {"ucomisd xmm0, xmm1", decode({0x66, 0x0F, 0x2E, 0xC1}), "    sse_ucomisd(c, c->xmm[0], c->xmm[1]);\n"},
      {"cvttsd2si eax, xmm0", decode({0xF2, 0x0F, 0x2C, 0xC0}),
       "    c->eax = (uint32_t)(sse_cvttsd2si(c, c->xmm[0]));\n"},
      {"cvtsi2sd xmm0, eax", decode({0xF2, 0x0F, 0x2A, 0xC0}), "    c->xmm[0] = sse_cvtsi2sd(c, c->xmm[0], c->eax);\n"},
      {"cvtss2sd xmm0, xmm1 merges", decode({0xF3, 0x0F, 0x5A, 0xC1}),
       "    c->xmm[0] = sse_cvtss2sd(c, c->xmm[0], c->xmm[1]);\n"},
      {"cvtdq2pd xmm0, xmm1", decode({0xF3, 0x0F, 0xE6, 0xC1}), "    c->xmm[0] = sse_cvtdq2pd(c, c->xmm[1]);\n"},
      {"cvtps2pi mm0, xmm1", decode({0x0F, 0x2D, 0xC1}), "    mmx_set(c, 0, sse_cvtps2pi(c, c->xmm[1]));\n"},
      {"ldmxcsr [eax]", decode({0x0F, 0xAE, 0x10}),
       "    sse_ldmxcsr(c, mem_r32(c, (uint32_t)(c->eax)), 0x00401000u);\n"},
      {"stmxcsr [esp+4]", decode({0x0F, 0xAE, 0x5C, 0x24, 0x04}),
       "    mem_w32(c, (uint32_t)(c->esp + 0x00000004u), (uint32_t)(c->mxcsr));\n"},
      {"fxsave [eax]", decode({0x0F, 0xAE, 0x00}), "    sse_fxsave(c, (uint32_t)(c->eax), 0x00401000u);\n"},
      {"lfence", decode({0x0F, 0xAE, 0xE8}), ""},
      {"prefetchnta [esi]", decode({0x0F, 0x18, 0x06}), ""},
      {"pause", decode({0xF3, 0x90}), ""},
      // Beyond SSE2: a stub.
      {"palignr xmm0, xmm1, 4 (SSSE3)", decode({0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x04}), nullptr},
  };
  families::expect_texts_whatever_the_mask(cases);
}

}  // namespace
}  // namespace umbra
