#include "lifter/liveness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decode/code_scan.h"
#include "image_builder.h"
#include "insn_builder.h"

namespace umbra {
namespace {

using test::imm_op;
using test::make_insn;
using test::reg_op;

const Operand EAX = reg_op(Reg::EAX), EBX = reg_op(Reg::EBX);

// A small program: each row is placed 2 bytes after the previous one.
struct Row {
  Mnemonic m;
  FlowControl flow = FlowControl::Next;
  uint32_t target = 0;  // near-branch target for branches
};

// Row i stands at base + 2 * i, so with the default base the fourth row is at 0x401006. Branch
// targets in the cases are worked out from this spacing.
std::vector<Instruction> program(std::initializer_list<Row> rows, uint32_t base = 0x401000) {
  std::vector<Instruction> out;
  uint32_t address = base;
  for (const Row& r : rows) {
    Instruction insn;
    if (r.flow == FlowControl::ConditionalBranch || r.flow == FlowControl::UnconditionalBranch ||
        r.flow == FlowControl::Call) {
      insn = make_insn(r.m, {imm_op(OpKind::NearBranch32)}, 0, {}, address, 2, r.flow);
      // The operand carries just its kind, so the target has to be stored in the instruction
      // separately.
      insn.near_branch = r.target;
    } else if (r.flow == FlowControl::IndirectBranch) {
      insn = make_insn(r.m, {EAX}, 0, {}, address, 2, r.flow);
    } else {
      insn = make_insn(r.m, {EAX, EBX}, 0, {}, address, 2, r.flow);
    }
    out.push_back(insn);
    address += 2;
  }
  return out;
}

using F = FlowControl;
using M = Mnemonic;

TEST(Liveness, ExamplesFromStraightLineAndBranches) {
  struct Case {
    const char* name;
    std::vector<Instruction> insns;
    JumpTables tables;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"all flags then ret", program({{M::ADD}, {M::RET, F::Return}}), {}, {0, 0}},
      {"cmp je", program({{M::CMP}, {M::JE, F::ConditionalBranch, 0x401000}, {M::RET, F::Return}}), {},
       {kFlagZf, 0, 0}},
      {"add then call", program({{M::ADD}, {M::CALL, F::Call, 0x500000}, {M::JB, F::ConditionalBranch, 0x401000}}), {},
       {0, 0, kFlagAll}},
      // ADD; JMP L; RET; L: JB elsewhere; RET
      {"add jmp to jb",
       program({{M::ADD}, {M::JMP, F::UnconditionalBranch, 0x401006}, {M::RET, F::Return},
                {M::JB, F::ConditionalBranch, 0x401002}, {M::RET, F::Return}}),
       {},
       {kFlagCf, kFlagCf, 0, kFlagCf, 0}},
      {"last instruction falls off", program({{M::MOV}}), {}, {kFlagAll}},
      {"jump outside the list", program({{M::SUB}, {M::JMP, F::UnconditionalBranch, 0x409000}}), {}, {kFlagAll, kFlagAll}},
      {"jump into the middle of an instruction", program({{M::SUB}, {M::JNE, F::ConditionalBranch, 0x401001}, {M::RET, F::Return}}),
       {}, {kFlagAll, kFlagAll, 0}},
      {"indirect jump without table", program({{M::XOR}, {M::JMP, F::IndirectBranch}}), {}, {kFlagAll, kFlagAll}},
      // XOR; JMP [table] -> {L1, L2}; L1: SETB; RET; L2: SETS; RET
      {"jump table unions its targets",
       program({{M::XOR}, {M::JMP, F::IndirectBranch}, {M::SETB}, {M::RET, F::Return}, {M::SETS}, {M::RET, F::Return}}),
       {{0x401002, {0x401004, 0x401008}}},
       {kFlagCf | kFlagSf, kFlagCf | kFlagSf, 0, 0, 0, 0}},
      {"jump table with a foreign target",
       program({{M::XOR}, {M::JMP, F::IndirectBranch}, {M::RET, F::Return}}), {{0x401002, {0x401004, 0x7000}}},
       {kFlagAll, kFlagAll, 0}},
      {"interrupt keeps everything", program({{M::ADD}, {M::INT3, F::Interrupt}}), {}, {kFlagAll, kFlagAll}},
      {"inc keeps carry live", program({{M::CMP}, {M::INC}, {M::JB, F::ConditionalBranch, 0x401000}, {M::RET, F::Return}}), {},
       {kFlagCf, kFlagCf, 0, 0}},
      // A loop: L: DEC; JNE L; RET — ZF feeds the loop back edge, other flags die.
      {"backward loop", program({{M::DEC}, {M::JNE, F::ConditionalBranch, 0x401000}, {M::RET, F::Return}}), {},
       {kFlagZf, 0, 0}},
      // Fixed point needs two passes: the back edge brings CF in from a later ADC.
      {"second pass", program({{M::INC}, {M::JMP, F::UnconditionalBranch, 0x401006}, {M::RET, F::Return},
                               {M::ADC}, {M::JNE, F::ConditionalBranch, 0x401000}, {M::RET, F::Return}}),
       {}, {kFlagCf, kFlagCf, 0, kFlagZf | kFlagCf, kFlagCf, 0}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(compute_live_flags(k.insns, k.tables), k.expected) << k.name;
  }
  EXPECT_TRUE(compute_live_flags({}, {}).empty());
}

TEST(Liveness, ShiftsDefineFlagsOnlyForANonZeroImmediateCount) {
  struct Case {
    OpKind kind;
    uint32_t count;
    uint8_t defs;
  };
  const uint8_t shift_defs = kFlagCf | kFlagZf | kFlagSf | kFlagPf;
  const Case cases[] = {
      {OpKind::Immediate8, 1, shift_defs | kFlagOf}, {OpKind::Immediate8, 0, 0},
      {OpKind::Immediate8, 32, 0},             {OpKind::Immediate8, 33, shift_defs | kFlagOf},
      {OpKind::Immediate8, 2, shift_defs},
      {OpKind::Immediate16, 4, shift_defs},    {OpKind::Immediate32, 0x20, 0},
      {OpKind::Immediate8to16, 0xff, shift_defs}, {OpKind::Immediate8to32, 0xe0, 0},
      {OpKind::Immediate8_2nd, 4, 0},          {OpKind::Immediate64, 4, 0},
      {OpKind::Register, 0, 0},
  };
  for (Mnemonic m : {M::SHL, M::SAL, M::SHR, M::SAR}) {
    for (const Case& k : cases) {
      const Operand count = k.kind == OpKind::Register ? reg_op(Reg::CL) : imm_op(k.kind);
      EXPECT_EQ(flags_defined(make_insn(m, {EAX, count}, k.count)), k.defs)
          << static_cast<int>(m) << " " << static_cast<int>(k.kind) << " " << k.count;
    }
  }
  // Rotates define OF for a count of 1; through the carry, also CF once the masked count
  // is not 0 (a count that is 0 modulo 9 or 17 keeps CF, which they read anyway).
  EXPECT_EQ(flags_defined(make_insn(M::ROL, {EAX, imm_op(OpKind::Immediate8)}, 1)), kFlagOf);
  EXPECT_EQ(flags_defined(make_insn(M::ROR, {EAX, imm_op(OpKind::Immediate8)}, 4)), 0);
  EXPECT_EQ(flags_defined(make_insn(M::RCL, {EAX, imm_op(OpKind::Immediate8)}, 1)), kFlagCf | kFlagOf);
  EXPECT_EQ(flags_defined(make_insn(M::RCR, {EAX, imm_op(OpKind::Immediate8)}, 9)), kFlagCf);
  EXPECT_EQ(flags_defined(make_insn(M::RCR, {EAX, imm_op(OpKind::Immediate8)}, 32)), 0);
  EXPECT_EQ(flags_defined(make_insn(M::RCL, {EAX, reg_op(Reg::CL)})), 0);
  EXPECT_EQ(flags_defined(make_insn(M::SHL, {EAX})), 0);
}

TEST(Liveness, UseAndDefTables) {
  struct Case {
    Mnemonic m;
    uint8_t uses, defs;
  };
  const Case cases[] = {
      {M::ADC, kFlagCf, kFlagAll},   {M::SBB, kFlagCf, kFlagAll},
      {M::CMC, kFlagCf, 0},          {M::RCR, kFlagCf, 0},
      {M::SETBE, kFlagCf | kFlagZf, 0}, {M::LOOPNE, kFlagZf, 0},
      {M::CMOVLE, kFlagZf | kFlagSf | kFlagOf, 0}, {M::JGE, kFlagSf | kFlagOf, 0},
      {M::SETO, kFlagOf, 0},         {M::JP, kFlagPf, 0}, {M::CMOVS, kFlagSf, 0},
      {M::LAHF, kFlagCf | kFlagZf | kFlagSf | kFlagPf, 0},
      {M::PUSHFD, kFlagAll, 0},      {M::IRETD, kFlagAll, 0},
      {M::POPFD, 0, kFlagAll},       {M::TEST, 0, kFlagAll},
      {M::BSR, 0, kFlagZf},          {M::BTS, 0, kFlagCf}, {M::STC, 0, kFlagCf},
      {M::INC, 0, kFlagZf | kFlagSf | kFlagOf | kFlagPf},
      {M::IMUL, 0, kFlagCf | kFlagOf},
      {M::SAHF, 0, kFlagCf | kFlagZf | kFlagSf | kFlagPf},
      {M::XADD, 0, kFlagAll},        {M::CMPXCHG, 0, kFlagAll}, {M::CMPXCHG8B, 0, kFlagZf},
      {M::FCOMIP, 0, kFlagAll},      {M::FUCOMI, 0, kFlagAll},
      {M::FCMOVNBE, kFlagCf | kFlagZf, 0}, {M::FCMOVU, kFlagPf, 0}, {M::FCMOVE, kFlagZf, 0},
      {M::FCMOVNB, kFlagCf, 0},      {M::CMPSW, 0, 0}, {M::LODSD, 0, 0},
      {M::MOV, 0, 0},                {M::LOOP, 0, 0}, {M::INVALID, 0, 0}, {M::OTHER, 0, 0},
  };
  for (const Case& k : cases) {
    const Instruction insn = make_insn(k.m, {EAX, EBX});
    EXPECT_EQ(flags_used(insn), k.uses) << static_cast<int>(k.m);
    EXPECT_EQ(flags_defined(insn), k.defs) << static_cast<int>(k.m);
  }
}

}  // namespace
}  // namespace umbra

