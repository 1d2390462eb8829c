#include <gtest/gtest.h>

#include <string>

#include "insn_builder.h"
#include "lifter/translate.h"

namespace umbra {
namespace {

using test::Mem;
using test::imm_op;
using test::make_insn;
using test::mem_op;
using test::reg_op;

// One row: the instruction, the flags still needed after it, and the full text it must produce. An
// empty text is a valid expectation, meaning the instruction is accepted but needs no code.
struct Case {
  const char* name;
  Instruction insn;
  uint8_t live;
  const char* text;
};

// Runs the translator on a string that already has content and returns what was added. Just
// live_flags is set in the context; the other fields keep their defaults. The success flag goes
// out through ok when the caller passes one.
std::string translate(const Instruction& insn, uint8_t live, bool* ok = nullptr) {
  TranslateContext ctx;
  ctx.live_flags = live;
  std::string out = "prefix;";
  const bool r = translate_instruction(out, insn, ctx);
  if (ok) *ok = r;
  // rfind with position 0 can match just at the start, so this shows that the earlier content
  // survived and the text was appended. substr(7) then drops the seven characters of the prefix.
  EXPECT_EQ(out.rfind("prefix;", 0), 0u);
  return out.substr(7);
}

void check(const Case& k) {
  bool ok = false;
  const std::string text = translate(k.insn, k.live, &ok);
  // Needed besides the text: a refused instruction also leaves the text empty, so for rows that
  // expect "" the return value alone tells success from refusal.
  EXPECT_TRUE(ok) << k.name;
  EXPECT_EQ(text, k.text) << k.name;
}

const Operand EAX = reg_op(Reg::EAX), EBX = reg_op(Reg::EBX), ECX = reg_op(Reg::ECX), AL = reg_op(Reg::AL),
               BL = reg_op(Reg::BL), AX = reg_op(Reg::AX), SI = reg_op(Reg::SI), CL = reg_op(Reg::CL),
               MEM = mem_op();
// Displacement -8 as a 32-bit value; the expected text prints it unsigned and relies on wrapping,
// as in c->ebp + 0xfffffff8u. The last number is the operand size in bytes and picks the accessor:
// 4 gives mem_r32, 2 gives mem_r16, 1 gives mem_r8.
const Mem EBP_M8{Reg::EBP, Reg::None, 0, 0xfffffff8u, 4};
const Mem EDI_B{Reg::EDI, Reg::None, 0, 0, 1};
const Mem ESI_W{Reg::ESI, Reg::None, 0, 0, 2};

TEST(TranslateInteger, AddAndSubtractByLiveFlags) {
  const Instruction add = make_insn(Mnemonic::ADD, {EAX, EBX});
  const Instruction adc8 = make_insn(Mnemonic::ADC, {AL, imm_op(OpKind::Immediate8)}, 0x7f);
  const Instruction sub_mem = make_insn(Mnemonic::SUB, {MEM, ECX}, 0, EBP_M8);
  const Instruction sbb16 = make_insn(Mnemonic::SBB, {AX, imm_op(OpKind::Immediate8to16)}, 0xfe);
  const Instruction cmp = make_insn(Mnemonic::CMP, {EAX, imm_op(OpKind::Immediate8to32)}, 0xff);
  const Case cases[] = {
      {"add none", add, 0, "    { uint32_t __r = ((uint32_t)(c->eax) + (uint32_t)(c->ebx)); c->eax = (uint32_t)(__r); }\n"},
      {"add zf", add, kFlagZf,
       "    { uint32_t __r = (((uint32_t)(c->eax) + (uint32_t)(c->ebx)) & 0xFFFFFFFFu); c->zf = (__r == 0); "
       "c->eax = (uint32_t)(__r); }\n"},
      {"add all", add, kFlagAll, "    { uint32_t __r = alu_add32(c, c->eax, c->ebx, 0); c->eax = (uint32_t)(__r); }\n"},
      {"add cf", add, kFlagCf, "    { uint32_t __r = alu_add32_nopf(c, c->eax, c->ebx, 0); c->eax = (uint32_t)(__r); }\n"},
      {"adc8 none", adc8, 0,
       "    { uint32_t __r = ((uint32_t)(r8_lo(c->eax)) + (uint32_t)(0x7fu) + c->cf); w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"adc8 zf", adc8, kFlagZf,
       "    { uint32_t __r = (((uint32_t)(r8_lo(c->eax)) + (uint32_t)(0x7fu) + c->cf) & 0xFFu); c->zf = (__r == 0); "
       "w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"adc8 pf", adc8, kFlagPf | kFlagZf,
       "    { uint32_t __r = alu_add8(c, r8_lo(c->eax), 0x7fu, c->cf); w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
      {"sub mem none", sub_mem, 0,
       "    { uint32_t __r = ((uint32_t)(mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u))) - (uint32_t)(c->ecx)); "
       "mem_w32(c, (uint32_t)(c->ebp + 0xfffffff8u), (uint32_t)(__r)); }\n"},
      {"sub mem sf", sub_mem, kFlagSf,
       "    { uint32_t __r = alu_sub32_nopf(c, mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u)), c->ecx, 0); "
       "mem_w32(c, (uint32_t)(c->ebp + 0xfffffff8u), (uint32_t)(__r)); }\n"},
      {"sbb16 zf", sbb16, kFlagZf,
       "    { uint32_t __r = (((uint32_t)(r16(c->eax)) - (uint32_t)(0xfffeu) - c->cf) & 0xFFFFu); c->zf = (__r == 0); "
       "w16(&c->eax, (uint16_t)(__r)); }\n"},
      {"sbb16 all", sbb16, kFlagAll,
       "    { uint32_t __r = alu_sub16(c, r16(c->eax), 0xfffeu, c->cf); w16(&c->eax, (uint16_t)(__r)); }\n"},
      {"cmp none", cmp, 0, ""},
      {"cmp zf", cmp, kFlagZf, "    c->zf = (((uint32_t)(c->eax) & 0xFFFFFFFFu) == ((uint32_t)(0xffffffffu) & 0xFFFFFFFFu));\n"},
      {"cmp cf zf", cmp, kFlagCf | kFlagZf, "    (void)alu_sub32_nopf(c, c->eax, 0xffffffffu, 0);\n"},
      {"cmp all", cmp, kFlagAll, "    (void)alu_sub32(c, c->eax, 0xffffffffu, 0);\n"},
  };
  for (const Case& k : cases) check(k);
}

TEST(TranslateInteger, LogicByLiveFlags) {
  const Instruction xor8 = make_insn(Mnemonic::XOR, {MEM, BL}, 0, EDI_B);
  const Instruction test32 = make_insn(Mnemonic::TEST, {EAX, EAX});
  const Instruction or16 = make_insn(Mnemonic::OR, {SI, imm_op(OpKind::Immediate16)}, 0x8001);
  const Case cases[] = {
      {"xor none", xor8, 0,
       "    { uint32_t __r = (mem_r8(c, (uint32_t)(c->edi))) ^ (r8_lo(c->ebx)); mem_w8(c, (uint32_t)(c->edi), (uint8_t)(__r)); }\n"},
      {"xor zf", xor8, kFlagZf,
       "    { uint32_t __r = ((mem_r8(c, (uint32_t)(c->edi))) ^ (r8_lo(c->ebx))) & 0xFFu; c->zf = (__r == 0); "
       "mem_w8(c, (uint32_t)(c->edi), (uint8_t)(__r)); }\n"},
      {"xor all", xor8, kFlagAll,
       "    { uint32_t __r = alu_logic8(c, (mem_r8(c, (uint32_t)(c->edi))) ^ (r8_lo(c->ebx))); "
       "mem_w8(c, (uint32_t)(c->edi), (uint8_t)(__r)); }\n"},
      {"or16 sf", or16, kFlagSf,
       "    { uint32_t __r = alu_logic16_nopf(c, (r16(c->esi)) | (0x8001u)); w16(&c->esi, (uint16_t)(__r)); }\n"},
      {"and", make_insn(Mnemonic::AND, {EAX, ECX}), 0,
       "    { uint32_t __r = (c->eax) & (c->ecx); c->eax = (uint32_t)(__r); }\n"},
      {"test none", test32, 0, ""},
      {"test zf", test32, kFlagZf, "    c->zf = ((((c->eax) & (c->eax)) & 0xFFFFFFFFu) == 0);\n"},
      {"test all", test32, kFlagAll, "    (void)alu_logic32(c, (c->eax) & (c->eax));\n"},
      {"test sf", test32, kFlagSf, "    (void)alu_logic32_nopf(c, (c->eax) & (c->eax));\n"},
  };
  for (const Case& k : cases) check(k);
}

TEST(TranslateInteger, IncDecNegNot) {
  const Instruction inc = make_insn(Mnemonic::INC, {EAX});
  const Instruction dec8 = make_insn(Mnemonic::DEC, {reg_op(Reg::CH)});
  const Instruction neg = make_insn(Mnemonic::NEG, {MEM}, 0, ESI_W);
  const Case cases[] = {
      {"inc none", inc, 0, "    { uint32_t __r = (uint32_t)(c->eax) + 1u; c->eax = (uint32_t)(__r); }\n"},
      {"inc cf only", inc, kFlagCf, "    { uint32_t __r = (uint32_t)(c->eax) + 1u; c->eax = (uint32_t)(__r); }\n"},
      {"inc zf", inc, kFlagZf,
       "    { uint32_t __r = ((uint32_t)(c->eax) + 1u) & 0xFFFFFFFFu; c->zf = (__r == 0); c->eax = (uint32_t)(__r); }\n"},
      {"inc zf cf", inc, kFlagZf | kFlagCf,
       "    { uint32_t __r = ((uint32_t)(c->eax) + 1u) & 0xFFFFFFFFu; c->zf = (__r == 0); c->eax = (uint32_t)(__r); }\n"},
      {"inc sf cf", inc, kFlagSf | kFlagCf,
       "    { uint32_t __cf = c->cf; uint32_t __r = alu_add32_nopf(c, c->eax, 1, 0); c->cf = __cf; c->eax = (uint32_t)(__r); }\n"},
      {"inc sf", inc, kFlagSf, "    { uint32_t __r = alu_add32_nopf(c, c->eax, 1, 0); c->eax = (uint32_t)(__r); }\n"},
      {"dec8 all", dec8, kFlagAll,
       "    { uint32_t __cf = c->cf; uint32_t __r = alu_sub8(c, r8_hi(c->ecx), 1, 0); c->cf = __cf; w8_hi(&c->ecx, (uint8_t)(__r)); }\n"},
      {"dec8 zf", dec8, kFlagZf,
       "    { uint32_t __r = ((uint32_t)(r8_hi(c->ecx)) - 1u) & 0xFFu; c->zf = (__r == 0); w8_hi(&c->ecx, (uint8_t)(__r)); }\n"},
      {"neg none", neg, 0,
       "    { uint32_t __r = 0u - (uint32_t)(mem_r16(c, (uint32_t)(c->esi))); mem_w16(c, (uint32_t)(c->esi), (uint16_t)(__r)); }\n"},
      {"neg zf", neg, kFlagZf,
       "    { uint32_t __r = alu_sub16_nopf(c, 0, mem_r16(c, (uint32_t)(c->esi)), 0); mem_w16(c, (uint32_t)(c->esi), (uint16_t)(__r)); }\n"},
      {"not", make_insn(Mnemonic::NOT, {AL}), kFlagAll,
       "    { uint32_t __r = ~((uint32_t)(r8_lo(c->eax))); w8_lo(&c->eax, (uint8_t)(__r)); }\n"},
  };
  for (const Case& k : cases) check(k);
}

TEST(TranslateInteger, MultiplyAndDivide) {
  const Case cases[] = {
      {"mul8 flags", make_insn(Mnemonic::MUL, {BL}), kFlagCf,
       "    { uint16_t __p = (uint16_t)r8_lo(c->eax) * (uint16_t)(r8_lo(c->ebx)); w16(&c->eax, __p); "
       "c->cf = c->of = (r8_hi(c->eax) != 0); }\n"},
      {"mul16", make_insn(Mnemonic::MUL, {SI}), kFlagZf,
       "    { uint32_t __p = (uint32_t)r16(c->eax) * (uint32_t)(r16(c->esi)); w16(&c->eax, (uint16_t)__p); "
       "w16(&c->edx, (uint16_t)(__p >> 16)); }\n"},
      {"mul32 of", make_insn(Mnemonic::MUL, {ECX}), kFlagOf,
       "    { uint64_t __p = (uint64_t)c->eax * (uint64_t)(c->ecx); c->eax = (uint32_t)__p; "
       "c->edx = (uint32_t)(__p >> 32); c->cf = c->of = (c->edx != 0); }\n"},
      {"imul8", make_insn(Mnemonic::IMUL, {MEM}, 0, EDI_B), kFlagCf,
       "    { int16_t __p = (int16_t)(int8_t)r8_lo(c->eax) * (int16_t)(int8_t)(mem_r8(c, (uint32_t)(c->edi))); "
       "w16(&c->eax, (uint16_t)__p); c->cf = c->of = (__p != (int16_t)(int8_t)r8_lo(c->eax)); }\n"},
      {"imul16 one", make_insn(Mnemonic::IMUL, {SI}), 0,
       "    { int32_t __p = (int32_t)(int16_t)r16(c->eax) * (int32_t)(int16_t)(r16(c->esi)); w16(&c->eax, (uint16_t)__p); "
       "w16(&c->edx, (uint16_t)((uint32_t)__p >> 16)); }\n"},
      {"imul32 one", make_insn(Mnemonic::IMUL, {ECX}), kFlagAll,
       "    { int64_t __p = (int64_t)(int32_t)c->eax * (int64_t)(int32_t)(c->ecx); c->eax = (uint32_t)__p; "
       "c->edx = (uint32_t)((uint64_t)__p >> 32); c->cf = c->of = (__p != (int64_t)(int32_t)c->eax); }\n"},
      {"imul two 32 flags", make_insn(Mnemonic::IMUL, {EAX, EBX}), kFlagOf,
       "    { int64_t __p = (int64_t)(int32_t)(c->eax) * (int64_t)(int32_t)(c->ebx); uint32_t __r = (uint32_t)__p; "
       "c->cf = c->of = (__p != (int64_t)(int32_t)__r); c->eax = (uint32_t)(__r); }\n"},
      {"imul two 32", make_insn(Mnemonic::IMUL, {EAX, EBX}), kFlagZf,
       "    { uint32_t __r = (uint32_t)((int64_t)(int32_t)(c->eax) * (int64_t)(int32_t)(c->ebx)); c->eax = (uint32_t)(__r); }\n"},
      {"imul three 16", make_insn(Mnemonic::IMUL, {AX, SI, imm_op(OpKind::Immediate8to16)}, 0xfd), 0,
       "    { uint16_t __r = (uint16_t)((int16_t)(r16(c->esi)) * (int16_t)(0xfffdu)); w16(&c->eax, (uint16_t)(__r)); }\n"},
      {"imul three 16 flags", make_insn(Mnemonic::IMUL, {AX, SI, imm_op(OpKind::Immediate16)}, 0x1234), kFlagCf,
       "    { int32_t __p = (int32_t)(int16_t)(r16(c->esi)) * (int32_t)(int16_t)(0x1234u); uint16_t __r = (uint16_t)__p; "
       "c->cf = c->of = (__p != (int32_t)(int16_t)__r); w16(&c->eax, (uint16_t)(__r)); }\n"},
  };
  for (const Case& k : cases) check(k);
}

// DIV and IDIV: the texts without the fault calls, and the checked texts that
// call recomp_divide_error with the instruction's address on a divide error.
TEST(TranslateInteger, DivideWithAndWithoutFaultCalls) {
  struct DivideCase {
    const char* name;
    Instruction insn;
    uint8_t live;
    const char* unchecked;
    const char* checked;
  };
  const DivideCase cases[] = {
      {"div8", make_insn(Mnemonic::DIV, {CL}), kFlagAll,
       "    { uint8_t __d = (uint8_t)(r8_lo(c->ecx)); if (__d != 0) { uint16_t __n = r16(c->eax); "
       "w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n % __d)); } }\n",
       "    { uint8_t __d = (uint8_t)(r8_lo(c->ecx)); uint16_t __n = r16(c->eax); if ((__n >> 8) < __d) { "
       "w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n % __d)); } else "
       "recomp_divide_error(c, 0x00401000u, (uint32_t)__d); }\n"},
      {"idiv8", make_insn(Mnemonic::IDIV, {CL}), 0,
       "    { int8_t __d = (int8_t)(r8_lo(c->ecx)); if (__d != 0) { int16_t __n = (int16_t)r16(c->eax); "
       "w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n % __d)); } }\n",
       "    { int8_t __d = (int8_t)(r8_lo(c->ecx)); int16_t __n = (int16_t)r16(c->eax); if (__d != 0 && "
       "__n / __d == (int8_t)(__n / __d)) { w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n % __d)); "
       "} else recomp_divide_error(c, 0x00401000u, (uint32_t)__d); }\n"},
      {"div16", make_insn(Mnemonic::DIV, {SI}), 0,
       "    { uint16_t __d = (uint16_t)(r16(c->esi)); if (__d != 0) { uint32_t __n = ((uint32_t)r16(c->edx) << 16) | "
       "r16(c->eax); w16(&c->eax, (uint16_t)(__n / __d)); w16(&c->edx, (uint16_t)(__n % __d)); } }\n",
       "    { uint16_t __d = (uint16_t)(r16(c->esi)); uint32_t __n = ((uint32_t)r16(c->edx) << 16) | r16(c->eax); "
       "if ((__n >> 16) < __d) { w16(&c->eax, (uint16_t)(__n / __d)); w16(&c->edx, (uint16_t)(__n % __d)); } else "
       "recomp_divide_error(c, 0x00401000u, (uint32_t)__d); }\n"},
      {"idiv16", make_insn(Mnemonic::IDIV, {SI}), 0,
       "    { int16_t __d = (int16_t)(r16(c->esi)); if (__d != 0) { int32_t __n = (int32_t)(((uint32_t)r16(c->edx) << 16) | "
       "r16(c->eax)); if (__d != -1 || (uint32_t)__n != 0x80000000u) { w16(&c->eax, (uint16_t)(__n / __d)); "
       "w16(&c->edx, (uint16_t)(__n % __d)); } } }\n",
       "    { int16_t __d = (int16_t)(r16(c->esi)); int32_t __n = (int32_t)(((uint32_t)r16(c->edx) << 16) | "
       "r16(c->eax)); if (__d != 0 && (__d != -1 || (uint32_t)__n != 0x80000000u) && __n / __d == (int16_t)(__n / __d)) "
       "{ w16(&c->eax, (uint16_t)(__n / __d)); w16(&c->edx, (uint16_t)(__n % __d)); } else "
       "recomp_divide_error(c, 0x00401000u, (uint32_t)__d); }\n"},
      {"div32", make_insn(Mnemonic::DIV, {MEM}, 0, EBP_M8), 0,
       "    { uint32_t __d = (uint32_t)(mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u))); if (__d != 0) { uint64_t __n = "
       "((uint64_t)c->edx << 32) | c->eax; c->eax = (uint32_t)(__n / __d); c->edx = (uint32_t)(__n % __d); } }\n",
       "    { uint32_t __d = (uint32_t)(mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u))); uint64_t __n = ((uint64_t)c->edx "
       "<< 32) | c->eax; if ((__n >> 32) < __d) { c->eax = (uint32_t)(__n / __d); c->edx = (uint32_t)(__n % __d); } "
       "else recomp_divide_error(c, 0x00401000u, (uint32_t)__d); }\n"},
      {"idiv32", make_insn(Mnemonic::IDIV, {ECX}), 0,
       "    { int32_t __d = (int32_t)(c->ecx); if (__d != 0) { int64_t __n = (int64_t)(((uint64_t)c->edx << 32) | c->eax); "
       "if (__d != -1 || (uint64_t)__n != 0x8000000000000000u) { c->eax = (uint32_t)(__n / __d); "
       "c->edx = (uint32_t)(__n % __d); } } }\n",
       "    { int32_t __d = (int32_t)(c->ecx); int64_t __n = (int64_t)(((uint64_t)c->edx << 32) | c->eax); if (__d != 0 "
       "&& (__d != -1 || (uint64_t)__n != 0x8000000000000000u) && __n / __d == (int32_t)(__n / __d)) { c->eax = "
       "(uint32_t)(__n / __d); c->edx = (uint32_t)(__n % __d); } else recomp_divide_error(c, 0x00401000u, "
       "(uint32_t)__d); }\n"},
  };
  for (const DivideCase& k : cases) {
    for (const bool calls : {false, true}) {
      TranslateContext ctx;
      ctx.live_flags = k.live;
      ctx.fault_calls = calls;
      std::string text;
      EXPECT_TRUE(translate_instruction(text, k.insn, ctx)) << k.name;
      EXPECT_EQ(text, calls ? k.checked : k.unchecked) << k.name << (calls ? " checked" : " unchecked");
    }
  }
}

TEST(TranslateInteger, Moves) {
  const Case cases[] = {
      {"mov", make_insn(Mnemonic::MOV, {MEM, imm_op(OpKind::Immediate32)}, 0x12345678, EBP_M8), kFlagAll,
       "    { uint32_t __v = (uint32_t)(0x12345678u); mem_w32(c, (uint32_t)(c->ebp + 0xfffffff8u), (uint32_t)(__v)); }\n"},
      {"movzx", make_insn(Mnemonic::MOVZX, {EAX, MEM}, 0, ESI_W), 0,
       "    { uint32_t __v = (uint32_t)(mem_r16(c, (uint32_t)(c->esi))); c->eax = (uint32_t)(__v); }\n"},
      {"movsx byte", make_insn(Mnemonic::MOVSX, {EAX, BL}), 0,
       "    { uint32_t __v = (uint32_t)(int32_t)(int8_t)(r8_lo(c->ebx)); c->eax = (uint32_t)(__v); }\n"},
      {"movsx into 16", make_insn(Mnemonic::MOVSX, {AX, MEM}, 0, EDI_B), 0,
       "    { uint32_t __v = (uint32_t)(int32_t)(int8_t)(mem_r8(c, (uint32_t)(c->edi))); w16(&c->eax, (uint16_t)(__v)); }\n"},
      {"movsx word", make_insn(Mnemonic::MOVSX, {ECX, SI}), 0,
       "    { uint32_t __v = (uint32_t)(int32_t)(int16_t)(r16(c->esi)); c->ecx = (uint32_t)(__v); }\n"},
      {"lea", make_insn(Mnemonic::LEA, {EAX, MEM}, 0, {Reg::EBX, Reg::ECX, 0, 0, 0}), 0,
       "    c->eax = (uint32_t)((uint32_t)(c->ebx + c->ecx));\n"},
      {"xchg", make_insn(Mnemonic::XCHG, {MEM, EAX}, 0, EBP_M8), 0,
       "    { uint32_t __a = mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u)); uint32_t __b = c->eax; "
       "mem_w32(c, (uint32_t)(c->ebp + 0xfffffff8u), (uint32_t)(__b)); c->eax = (uint32_t)(__a); }\n"},
      {"cmovl", make_insn(Mnemonic::CMOVL, {EAX, MEM}, 0, EBP_M8), 0,
       "    if ((c->sf != c->of)) { c->eax = (uint32_t)(mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u))); }\n"},
      {"sete al", make_insn(Mnemonic::SETE, {AL}), kFlagAll, "    w8_lo(&c->eax, (uint8_t)((c->zf) ? 1u : 0u));\n"},
      {"seta mem", make_insn(Mnemonic::SETA, {MEM}, 0, EDI_B), 0,
       "    mem_w8(c, (uint32_t)(c->edi), (uint8_t)(((!c->cf && !c->zf)) ? 1u : 0u));\n"},
      {"cbw", make_insn(Mnemonic::CBW, {}), 0, "    w16(&c->eax, (uint16_t)(int16_t)(int8_t)r8_lo(c->eax));\n"},
      {"cwde", make_insn(Mnemonic::CWDE, {}), 0, "    c->eax = (uint32_t)(int32_t)(int16_t)r16(c->eax);\n"},
      {"cwd", make_insn(Mnemonic::CWD, {}), 0, "    w16(&c->edx, ((int16_t)r16(c->eax) < 0) ? 0xFFFFu : 0u);\n"},
      {"cdq", make_insn(Mnemonic::CDQ, {}), 0, "    c->edx = ((int32_t)c->eax < 0) ? 0xFFFFFFFFu : 0u;\n"},
  };
  for (const Case& k : cases) check(k);
}

// The exchanging forms that atomics compile to (a LOCK prefix changes nothing for the one
// guest thread): the flags of ADD or CMP, only as far as they are live.
TEST(TranslateInteger, ExchangeAddAndCompareExchange) {
  const Mem EDI_Q{Reg::EDI, Reg::None, 0, 0, 8};
  const Case cases[] = {
      {"xadd mem, reg writes the memory first", make_insn(Mnemonic::XADD, {MEM, EAX}, 0, EBP_M8),
       kFlagAll,
       "    { uint32_t __a = (uint32_t)(mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u))); uint32_t __r "
       "= alu_add32(c, __a, c->eax, 0); mem_w32(c, (uint32_t)(c->ebp + 0xfffffff8u), "
       "(uint32_t)(__r)); c->eax = (uint32_t)(__a); }\n"},
      {"xadd reg, reg writes the destination last", make_insn(Mnemonic::XADD, {EAX, EAX}), 0,
       "    { uint32_t __a = (uint32_t)(c->eax); uint32_t __r = __a + (uint32_t)(c->eax); c->eax = "
       "(uint32_t)(__a); c->eax = (uint32_t)(__r); }\n"},
      {"xadd with only ZF live", make_insn(Mnemonic::XADD, {AL, BL}), kFlagZf,
       "    { uint32_t __a = (uint32_t)(r8_lo(c->eax)); uint32_t __r = (__a + (uint32_t)(r8_lo(c->ebx))) "
       "& 0xFFu; c->zf = (__r == 0); w8_lo(&c->ebx, (uint8_t)(__a)); w8_lo(&c->eax, (uint8_t)(__r)); "
       "}\n"},
      {"cmpxchg mem, reg", make_insn(Mnemonic::CMPXCHG, {MEM, ECX}, 0, EBP_M8), kFlagAll,
       "    { uint32_t __d = (uint32_t)(mem_r32(c, (uint32_t)(c->ebp + 0xfffffff8u))); uint32_t __s = "
       "(uint32_t)(c->ecx); uint32_t __e = (__d == (uint32_t)(c->eax)); (void)alu_sub32(c, c->eax, "
       "__d, 0); if (__e) { mem_w32(c, (uint32_t)(c->ebp + 0xfffffff8u), (uint32_t)(__s)); } else { "
       "c->eax = (uint32_t)(__d); } }\n"},
      {"cmpxchg byte with only ZF live", make_insn(Mnemonic::CMPXCHG, {MEM, BL}, 0, EDI_B), kFlagZf,
       "    { uint32_t __d = (uint32_t)(mem_r8(c, (uint32_t)(c->edi))); uint32_t __s = "
       "(uint32_t)(r8_lo(c->ebx)); uint32_t __e = (__d == (uint32_t)(r8_lo(c->eax))); c->zf = __e; "
       "if (__e) { mem_w8(c, (uint32_t)(c->edi), (uint8_t)(__s)); } else { w8_lo(&c->eax, "
       "(uint8_t)(__d)); } }\n"},
      {"cmpxchg8b", make_insn(Mnemonic::CMPXCHG8B, {MEM}, 0, EDI_Q), kFlagZf,
       "    { uint32_t __p = (uint32_t)(c->edi); uint64_t __m = mem_r64(c, __p); uint32_t __e = (__m "
       "== (((uint64_t)c->edx << 32) | c->eax)); c->zf = __e; if (__e) { mem_w64(c, __p, "
       "((uint64_t)c->ecx << 32) | c->ebx); } else { c->eax = (uint32_t)__m; c->edx = "
       "(uint32_t)(__m >> 32); } }\n"},
      {"cmpxchg8b with no flag live", make_insn(Mnemonic::CMPXCHG8B, {MEM}, 0, EDI_Q), 0,
       "    { uint32_t __p = (uint32_t)(c->edi); uint64_t __m = mem_r64(c, __p); uint32_t __e = (__m "
       "== (((uint64_t)c->edx << 32) | c->eax)); if (__e) { mem_w64(c, __p, ((uint64_t)c->ecx << "
       "32) | c->ebx); } else { c->eax = (uint32_t)__m; c->edx = (uint32_t)(__m >> 32); } }\n"},
  };
  for (const Case& k : cases) check(k);
}

TEST(TranslateInteger, UnsupportedFormsAppendNothing) {
  const Instruction segment_mov = make_insn(Mnemonic::MOV, {EAX, reg_op(Reg::FS)});
  const Instruction imm_dest = make_insn(Mnemonic::ADD, {imm_op(OpKind::Immediate32), EAX});
  const Instruction mmx = make_insn(Mnemonic::MOV, {reg_op(Reg::Other), EAX});
  const Instruction add64 = make_insn(Mnemonic::ADD, {MEM, EAX}, 0, {Reg::EAX, Reg::None, 0, 0, 8});
  const Instruction mul64 = make_insn(Mnemonic::MUL, {MEM}, 0, {Reg::EAX, Reg::None, 0, 0, 8});
  const Instruction imul8_two = make_insn(Mnemonic::IMUL, {AL, BL});
  const Instruction imul_four = make_insn(Mnemonic::IMUL, {EAX, EBX, ECX, EAX});
  const Instruction branch_src = make_insn(Mnemonic::MOV, {EAX, imm_op(OpKind::NearBranch32)});
  Instruction invalid = make_insn(Mnemonic::ADD, {EAX, EBX});
  invalid.valid = false;
  struct Unsupported {
    const char* name;
    Instruction insn;
    uint8_t live;
  };
  const Unsupported cases[] = {
      {"segment source", segment_mov, 0},     {"immediate destination", imm_dest, 0},
      {"vector destination", mmx, 0},         {"64-bit flag routine", add64, kFlagAll},
      {"64-bit multiply", mul64, 0},          {"8-bit two-operand imul", imul8_two, 0},
      {"four-operand imul", imul_four, 0},    {"branch source", branch_src, 0},
      {"invalid bytes", invalid, 0},          {"cmp with a segment", make_insn(Mnemonic::CMP, {EAX, reg_op(Reg::DS)}), 0},
      {"no operands", make_insn(Mnemonic::ADD, {}), 0},
      {"bound", make_insn(Mnemonic::BOUND, {EAX, MEM}), 0},
      {"xadd into an immediate", make_insn(Mnemonic::XADD, {imm_op(OpKind::Immediate32), EBX}), 0},
      {"other", make_insn(Mnemonic::OTHER, {}), 0},
  };
  for (const Unsupported& k : cases) {
    bool ok = true;
    EXPECT_EQ(translate(k.insn, k.live, &ok), "") << k.name;
    EXPECT_FALSE(ok) << k.name;
  }
}

}  // namespace
}  // namespace umbra
