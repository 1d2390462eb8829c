#include <gtest/gtest.h>

#include "support/families_support.h"

namespace umbra {
namespace {

using families::decode;
using families::translate;

TEST(X87Family, LoadsStoresAndArithmetic) {
  const families::TextCase cases[] = {
      {"fld st(0) copies before the push", decode({0xD9, 0xC0}),
       "    { FpuReal __v = *fpu_st(c, 0); fpu_push(c, __v); }\n"},
      {"fld st(1)", decode({0xD9, 0xC1}), "    { FpuReal __v = *fpu_st(c, 1); fpu_push(c, __v); }\n"},
      {"fld qword [ebx]", decode({0xDD, 0x03}), "    fpu_push(c, mem_rf64(c, (uint32_t)(c->ebx)));\n"},
      {"fld dword [ebp-8]", decode({0xD9, 0x45, 0xF8}),
       "    fpu_push(c, (FpuReal)mem_rf32(c, (uint32_t)(c->ebp + 0xfffffff8u)));\n"},
      {"fld tbyte [eax]", decode({0xDB, 0x28}), "    fpu_push(c, fpu_ld80(c, (uint32_t)(c->eax)));\n"},
      {"fild qword [eax]", decode({0xDF, 0x28}),
       "    fpu_push(c, (FpuReal)(int64_t)mem_r64(c, (uint32_t)(c->eax)));\n"},
      {"fild dword [eax]", decode({0xDB, 0x00}),
       "    fpu_push(c, (FpuReal)(int32_t)mem_r32(c, (uint32_t)(c->eax)));\n"},
      {"fild word [eax]", decode({0xDF, 0x00}),
       "    fpu_push(c, (FpuReal)(int16_t)mem_r16(c, (uint32_t)(c->eax)));\n"},
      {"fld1", decode({0xD9, 0xE8}), "    fpu_push(c, 1.0);\n"},
      {"fldz", decode({0xD9, 0xEE}), "    fpu_push(c, 0.0);\n"},
      {"fldpi", decode({0xD9, 0xEB}), "    fpu_push(c, fpu_ldpi());\n"},
      {"fldl2e", decode({0xD9, 0xEA}), "    fpu_push(c, fpu_ldl2e());\n"},
      {"fldln2", decode({0xD9, 0xED}), "    fpu_push(c, fpu_ldln2());\n"},
      {"fld tbyte [esi+16] is exact", decode({0xDB, 0x6E, 0x10}),
       "    fpu_push(c, fpu_ld80(c, (uint32_t)(c->esi + 0x00000010u)));\n"},
      {"fst st(2)", decode({0xDD, 0xD2}), "    *fpu_st(c, 2) = *fpu_st(c, 0);\n"},
      {"fstp st(1)", decode({0xDD, 0xD9}), "    *fpu_st(c, 1) = *fpu_st(c, 0); (void)fpu_pop(c);\n"},
      {"fstp st(0) just pops", decode({0xDD, 0xD8}),
       "    *fpu_st(c, 0) = *fpu_st(c, 0); (void)fpu_pop(c);\n"},
      {"fst dword [eax]", decode({0xD9, 0x10}),
       "    mem_wf32(c, (uint32_t)(c->eax), (float)(*fpu_st(c, 0)));\n"},
      {"fstp qword [eax]", decode({0xDD, 0x18}), "    mem_wf64(c, (uint32_t)(c->eax), fpu_pop(c));\n"},
      {"fstp tbyte [eax]", decode({0xDB, 0x38}), "    fpu_st80(c, (uint32_t)(c->eax), fpu_pop(c));\n"},
      {"fistp qword [eax]", decode({0xDF, 0x38}),
       "    mem_w64(c, (uint32_t)(c->eax), (uint64_t)(int64_t)fpu_to_int(c, fpu_pop(c)));\n"},
      // The narrower stores give the integer indefinite of their own width.
      {"fist dword [eax]", decode({0xDB, 0x10}),
       "    mem_w32(c, (uint32_t)(c->eax), fpu_to_int32(c, *fpu_st(c, 0)));\n"},
      {"fistp word [eax]", decode({0xDF, 0x18}),
       "    mem_w16(c, (uint32_t)(c->eax), fpu_to_int16(c, fpu_pop(c)));\n"},
      {"fist word [eax]", decode({0xDF, 0x10}),
       "    mem_w16(c, (uint32_t)(c->eax), fpu_to_int16(c, *fpu_st(c, 0)));\n"},
      {"fsubrp st(1), st(0)", decode({0xDE, 0xE1}),
       "    *fpu_st(c, 1) = *fpu_st(c, 0) - *fpu_st(c, 1); (void)fpu_pop(c);\n"},
      {"fsubp st(1), st(0)", decode({0xDE, 0xE9}),
       "    *fpu_st(c, 1) = *fpu_st(c, 1) - *fpu_st(c, 0); (void)fpu_pop(c);\n"},
      {"faddp st(1), st(0)", decode({0xDE, 0xC1}),
       "    *fpu_st(c, 1) = *fpu_st(c, 1) + *fpu_st(c, 0); (void)fpu_pop(c);\n"},
      {"fadd st(0), st(3)", decode({0xD8, 0xC3}), "    *fpu_st(c, 0) = *fpu_st(c, 0) + *fpu_st(c, 3);\n"},
      {"fdivr st(2), st(0)", decode({0xDC, 0xF2}),
       "    *fpu_st(c, 2) = *fpu_st(c, 0) / *fpu_st(c, 2);\n"},
      {"fmulp st(4), st(0)", decode({0xDE, 0xCC}),
       "    *fpu_st(c, 4) = *fpu_st(c, 4) * *fpu_st(c, 0); (void)fpu_pop(c);\n"},
      {"fdiv qword [ebx]", decode({0xDC, 0x33}),
       "    *fpu_st(c, 0) = *fpu_st(c, 0) / (mem_rf64(c, (uint32_t)(c->ebx)));\n"},
      {"fsubr dword [eax] widens the single", decode({0xD8, 0x28}),
       "    *fpu_st(c, 0) = ((FpuReal)mem_rf32(c, (uint32_t)(c->eax))) - *fpu_st(c, 0);\n"},
      {"fiadd dword [eax]", decode({0xDA, 0x00}),
       "    *fpu_st(c, 0) = *fpu_st(c, 0) + ((FpuReal)(int32_t)mem_r32(c, (uint32_t)(c->eax)));\n"},
      {"fisubr word [eax]", decode({0xDE, 0x28}),
       "    *fpu_st(c, 0) = ((FpuReal)(int16_t)mem_r16(c, (uint32_t)(c->eax))) - *fpu_st(c, 0);\n"},
      {"fidivr dword [eax]", decode({0xDA, 0x38}),
       "    *fpu_st(c, 0) = ((FpuReal)(int32_t)mem_r32(c, (uint32_t)(c->eax))) / *fpu_st(c, 0);\n"},
      {"fimul word [eax]", decode({0xDE, 0x08}),
       "    *fpu_st(c, 0) = *fpu_st(c, 0) * ((FpuReal)(int16_t)mem_r16(c, (uint32_t)(c->eax)));\n"},
  };
  families::expect_texts_whatever_the_mask(cases);
}

TEST(X87Family, ComparisonsExchangeAndFixedTexts) {
  const families::TextCase cases[] = {
      {"fcompp", decode({0xDE, 0xD9}),
       "    fpu_set_cmp(c, *fpu_st(c, 0), *fpu_st(c, 1)); (void)fpu_pop(c); (void)fpu_pop(c);\n"},
      {"fucompp", decode({0xDA, 0xE9}),
       "    fpu_set_ucmp(c, *fpu_st(c, 0), *fpu_st(c, 1)); (void)fpu_pop(c); (void)fpu_pop(c);\n"},
      {"fcom st(2)", decode({0xD8, 0xD2}), "    fpu_set_cmp(c, *fpu_st(c, 0), *fpu_st(c, 2));\n"},
      {"fucomp st(3)", decode({0xDD, 0xEB}),
       "    fpu_set_ucmp(c, *fpu_st(c, 0), *fpu_st(c, 3)); (void)fpu_pop(c);\n"},
      {"fcomp dword [eax]", decode({0xD8, 0x18}),
       "    fpu_set_cmp(c, *fpu_st(c, 0), (FpuReal)mem_rf32(c, (uint32_t)(c->eax))); (void)fpu_pop(c);\n"},
      {"fcom qword [eax]", decode({0xDC, 0x10}),
       "    fpu_set_cmp(c, *fpu_st(c, 0), mem_rf64(c, (uint32_t)(c->eax)));\n"},
      {"ficomp word [eax]", decode({0xDE, 0x18}),
       "    fpu_set_cmp(c, *fpu_st(c, 0), (FpuReal)(int16_t)mem_r16(c, (uint32_t)(c->eax))); "
       "(void)fpu_pop(c);\n"},
      {"ficom dword [eax]", decode({0xDA, 0x10}),
       "    fpu_set_cmp(c, *fpu_st(c, 0), (FpuReal)(int32_t)mem_r32(c, (uint32_t)(c->eax)));\n"},
      {"fcmovbe st, st(2)", decode({0xDA, 0xD2}),
       "    if ((c->cf || c->zf)) *fpu_st(c, 0) = *fpu_st(c, 2);\n"},
      {"fcmovnu st, st(1)", decode({0xDB, 0xD9}), "    if (!c->pf) *fpu_st(c, 0) = *fpu_st(c, 1);\n"},
      {"fxam", decode({0xD9, 0xE5}), "    fpu_xam(c);\n"},
      {"fxch st(3)", decode({0xD9, 0xCB}),
       "    { FpuReal __t = *fpu_st(c, 0); *fpu_st(c, 0) = *fpu_st(c, 3); *fpu_st(c, 3) = __t; }\n"},
      {"fxch", decode({0xD9, 0xC9}),
       "    { FpuReal __t = *fpu_st(c, 0); *fpu_st(c, 0) = *fpu_st(c, 1); *fpu_st(c, 1) = __t; }\n"},
      {"fchs", decode({0xD9, 0xE0}), "    *fpu_st(c, 0) = -(*fpu_st(c, 0));\n"},
      {"fabs", decode({0xD9, 0xE1}), "    *fpu_st(c, 0) = fpu_abs(*fpu_st(c, 0));\n"},
      {"fsqrt", decode({0xD9, 0xFA}), "    *fpu_st(c, 0) = fpu_sqrt(*fpu_st(c, 0));\n"},
      {"fsin", decode({0xD9, 0xFE}), "    fpu_sin(c);\n"},
      {"fcos", decode({0xD9, 0xFF}), "    fpu_cos(c);\n"},
      {"fptan", decode({0xD9, 0xF2}), "    fpu_tan(c);\n"},
      {"fpatan", decode({0xD9, 0xF3}),
       "    { FpuReal __x = fpu_pop(c); *fpu_st(c, 0) = fpu_atan2(*fpu_st(c, 0), __x); }\n"},
      {"fyl2x", decode({0xD9, 0xF1}),
       "    { FpuReal __x = fpu_pop(c); *fpu_st(c, 0) = fpu_yl2x(*fpu_st(c, 0), __x); }\n"},
      {"fyl2xp1", decode({0xD9, 0xF9}),
       "    { FpuReal __x = fpu_pop(c); *fpu_st(c, 0) = fpu_yl2xp1(*fpu_st(c, 0), __x); }\n"},
      {"f2xm1", decode({0xD9, 0xF0}), "    *fpu_st(c, 0) = fpu_2xm1(*fpu_st(c, 0));\n"},
      {"fsincos", decode({0xD9, 0xFB}),
       "    fpu_sincos(c);\n"},
      {"ftst", decode({0xD9, 0xE4}), "    fpu_set_cmp(c, *fpu_st(c, 0), 0.0);\n"},
      {"fxtract", decode({0xD9, 0xF4}), "    fpu_xtract(c);\n"},
      {"fincstp", decode({0xD9, 0xF7}), "    fpu_move_top(c, 1);\n"},
      {"fdecstp", decode({0xD9, 0xF6}), "    fpu_move_top(c, -1);\n"},
      {"frndint", decode({0xD9, 0xFC}), "    *fpu_st(c, 0) = fpu_round(c, *fpu_st(c, 0));\n"},
      {"fscale", decode({0xD9, 0xFD}),
       "    *fpu_st(c, 0) = fpu_scale(*fpu_st(c, 0), *fpu_st(c, 1));\n"},
      {"fprem", decode({0xD9, 0xF8}), "    fpu_prem(c, 0);\n"},
      {"fprem1", decode({0xD9, 0xF5}), "    fpu_prem(c, 1);\n"},
      {"fldcw [esp]", decode({0xD9, 0x2C, 0x24}),
       "    fpu_set_cw(c, (uint16_t)(mem_r16(c, (uint32_t)(c->esp))));\n"},
      {"fnstcw [esp]", decode({0xD9, 0x3C, 0x24}),
       "    mem_w16(c, (uint32_t)(c->esp), (uint16_t)(c->fpu_cw));\n"},
      {"fnstsw ax", decode({0xDF, 0xE0}), "    w16(&c->eax, (uint16_t)(fpu_status(c)));\n"},
      {"fnstsw [eax]", decode({0xDD, 0x38}), "    mem_w16(c, (uint32_t)(c->eax), (uint16_t)(fpu_status(c)));\n"},
      {"fstsw ax", decode({0x9B, 0xDF, 0xE0}),
       "    w16(&c->eax, (uint16_t)(fpu_status(c)));\n"},
      {"finit", decode({0x9B, 0xDB, 0xE3}),
       "    fpu_init(c);\n"},
      {"fninit", decode({0xDB, 0xE3}), "    fpu_init(c);\n"},
      {"fnclex", decode({0xDB, 0xE2}), "    fpu_clex(c);\n"},
      {"ffree st(1)", decode({0xDD, 0xC1}), "    fpu_free(c, 1);\n"},
      {"fnsave [eax]", decode({0xDD, 0x30}), "    fpu_save(c, (uint32_t)(c->eax));\n"},
      {"fsave [eax]", decode({0x9B, 0xDD, 0x30}), "    fpu_save(c, (uint32_t)(c->eax));\n"},
      {"frstor [eax]", decode({0xDD, 0x20}), "    fpu_restore(c, (uint32_t)(c->eax));\n"},
      {"fnstenv [esp+4]", decode({0xD9, 0x74, 0x24, 0x04}),
       "    fpu_stenv(c, (uint32_t)(c->esp + 0x00000004u));\n"},
      {"fldenv [eax]", decode({0xD9, 0x20}), "    fpu_ldenv(c, (uint32_t)(c->eax));\n"},
      {"fnop", decode({0xD9, 0xD0}), ""},
      {"wait", decode({0x9B}), ""},
      {"emms", decode({0x0F, 0x77}), "    fpu_emms(c);\n"},
  };
  families::expect_texts_whatever_the_mask(cases);
}

// FSCALE over scales that no int holds: the lifted statement, compiled with the runtime
// headers, must scale to infinity or zero and pass a NaN on, never convert out of range.
// FCOMI and kin compare into EFLAGS and write only the live flags.
TEST(X87Family, CompareIntoEflagsWritesOnlyLiveFlags) {
  using families::translate;
  EXPECT_EQ(translate(decode({0xDB, 0xF1}), kFlagAll),  // fcomi st, st(1)
            std::optional<std::string>(
                "    { FpuReal __a = *fpu_st(c, 0), __b = *fpu_st(c, 1); uint32_t __u = (__a != __a) | "
                "(__b != __b); c->zf = __u | (__a == __b); c->pf = __u; c->cf = __u | (__a < __b); "
                "c->of = 0; c->sf = 0; }\n"));
  EXPECT_EQ(translate(decode({0xDF, 0xEB}), kFlagCf | kFlagZf),  // fucomip st, st(3)
            std::optional<std::string>(
                "    { FpuReal __a = *fpu_st(c, 0), __b = *fpu_st(c, 3); uint32_t __u = (__a != __a) | "
                "(__b != __b); c->zf = __u | (__a == __b); c->cf = __u | isless(__a, __b); } "
                "(void)fpu_pop(c);\n"));
  EXPECT_EQ(translate(decode({0xDF, 0xF2}), 0), std::optional<std::string>("    (void)fpu_pop(c);\n"));
  EXPECT_EQ(translate(decode({0xDB, 0xEA}), 0), std::optional<std::string>(""));  // fucomi st, st(2)
}

// FLDCW leaves the host's control word as it is only where nothing that depends on it
// comes before the next FLDCW: integer stores, copies, compares and other instructions, and
// no transfer of control.
TEST(X87Family, ControlWordLoadLooksAhead) {
  const Instruction fldcw = decode({0xD9, 0x2C, 0x24});    // fldcw [esp]
  const Instruction restore = decode({0xD9, 0x6C, 0x24, 0x02});
  const Instruction fistp32 = decode({0xDB, 0x5C, 0x24, 0x04});
  const Instruction fistp64 = decode({0xDF, 0x38});
  const Instruction fld64 = decode({0xDD, 0x00});
  const Instruction fxch = decode({0xD9, 0xC9});
  const Instruction mov = decode({0x89, 0xC8});
  const Instruction fadd = decode({0xD8, 0xC1});
  const Instruction fstp64 = decode({0xDD, 0x18});
  const Instruction jmp = decode({0xEB, 0x00});
  const struct {
    const char* what;
    std::vector<Instruction> following;
    bool lazy;
  } cases[] = {
      {"a conversion and back", {fistp32, restore}, true},
      {"loads, an exchange and a move before the store", {fld64, fxch, mov, fistp64, restore}, true},
      {"arithmetic before the next load", {fistp32, fadd, restore}, false},
      {"a store that rounds", {fstp64, restore}, false},
      {"no next load", {fistp32}, false},
      {"a jump first", {jmp, restore}, false},
  };
  for (const auto& k : cases) {
    TranslateContext ctx = families::Scope{}.context(kFlagAll);
    ctx.following = k.following;
    std::string out;
    ASSERT_TRUE(translate_instruction(out, fldcw, ctx)) << k.what;
    EXPECT_EQ(out, std::string(k.lazy ? "    fpu_set_cw_lazy" : "    fpu_set_cw") +
                       "(c, (uint16_t)(mem_r16(c, (uint32_t)(c->esp))));\n")
        << k.what;
  }
}

TEST(X87Family, FscaleOutOfIntRange) {
  const auto text = translate(decode({0xD9, 0xFD}));
  ASSERT_TRUE(text);
  const std::string program = families::runtime_prologue() + "static void lifted(CpuState *c) {\n" +
                              *text + R"(}
int main(void) {
    static const double cases[][2] = {
        {1.5, 3.7}, {1.5, -2.5}, {1.5, 1e10}, {1.5, -1e10}, {-2.0, 3e9}, {1.5, NAN}, {1.5, INFINITY}};
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CpuState c;
        memset(&c, 0, sizeof c);
        fpu_push(&c, cases[i][1]);
        fpu_push(&c, cases[i][0]);
        lifted(&c);
        printf("%g %g\n", (double)*fpu_st(&c, 0), (double)*fpu_st(&c, 1));
    }
    return 0;
}
)";
  const auto run = families::compile_and_run("fscale", program);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "12 3.7\n0.375 -2.5\ninf 1e+10\n0 -1e+10\n-inf 3e+09\nnan nan\ninf inf\n");
}

}  // namespace
}  // namespace umbra
