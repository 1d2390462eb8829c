#include <gtest/gtest.h>

#include "support/families_support.h"

namespace umbra {
namespace {

using families::decode;
using families::translate;

// One row of a table: the bytes already decoded, the mask, and the full statement expected, with
// its four-space indent and final newline. An empty text is still a successful translation, one
// that emits no code, and differs from std::nullopt.
struct Case {
  const char* what;
  Instruction insn;
  // Flags whose values the emitted code has to keep up to date. For the shifts in the first table
  // a cleared bit drops that flag's assignment: with FLAG_ZF alone, SHL EAX, 1 assigns c->zf and
  // leaves out c->cf, c->sf and c->pf.
  uint8_t live;
  // Must not be null, because the loops build a std::string from it. A form that is expected to
  // have no translation therefore can't be a row here and is checked against std::nullopt instead.
  const char* text;
};

TEST(ShiftFamily, ShiftAndRotateTexts) {
  const Case cases[] = {
      {"shl eax, cl, every flag live", decode({0xD3, 0xE0}), kFlagAll,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (r8_lo(c->ecx)) & 31u; uint32_t "
       "__r = __a; if (__n) { __r = (__n < 32u) ? ((__a << __n) & 0xFFFFFFFFu) : 0u; c->cf = (__n "
       "<= 32u) ? ((__a >> (32u - __n)) & 1u) : 0u; c->zf = (__r == 0); c->sf = (__r >> (32u - "
       "1u)) & 1u; c->pf = calc_pf((uint8_t)__r); if (__n == 1u) c->of = ((__r ^ __a) >> (32u - "
       "1u)) & 1u; } c->eax = (uint32_t)(__r); }\n"},
      {"sal is shl", decode({0xD3, 0xF0}), kFlagAll,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (r8_lo(c->ecx)) & 31u; uint32_t "
       "__r = __a; if (__n) { __r = (__n < 32u) ? ((__a << __n) & 0xFFFFFFFFu) : 0u; c->cf = (__n "
       "<= 32u) ? ((__a >> (32u - __n)) & 1u) : 0u; c->zf = (__r == 0); c->sf = (__r >> (32u - "
       "1u)) & 1u; c->pf = calc_pf((uint8_t)__r); if (__n == 1u) c->of = ((__r ^ __a) >> (32u - "
       "1u)) & 1u; } c->eax = (uint32_t)(__r); }\n"},
      // OF is defined for a count of 1 only: an immediate 1 computes it outright, any other
      // immediate count leaves it.
      {"shl eax, 1 with OF live", decode({0xD1, 0xE0}), kFlagOf,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (0x01u) & 31u; uint32_t __r = "
       "__a; if (__n) { __r = (__n < 32u) ? ((__a << __n) & 0xFFFFFFFFu) : 0u; c->of = ((__r ^ "
       "__a) >> (32u - 1u)) & 1u; } c->eax = (uint32_t)(__r); }\n"},
      {"shr dx, 1 with OF live", decode({0x66, 0xD1, 0xEA}), kFlagOf,
       "    { uint32_t __a = (r16(c->edx)) & 0xFFFFu; uint32_t __n = (0x01u) & 31u; uint32_t __r = "
       "__a; if (__n) { __r = (__n < 16u) ? (__a >> __n) : 0u; c->of = (__a >> (16u - 1u)) & 1u; } "
       "w16(&c->edx, (uint16_t)(__r)); }\n"},
      {"shl eax, 5 with OF live", decode({0xC1, 0xE0, 0x05}), kFlagOf,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (0x05u) & 31u; uint32_t __r = "
       "__a; if (__n) { __r = (__n < 32u) ? ((__a << __n) & 0xFFFFFFFFu) : 0u; } c->eax = "
       "(uint32_t)(__r); }\n"},
      {"shl eax, 4, no flag", decode({0xC1, 0xE0, 0x04}), 0,
       "    { uint32_t __r = ((uint32_t)(c->eax) << 4u) & 0xFFFFFFFFu; c->eax = (uint32_t)(__r); }\n"},
      {"shl eax, 0, no flag", decode({0xC1, 0xE0, 0x00}), 0, ""},
      {"shl eax, 32 masks to 0", decode({0xC1, 0xE0, 0x20}), 0, ""},
      {"shl al, 9 gives 0", decode({0xC0, 0xE0, 0x09}), 0,
       "    { uint32_t __r = 0u; w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"shr word [ebx], 1, no flag", decode({0x66, 0xD1, 0x2B}), 0,
       "    { uint32_t __r = (((uint32_t)(mem_r16(c, (uint32_t)(c->ebx))) & 0xFFFFu) >> 1u); "
       "mem_w16(c, (uint32_t)(c->ebx), (uint16_t)(__r)); }\n"},
      {"shr ax, 16 gives 0", decode({0x66, 0xC1, 0xE8, 0x10}), 0,
       "    { uint32_t __r = 0u; w16(&c->eax, (uint16_t)(__r)); }\n"},
      {"sar al, 9 shifts by 7", decode({0xC0, 0xF8, 0x09}), 0,
       "    { uint32_t __r = ((uint32_t)((int8_t)(r8_lo(c->eax)) >> 7u)) & 0xFFu; w8_lo(&c->eax, "
       "(uint8_t)(__r)); }\n"},
      {"sar edx, 31", decode({0xC1, 0xFA, 0x1F}), 0,
       "    { uint32_t __r = ((uint32_t)((int32_t)(c->edx) >> 31u)) & 0xFFFFFFFFu; c->edx = "
       "(uint32_t)(__r); }\n"},
      {"shl eax, 1 with only ZF live", decode({0xD1, 0xE0}), kFlagZf,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (0x01u) & 31u; uint32_t __r = "
       "__a; if (__n) { __r = (__n < 32u) ? ((__a << __n) & 0xFFFFFFFFu) : 0u; c->zf = (__r == 0); "
       "} c->eax = (uint32_t)(__r); }\n"},
      {"shr al, cl with CF and SF live", decode({0xD2, 0xE8}), kFlagCf | kFlagSf,
       "    { uint32_t __a = (r8_lo(c->eax)) & 0xFFu; uint32_t __n = (r8_lo(c->ecx)) & 31u; "
       "uint32_t __r = __a; if (__n) { __r = (__n < 8u) ? (__a >> __n) : 0u; c->cf = (__n <= 8u) ? "
       "((__a >> (__n - 1u)) & 1u) : 0u; c->sf = (__r >> (8u - 1u)) & 1u; } w8_lo(&c->eax, "
       "(uint8_t)(__r)); }\n"},
      {"sar eax, cl with every flag live", decode({0xD3, 0xF8}), kFlagAll,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (r8_lo(c->ecx)) & 31u; uint32_t "
       "__r = __a; if (__n) { int32_t __sa = (int32_t)__a; uint32_t __sn = (__n >= 32u) ? (32u - "
       "1u) : __n; __r = ((uint32_t)(__sa >> __sn)) & 0xFFFFFFFFu; c->cf = ((uint32_t)(__sa >> "
       "(__sn - 1u))) & 1u; c->zf = (__r == 0); c->sf = (__r >> (32u - 1u)) & 1u; c->pf = "
       "calc_pf((uint8_t)__r); if (__n == 1u) c->of = 0u; } c->eax = (uint32_t)(__r); }\n"},
      // Byte and word SAR take the carry from the unclamped count: SAR AL, 8 shifts
      // out the sign bit last.
      {"sar al, cl with CF live", decode({0xD2, 0xF8}), kFlagCf,
       "    { uint32_t __a = (r8_lo(c->eax)) & 0xFFu; uint32_t __n = (r8_lo(c->ecx)) & 31u; uint32_t "
       "__r = __a; if (__n) { int32_t __sa = (int8_t)__a; uint32_t __sn = (__n >= 8u) ? (8u - 1u) "
       ": __n; __r = ((uint32_t)(__sa >> __sn)) & 0xFFu; c->cf = ((uint32_t)(__sa >> (__n - 1u))) "
       "& 1u; } w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"sar with flags live never takes the short form", decode({0xC1, 0xF8, 0x00}), kFlagSf,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = (0x00u) & 31u; uint32_t __r = "
       "__a; if (__n) { int32_t __sa = (int32_t)__a; uint32_t __sn = (__n >= 32u) ? (32u - 1u) : "
       "__n; __r = ((uint32_t)(__sa >> __sn)) & 0xFFFFFFFFu; c->sf = (__r >> (32u - 1u)) & 1u; } "
       "c->eax = (uint32_t)(__r); }\n"},
      {"rol eax, 1 with no flag still takes the general form", decode({0xD1, 0xC0}), 0,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = ((0x01u) & 31u) % 32u; uint32_t "
       "__r = __n ? (((__a << __n) | (__a >> (32u - __n))) & 0xFFFFFFFFu) : __a; c->eax = "
       "(uint32_t)(__r); }\n"},
      {"rol eax, cl with every flag live sets CF, and OF for a count of 1", decode({0xD3, 0xC0}),
       kFlagAll,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = ((r8_lo(c->ecx)) & 31u) % 32u; "
       "uint32_t __r = __n ? (((__a << __n) | (__a >> (32u - __n))) & 0xFFFFFFFFu) : __a; if (__n) "
       "c->cf = __r & 1u; if (__n == 1u) c->of = ((__r >> (32u - 1u)) ^ __r) & 1u; c->eax = "
       "(uint32_t)(__r); }\n"},
      {"ror cl, 1 with OF live", decode({0xD0, 0xC9}), kFlagOf,
       "    { uint32_t __a = (r8_lo(c->ecx)) & 0xFFu; uint32_t __n = ((0x01u) & 31u) % 8u; uint32_t "
       "__r = __n ? (((__a >> __n) | (__a << (8u - __n))) & 0xFFu) : __a; c->of = ((__r >> (8u - "
       "1u)) ^ (__r >> (8u - 2u))) & 1u; w8_lo(&c->ecx, (uint8_t)(__r)); }\n"},
      // Rotates through the carry rotate W + 1 bits: the masked count is taken modulo 9 for
      // bytes and 17 for words.
      {"rcl al, cl with CF and OF live", decode({0xD2, 0xD0}), kFlagCf | kFlagOf,
       "    { uint32_t __a = (r8_lo(c->eax)) & 0xFFu; uint32_t __n = ((r8_lo(c->ecx)) & 31u) % 9u; "
       "uint32_t __r = __a; if (__n) { uint64_t __v = ((uint64_t)c->cf << 8u) | __a; __v = ((__v "
       "<< __n) | (__v >> (9u - __n))) & ((2ull << 8u) - 1u); __r = (uint32_t)__v & 0xFFu; c->cf = "
       "(uint32_t)(__v >> 8u) & 1u; if (__n == 1u) c->of = ((__r >> (8u - 1u)) ^ (uint32_t)(__v >> "
       "8u)) & 1u; } w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"rcr eax, 1 with no flag live", decode({0xD1, 0xD8}), 0,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __n = ((0x01u) & 31u) % 33u; uint32_t "
       "__r = __a; if (__n) { uint64_t __v = ((uint64_t)c->cf << 32u) | __a; __v = ((__v >> __n) | "
       "(__v << (33u - __n))) & ((2ull << 32u) - 1u); __r = (uint32_t)__v & 0xFFFFFFFFu; } c->eax = "
       "(uint32_t)(__r); }\n"},
      {"rcr word [esi], 3 with CF and OF live", decode({0x66, 0xC1, 0x1E, 0x03}), kFlagCf | kFlagOf,
       "    { uint32_t __a = (mem_r16(c, (uint32_t)(c->esi))) & 0xFFFFu; uint32_t __n = ((0x03u) & "
       "31u) % 17u; uint32_t __r = __a; if (__n) { uint64_t __v = ((uint64_t)c->cf << 16u) | __a; "
       "__v = ((__v >> __n) | (__v << (17u - __n))) & ((2ull << 16u) - 1u); __r = (uint32_t)__v & "
       "0xFFFFu; c->cf = (uint32_t)(__v >> 16u) & 1u; } mem_w16(c, (uint32_t)(c->esi), "
       "(uint16_t)(__r)); }\n"},
      {"ror edx, 8 with CF live", decode({0xC1, 0xCA, 0x08}), kFlagCf,
       "    { uint32_t __a = (c->edx) & 0xFFFFFFFFu; uint32_t __n = ((0x08u) & 31u) % 32u; uint32_t "
       "__r = __n ? (((__a >> __n) | (__a << (32u - __n))) & 0xFFFFFFFFu) : __a; if (__n) c->cf = "
       "(__r >> (32u - 1u)) & 1u; c->edx = (uint32_t)(__r); }\n"},
      // A byte rotate by 8 rotates nothing but still sets CF from the result.
      {"rol al, cl with CF live", decode({0xD2, 0xC0}), kFlagCf,
       "    { uint32_t __a = (r8_lo(c->eax)) & 0xFFu; uint32_t __n = ((r8_lo(c->ecx)) & 31u) % 8u; "
       "uint32_t __r = __n ? (((__a << __n) | (__a >> (8u - __n))) & 0xFFu) : __a; if "
       "((r8_lo(c->ecx)) & 31u) c->cf = __r & 1u; w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"ror ax, cl with CF live", decode({0x66, 0xD3, 0xC8}), kFlagCf,
       "    { uint32_t __a = (r16(c->eax)) & 0xFFFFu; uint32_t __n = ((r8_lo(c->ecx)) & 31u) % 16u; "
       "uint32_t __r = __n ? (((__a >> __n) | (__a << (16u - __n))) & 0xFFFFu) : __a; if "
       "((r8_lo(c->ecx)) & 31u) c->cf = (__r >> (16u - 1u)) & 1u; w16(&c->eax, (uint16_t)(__r)); "
       "}\n"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(translate(k.insn, k.live), std::optional<std::string>(k.text)) << k.what;
  }
}

TEST(ShiftFamily, DoubleShiftAndBitTexts) {
  const Case cases[] = {
      {"shrd eax, edx, 4", decode({0x0F, 0xAC, 0xD0, 0x04}), 0,
       "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __b = (c->edx) & 0xFFFFFFFFu; uint32_t "
       "__n = (0x04u) & 31u; uint32_t __r = __a; if (__n && __n < 32u) { c->cf = (__a >> (__n - "
       "1u)) & 1u; __r = ((__a >> __n) | (__b << (32u - __n))) & 0xFFFFFFFFu; c->zf = (__r == 0); "
       "c->sf = (__r >> (32u - 1u)) & 1u; c->pf = calc_pf((uint8_t)__r); } c->eax = "
       "(uint32_t)(__r); }\n"},
      {"shld ax, dx, cl: a count of 16 still shifts", decode({0x66, 0x0F, 0xA5, 0xD0}), 0,
       "    { uint32_t __a = (r16(c->eax)) & 0xFFFFu; uint32_t __b = (r16(c->edx)) & 0xFFFFu; "
       "uint32_t __n = (r8_lo(c->ecx)) & 31u; uint32_t __r = __a; if (__n && __n <= 16u) { c->cf = "
       "(__a >> (16u - __n)) & 1u; __r = ((__a << __n) | (__b >> (16u - __n))) & 0xFFFFu; c->zf = "
       "(__r == 0); c->sf = (__r >> (16u - 1u)) & 1u; c->pf = calc_pf((uint8_t)__r); } "
       "w16(&c->eax, (uint16_t)(__r)); }\n"},
      {"bt eax, ecx", decode({0x0F, 0xA3, 0xC8}), 0,
       "    c->cf = ((uint32_t)(c->eax) >> ((uint32_t)(c->ecx) & 31u)) & 1u;\n"},
      {"bt ax, cx masks with 15", decode({0x66, 0x0F, 0xA3, 0xC8}), 0,
       "    c->cf = ((uint32_t)(r16(c->eax)) >> ((uint32_t)(r16(c->ecx)) & 15u)) & 1u;\n"},
      {"bt word [ebx], 3 masks with 15", decode({0x66, 0x0F, 0xBA, 0x23, 0x03}), 0,
       "    c->cf = ((uint32_t)(mem_r16(c, (uint32_t)(c->ebx))) >> ((uint32_t)(0x03u) & 15u)) & "
       "1u;\n"},
      // A register offset into memory addresses a bit string: signed, in whole doublewords
      // (words) from the operand's address.
      {"bts dword [ebx], ecx", decode({0x0F, 0xAB, 0x0B}), 0,
       "    { uint32_t __o = (uint32_t)(c->ecx); uint32_t __p = (uint32_t)(c->ebx) + "
       "(uint32_t)((int32_t)__o >> 5) * 4u; uint32_t __a = mem_r32(c, __p); uint32_t __b = __o & "
       "31u; c->cf = (__a >> __b) & 1u; mem_w32(c, __p, (uint32_t)(__a | (1u << __b))); }\n"},
      {"bt dword [esi], ecx", decode({0x0F, 0xA3, 0x0E}), 0,
       "    { uint32_t __o = (uint32_t)(c->ecx); uint32_t __p = (uint32_t)(c->esi) + "
       "(uint32_t)((int32_t)__o >> 5) * 4u; c->cf = ((uint32_t)mem_r32(c, __p) >> (__o & 31u)) & "
       "1u; }\n"},
      {"btr word [edi+2], dx", decode({0x66, 0x0F, 0xB3, 0x57, 0x02}), 0,
       "    { uint32_t __o = (uint32_t)(int32_t)(int16_t)(r16(c->edx)); uint32_t __p = "
       "(uint32_t)(c->edi + 0x00000002u) + (uint32_t)((int32_t)__o >> 4) * 2u; uint32_t __a = "
       "mem_r16(c, __p); uint32_t __b = __o & 15u; c->cf = (__a >> __b) & 1u; mem_w16(c, __p, "
       "(uint16_t)(__a & ~(1u << __b))); }\n"},
      {"btr eax, 5", decode({0x0F, 0xBA, 0xF0, 0x05}), 0,
       "    { uint32_t __a = (uint32_t)(c->eax); uint32_t __b = (uint32_t)(0x05u) & 31u; c->cf = "
       "(__a >> __b) & 1u; uint32_t __r = __a & ~(1u << __b); c->eax = (uint32_t)(__r); }\n"},
      {"btc eax, edx", decode({0x0F, 0xBB, 0xD0}), 0,
       "    { uint32_t __a = (uint32_t)(c->eax); uint32_t __b = (uint32_t)(c->edx) & 31u; c->cf = "
       "(__a >> __b) & 1u; uint32_t __r = __a ^ (1u << __b); c->eax = (uint32_t)(__r); }\n"},
      {"bsf eax, ecx", decode({0x0F, 0xBC, 0xC1}), 0,
       "    { uint32_t __v = (uint32_t)(c->ecx) & 0xFFFFFFFFu; c->zf = (__v == 0); if (__v) { "
       "uint32_t __idx = (uint32_t)__builtin_ctz(__v); c->eax = (uint32_t)(__idx); } }\n"},
      {"rep bsf eax, ecx is bsf", decode({0xF3, 0x0F, 0xBC, 0xC1}), 0,
       "    { uint32_t __v = (uint32_t)(c->ecx) & 0xFFFFFFFFu; c->zf = (__v == 0); if (__v) { "
       "uint32_t __idx = (uint32_t)__builtin_ctz(__v); c->eax = (uint32_t)(__idx); } }\n"},
      {"bsr ax, cx", decode({0x66, 0x0F, 0xBD, 0xC1}), 0,
       "    { uint32_t __v = (uint32_t)(r16(c->ecx)) & 0xFFFFu; c->zf = (__v == 0); if (__v) { "
       "uint32_t __idx = 31u - (uint32_t)__builtin_clz(__v); w16(&c->eax, (uint16_t)(__idx)); } "
       "}\n"},
      {"bswap esi", decode({0x0F, 0xCE}), 0,
       "    { uint32_t __v = c->esi; c->esi = (uint32_t)(__builtin_bswap32(__v)); }\n"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(translate(k.insn, k.live), std::optional<std::string>(k.text)) << k.what;
    // These write their flags whatever the mask, but OF only when it is live.
    EXPECT_EQ(translate(k.insn, k.live), translate(k.insn, kFlagAll & ~kFlagOf)) << k.what;
  }
  // OF of a double shift by a CL that is 1 at run time: the sign changed.
  EXPECT_EQ(translate(decode({0x0F, 0xA5, 0xD0}), kFlagOf),  // shld eax, edx, cl
            std::optional<std::string>(
                "    { uint32_t __a = (c->eax) & 0xFFFFFFFFu; uint32_t __b = (c->edx) & 0xFFFFFFFFu; "
                "uint32_t __n = (r8_lo(c->ecx)) & 31u; uint32_t __r = __a; if (__n && __n < 32u) { "
                "c->cf = (__a >> (32u - __n)) & 1u; __r = ((__a << __n) | (__b >> (32u - __n))) & "
                "0xFFFFFFFFu; c->zf = (__r == 0); c->sf = (__r >> (32u - 1u)) & 1u; c->pf = "
                "calc_pf((uint8_t)__r); if (__n == 1u) c->of = ((__r ^ __a) >> (32u - 1u)) & 1u; } "
                "c->eax = (uint32_t)(__r); }\n"));
}

TEST(ShiftFamily, UnsupportedForms) {
  EXPECT_EQ(translate(decode({0xF3, 0x0F, 0xBD, 0xC1})), std::nullopt);  // lzcnt eax, ecx
}

}  // namespace
}  // namespace umbra