namespace umbra {
namespace {

// Translation and liveness read one row per mnemonic: a mnemonic listed by two families
// would have one of its rows silently ignored.
TEST(Liveness, EachMnemonicHasOneRow) {
  std::map<Mnemonic, int> rows;
  for (auto family : {integer_family(), control_family(), shift_family(), x87_family(), string_family()}) {
    for (const FamilyEntry& row : family) ++rows[row.mnemonic];
  }
  for (const auto& [m, n] : rows) {
    EXPECT_EQ(n, 1) << static_cast<int>(m);
    EXPECT_EQ(mnemonic_row(m)->mnemonic, m);
  }
  // A row without a translation still carries the flags.
  EXPECT_EQ(flags_used(make_insn(M::PUSHF, {})), kFlagAll);
  std::string out;
  EXPECT_FALSE(translate_instruction(out, make_insn(M::PUSHF, {}), TranslateContext{}));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace umbra

namespace umbra {
namespace {

// adc eax, eax and then n short jumps, each to the one before it: every jump carries
// the adc's CF one step back. The worklist evaluates each instruction a few times; whole
// backward passes until nothing changes would take one pass per jump (n * n).
TEST(Liveness, AChainOfBackwardJumpsCostsLinearWork) {
  constexpr size_t kJumps = 4000;
  std::vector<uint8_t> code = {0x11, 0xC0};  // adc eax, eax
  for (size_t k = 0; k < kJumps; ++k) code.insert(code.end(), {0xEB, 0xFC});  // jmp $-2
  const PeImage image = test::image_with_code(code);
  DecodeCache cache;
  std::vector<Instruction> insns;
  decode_code(cache, image, test::kCodeVa, test::kCodeVa + static_cast<uint32_t>(code.size()), insns);
  ASSERT_EQ(insns.size(), kJumps + 1);
  size_t evaluations = 0;
  const std::vector<uint8_t> live = compute_live_flags(insns, {}, &evaluations);
  EXPECT_LE(evaluations, 4 * insns.size());
  for (size_t i = 0; i < live.size(); ++i) ASSERT_EQ(live[i], kFlagCf) << i;
}

}  // namespace
}  // namespace umbra
