#include "lifter/render.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "insn_builder.h"
#include "support/families_support.h"

namespace umbra {
namespace {

using test::Mem;
using test::imm_op;
using test::make_insn;
using test::mem_op;
using test::reg_op;

// Puts the memory reference in operand 1, behind an EAX destination, so width queries on it must
// pass index 1. The reference itself travels in the instruction, and mem_op() only marks which
// operand uses it.
Instruction mem_insn(Mem mem) { return make_insn(Mnemonic::MOV, {reg_op(Reg::EAX), mem_op()}, 0, mem); }

TEST(Render, AddressForms) {
  struct Case {
    Mem mem;
    const char* text;
  };
  // The initialisers run base, index, scale, displacement, size in bytes, segment. Scale is an
  // exponent: ECX with 2 becomes c->ecx * 4u, and 0 drops the multiplication. Displacements are
  // unsigned, so EBP - 8 appears as c->ebp + 0xfffffff8u and depends on 32-bit wraparound. A zero
  // displacement is printed only when the sum would otherwise be empty. Of the segments listed, FS
  // alone adds a base; the GS and ES rows read like flat addresses.
  const Case cases[] = {
      {{Reg::EAX}, "(uint32_t)(c->eax)"},
      {{}, "(uint32_t)(0x00000000u)"},
      {{Reg::EAX, Reg::EBX}, "(uint32_t)(c->eax + c->ebx)"},
      {{Reg::EBP, Reg::None, 0, 0xfffffff8u}, "(uint32_t)(c->ebp + 0xfffffff8u)"},
      {{Reg::ESI, Reg::ECX, 2}, "(uint32_t)(c->esi + (c->ecx * 4u))"},
      {{Reg::EBX, Reg::ESI, 0}, "(uint32_t)(c->ebx + c->esi)"},
      {{Reg::EBX, Reg::ESI, 1}, "(uint32_t)(c->ebx + (c->esi * 2u))"},
      {{Reg::None, Reg::EDI, 3, 0x10}, "(uint32_t)((c->edi * 8u) + 0x00000010u)"},
      {{Reg::None, Reg::None, 0, 0x756eec}, "(uint32_t)(0x00756eecu)"},
      {{Reg::None, Reg::None, 0, 0, 4, Reg::FS}, "(uint32_t)(c->fs_base)"},
      {{Reg::EAX, Reg::None, 0, 4, 4, Reg::FS}, "(uint32_t)(c->fs_base + c->eax + 0x00000004u)"},
      {{Reg::EAX, Reg::None, 0, 4, 4, Reg::GS}, "(uint32_t)(c->eax + 0x00000004u)"},
      {{Reg::ECX, Reg::None, 0, 0, 4, Reg::ES}, "(uint32_t)(c->ecx)"},
      {{Reg::BX, Reg::SI}, "(uint32_t)(r16(c->ebx) + r16(c->esi))"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(address_expr(mem_insn(k.mem)), std::optional<std::string>(k.text)) << k.text;
  }
  // One register that cannot be rendered, as base or as index, rejects the whole address instead
  // of dropping that term.
  EXPECT_FALSE(address_expr(mem_insn({Reg::Other})));
  EXPECT_FALSE(address_expr(mem_insn({Reg::EAX, Reg::ES})));
}

TEST(Render, RegisterTextsCoverAllGeneralRegisters) {
  const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  // The casts need Reg to list each register group consecutively in the order of names. For i = 3
  // they reach EBX, BX, BL and BH, which all live in c->ebx.
  for (int i = 0; i < 8; ++i) {
    const std::string n = names[i];
    const Reg r32 = static_cast<Reg>(static_cast<int>(Reg::EAX) + i);
    const Reg r16 = static_cast<Reg>(static_cast<int>(Reg::AX) + i);
    EXPECT_EQ(register_read(r32), "c->" + n);
    // A full-width write is a plain assignment, while the narrower ones pass the field's address
    // to a helper because the remaining bits of the register have to survive.
    EXPECT_EQ(register_write(r32, "__r"), "c->" + n + " = (uint32_t)(__r)");
    EXPECT_EQ(register_read(r16), "r16(c->" + n + ")");
    EXPECT_EQ(register_write(r16, "__r"), "w16(&c->" + n + ", (uint16_t)(__r))");
    // Only the first four registers have byte halves. AH + i belongs to the same register as AL +
    // i, not to ESP and those after it.
    if (i < 4) {
      const Reg lo = static_cast<Reg>(static_cast<int>(Reg::AL) + i);
      const Reg hi = static_cast<Reg>(static_cast<int>(Reg::AH) + i);
      EXPECT_EQ(register_read(lo), "r8_lo(c->" + n + ")");
      EXPECT_EQ(register_read(hi), "r8_hi(c->" + n + ")");
      EXPECT_EQ(register_write(lo, "v"), "w8_lo(&c->" + n + ", (uint8_t)(v))");
      EXPECT_EQ(register_write(hi, "v"), "w8_hi(&c->" + n + ", (uint8_t)(v))");
    }
  }
  for (Reg r : {Reg::None, Reg::ES, Reg::FS, Reg::ST0, Reg::Other}) {
    EXPECT_FALSE(register_read(r));
    EXPECT_FALSE(register_write(r, "v"));
  }
}

TEST(Render, ImmediatesPrintWithTheDigitsOfTheirKind) {
  struct Case {
    OpKind kind;
    uint32_t raw;
    unsigned width;
    const char* text;
    std::optional<uint32_t> value;
  };
  // The operand kind decides the digits, and the requested width is ignored: Immediate8 asked for
  // at 32 bits still prints 0xffu. Raw bits above the kind's size are cut, so 0x12345 becomes
  // 0x2345. The extending kinds copy bit 7 upwards, turning 0xfe into 0xfffe or 0xfffffffe and
  // leaving 0x7f positive. A raw value that is already extended, such as 0xffffffff, gives the
  // same result as its low byte would.
  const Case cases[] = {
      {OpKind::Immediate8, 0x1ff, 32, "0xffu", 0xffu},
      {OpKind::Immediate16, 0x12345, 8, "0x2345u", 0x2345u},
      {OpKind::Immediate32, 0xdeadbeef, 16, "0xdeadbeefu", 0xdeadbeefu},
      {OpKind::Immediate8to16, 0xfe, 16, "0xfffeu", 0xfffeu},
      {OpKind::Immediate8to16, 0xffffffff, 16, "0xffffu", 0xffffu},
      {OpKind::Immediate8to32, 0xfe, 32, "0xfffffffeu", 0xfffffffeu},
      {OpKind::Immediate8to32, 0x7f, 32, "0x0000007fu", 0x7fu},
      {OpKind::Immediate8to32, 0xffffffff, 32, "0xffffffffu", 0xffffffffu},
  };
  for (const Case& k : cases) {
    const Instruction insn = make_insn(Mnemonic::ADD, {reg_op(Reg::EAX), imm_op(k.kind)}, k.raw);
    EXPECT_EQ(read_operand(insn, 1, k.width), std::optional<std::string>(k.text)) << k.text;
    EXPECT_EQ(immediate_value(k.kind, k.raw), k.value) << k.text;
  }
  // ENTER carries two immediates in separate fields, so operand 1 must show the 3 from immediate2
  // and not the 8 of operand 0.
  Instruction enter = make_insn(Mnemonic::ENTER, {imm_op(OpKind::Immediate16), imm_op(OpKind::Immediate8_2nd)}, 8);
  enter.immediate2 = 3;
  EXPECT_EQ(read_operand(enter, 1, 8), "0x03u");
  EXPECT_EQ(operand_width(enter, 1), 8u);
  // immediate_value sees a single raw number and no instruction, so it refuses the
  // second-immediate kind that read_operand can render.
  EXPECT_FALSE(immediate_value(OpKind::Immediate8_2nd, 3));
  EXPECT_FALSE(immediate_value(OpKind::Immediate64, 3));
  EXPECT_FALSE(immediate_value(OpKind::Immediate32to64, 3));
}

TEST(Render, MemoryAccessByRequestedWidth) {
  // The instruction records a one-byte access, yet the width passed by the caller picks the
  // accessor and the cast.
  const Instruction insn = make_insn(Mnemonic::MOV, {mem_op(), reg_op(Reg::AL)}, 0, {Reg::EDI, Reg::None, 0, 0, 1});
  EXPECT_EQ(read_operand(insn, 0, 8), "mem_r8(c, (uint32_t)(c->edi))");
  EXPECT_EQ(read_operand(insn, 0, 16), "mem_r16(c, (uint32_t)(c->edi))");
  EXPECT_EQ(read_operand(insn, 0, 32), "mem_r32(c, (uint32_t)(c->edi))");
  EXPECT_EQ(read_operand(insn, 0, 64), "mem_r64(c, (uint32_t)(c->edi))");
  EXPECT_EQ(write_operand(insn, 0, 8, "__r"), "mem_w8(c, (uint32_t)(c->edi), (uint8_t)(__r))");
  EXPECT_EQ(write_operand(insn, 0, 16, "__r"), "mem_w16(c, (uint32_t)(c->edi), (uint16_t)(__r))");
  EXPECT_EQ(write_operand(insn, 0, 32, "__r"), "mem_w32(c, (uint32_t)(c->edi), (uint32_t)(__r))");
  EXPECT_EQ(write_operand(insn, 0, 64, "__r"), "mem_w64(c, (uint32_t)(c->edi), (uint64_t)(__r))");
  for (unsigned w : {0u, 24u, 48u, 80u, 128u}) {
    EXPECT_FALSE(read_operand(insn, 0, w)) << w;
    EXPECT_FALSE(write_operand(insn, 0, w, "__r")) << w;
  }
  // Registers ignore the requested width.
  EXPECT_EQ(read_operand(insn, 1, 32), "r8_lo(c->eax)");
  EXPECT_EQ(write_operand(insn, 1, 32, "__r"), "w8_lo(&c->eax, (uint8_t)(__r))");
  // A far pointer read at 32 bits gives its offset part.
  const Instruction far = make_insn(Mnemonic::JMP, {mem_op()}, 0, {Reg::EAX, Reg::None, 0, 0, 6});
  // Six bytes make 48 bits, a width read_operand refuses, so operand_width cannot simply be passed
  // back for a far pointer.
  EXPECT_EQ(operand_width(far, 0), 48u);
  EXPECT_EQ(read_operand(far, 0, 32), "mem_r32(c, (uint32_t)(c->eax))");
}

TEST(Render, UnsupportedOperands) {
  Instruction insn = make_insn(Mnemonic::ADD, {reg_op(Reg::ES), imm_op(OpKind::Immediate32)}, 5);
  EXPECT_FALSE(read_operand(insn, 0, 16));
  EXPECT_FALSE(write_operand(insn, 1, 32, "__r"));  // an immediate is never written
  EXPECT_FALSE(read_operand(insn, 2, 32));          // no such operand
  EXPECT_FALSE(operand_width(insn, 2));
  EXPECT_FALSE(operand_width(insn, -1));
  for (OpKind k : {OpKind::NearBranch32, OpKind::NearBranch16, OpKind::FarBranch, OpKind::Immediate64,
                   OpKind::Immediate8to64, OpKind::Immediate32to64, OpKind::String, OpKind::None}) {
    // Only the kind changes and the raw value 5 stays in place, so each refusal comes from the
    // kind alone.
    insn.ops[1].kind = k;
    EXPECT_FALSE(read_operand(insn, 1, 32));
    EXPECT_FALSE(write_operand(insn, 1, 32, "v"));
    EXPECT_FALSE(operand_width(insn, 1));
  }
}

TEST(Render, OperandWidths) {
  const Instruction insn = make_insn(
      Mnemonic::ADD, {reg_op(Reg::AH), reg_op(Reg::SI), mem_op(), imm_op(OpKind::Immediate8to16)}, 0,
      {Reg::EAX, Reg::None, 0, 0, 0});
  EXPECT_EQ(operand_width(insn, 0), 8u);
  EXPECT_EQ(operand_width(insn, 1), 16u);
  EXPECT_EQ(operand_width(insn, 2), 32u);  // unknown memory size reads as 32 bits
  EXPECT_EQ(operand_width(insn, 3), 16u);
  // x87 stack registers report 80 bits, another width that has no memory accessor.
  EXPECT_EQ(operand_width(make_insn(Mnemonic::FLD, {reg_op(Reg::ST1)}), 0), 80u);
  EXPECT_EQ(operand_width(mem_insn({Reg::EAX, Reg::None, 0, 0, 8}), 1), 64u);
  // An extended immediate reports the width after extension, 32 bits here, and not the single byte
  // it is encoded in.
  EXPECT_EQ(operand_width(make_insn(Mnemonic::PUSH, {imm_op(OpKind::Immediate8to32)}), 0), 32u);
  EXPECT_EQ(operand_width(make_insn(Mnemonic::PUSH, {imm_op(OpKind::Immediate16)}), 0), 16u);
}

// Every condition, compiled, decides after "cmp a, b" what the comparison of a and b
// says: the flags come from the subtraction, the expected answer from the relation the
// condition stands for.
TEST(Render, ConditionsDecideWhatTheComparisonSays) {
  struct Case {
    Mnemonic jump, set, move;
    const char* relation;  // over a, b (uint32_t), sa, sb (int32_t) and d = a - b
  };
  const Case cases[] = {
      {Mnemonic::JA, Mnemonic::SETA, Mnemonic::CMOVA, "a > b"},
      {Mnemonic::JAE, Mnemonic::SETAE, Mnemonic::CMOVAE, "a >= b"},
      {Mnemonic::JB, Mnemonic::SETB, Mnemonic::CMOVB, "a < b"},
      {Mnemonic::JBE, Mnemonic::SETBE, Mnemonic::CMOVBE, "a <= b"},
      {Mnemonic::JE, Mnemonic::SETE, Mnemonic::CMOVE, "a == b"},
      {Mnemonic::JNE, Mnemonic::SETNE, Mnemonic::CMOVNE, "a != b"},
      {Mnemonic::JG, Mnemonic::SETG, Mnemonic::CMOVG, "sa > sb"},
      {Mnemonic::JGE, Mnemonic::SETGE, Mnemonic::CMOVGE, "sa >= sb"},
      {Mnemonic::JL, Mnemonic::SETL, Mnemonic::CMOVL, "sa < sb"},
      {Mnemonic::JLE, Mnemonic::SETLE, Mnemonic::CMOVLE, "sa <= sb"},
      {Mnemonic::JO, Mnemonic::SETO, Mnemonic::CMOVO, "(int64_t)sa - sb != (int32_t)d"},
      {Mnemonic::JNO, Mnemonic::SETNO, Mnemonic::CMOVNO, "(int64_t)sa - sb == (int32_t)d"},
      {Mnemonic::JS, Mnemonic::SETS, Mnemonic::CMOVS, "(int32_t)d < 0"},
      {Mnemonic::JNS, Mnemonic::SETNS, Mnemonic::CMOVNS, "(int32_t)d >= 0"},
      {Mnemonic::JP, Mnemonic::SETP, Mnemonic::CMOVP, "__builtin_parity(d & 0xFFu) == 0"},
      {Mnemonic::JNP, Mnemonic::SETNP, Mnemonic::CMOVNP, "__builtin_parity(d & 0xFFu) != 0"},
  };
  std::string program =
      "#include <stdint.h>\n#include <stdio.h>\n"
      "struct Flags { unsigned cf, zf, sf, of, pf; };\n"
      "static const uint32_t values[] = {0u, 1u, 2u, 0x7Fu, 0x80u, 0xFFu, 0x7FFFFFFFu, 0x80000000u,\n"
      "                                  0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};\n"
      "int main(void) {\n  int failures = 0;\n"
      "  for (unsigned i = 0; i < sizeof values / sizeof *values; ++i)\n"
      "  for (unsigned j = 0; j < sizeof values / sizeof *values; ++j) {\n"
      "    const uint32_t a = values[i], b = values[j], d = a - b;\n"
      "    const int32_t sa = (int32_t)a, sb = (int32_t)b;\n"
      "    struct Flags f = {a < b, d == 0, d >> 31, ((a ^ b) & (a ^ d)) >> 31,\n"
      "                      !__builtin_parity(d & 0xFFu)};\n"
      "    const struct Flags *c = &f;\n";
  for (const Case& k : cases) {
    const char* text = condition_expr(k.jump);
    ASSERT_NE(text, nullptr) << k.relation;
    for (Mnemonic m : {k.set, k.move}) {
      ASSERT_NE(condition_expr(m), nullptr) << k.relation;
      EXPECT_STREQ(condition_expr(m), text) << k.relation;
    }
    appendf(program,
            "    if (!(%s) != !(%s)) { printf(\"%%s: %%08x, %%08x\\n\", \"%s\", a, b); ++failures; }\n",
            text, k.relation, k.relation);
  }
  program += "  }\n  return failures != 0;\n}\n";
  const families::RunResult run = families::compile_and_run("render_conditions", program);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(Render, OtherMnemonicsHaveNoConditionAndMasksByWidth) {
  for (Mnemonic m : {Mnemonic::JMP, Mnemonic::JECXZ, Mnemonic::LOOP, Mnemonic::MOV, Mnemonic::INVALID}) {
    EXPECT_EQ(condition_expr(m), nullptr);
  }
  EXPECT_STREQ(width_mask(8), "0xFFu");
  EXPECT_STREQ(width_mask(16), "0xFFFFu");
  EXPECT_STREQ(width_mask(32), "0xFFFFFFFFu");
  EXPECT_STREQ(width_mask(64), "0xFFFFFFFFu");
}

}  // namespace
}  // namespace umbra
