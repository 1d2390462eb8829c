// The decoded-instruction record for encodings that cover every operand kind and
// flow-control class.
#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "image/pe_image.h"
#include "support/files.h"
#include "support/process.h"

namespace umbra {
namespace {

// Address given to nearly every decode in these tests. Expected branch targets are written
// relative to it, so changing it also means changing the absolute addresses in the expected texts.
constexpr uint32_t kIp = 0x00401000;

// Expected operand. For kinds other than Register the defaults stay in place and RecordTable does
// not compare them.
struct OpExpect {
  OpKind kind;
  Reg reg = Reg::None;
  uint16_t bits = 0;
};

// One encoding and the complete record expected from it. The last three fields have defaults, and
// a zero there is still checked.
struct Case {
  // May hold more bytes than the instruction uses: the 9B D9 E8 row expects a one-byte FWAIT, with
  // the rest left for the next decode.
  std::vector<uint8_t> bytes;
  Mnemonic mnemonic;
  FlowControl flow;
  uint8_t length;
  // In Intel order, destination first. An empty list means the decoder must report no operands at
  // all, as for PUSHAD or FCOMPP.
  std::vector<OpExpect> ops;
  // The value after extension to the operand size, not the raw byte. The byte 0xFE becomes 0xFFFE
  // for ADD AX and 0xFFFFFFFE for ADD EAX, while MOV to a byte in memory keeps 0xFE.
  uint32_t immediate = 0;
  // The absolute target, not the encoded distance. It stays 0 for far and indirect branches.
  uint32_t near_branch = 0;
  // Expected output of format_intel; it also names the row in failure messages.
  std::string text;
};

// Short builders that keep the table rows readable: this one for registers, which need a width,
// and K for all other kinds.
OpExpect R(Reg r, uint16_t bits) { return {OpKind::Register, r, bits}; }
OpExpect K(OpKind k) { return {k}; }

using F = FlowControl;
using M = Mnemonic;
using O = OpKind;

const std::vector<Case> kCases = {
    // Registers of every size and the flag-free forms.
    {{0x89, 0xD8}, M::MOV, F::Next, 2, {R(Reg::EAX, 32), R(Reg::EBX, 32)}, 0, 0, "mov eax, ebx"},
    {{0x66, 0x89, 0xD8}, M::MOV, F::Next, 3, {R(Reg::AX, 16), R(Reg::BX, 16)}, 0, 0, "mov ax, bx"},
    {{0x88, 0xE0}, M::MOV, F::Next, 2, {R(Reg::AL, 8), R(Reg::AH, 8)}, 0, 0, "mov al, ah"},
    {{0x8C, 0xD8}, M::MOV, F::Next, 2, {R(Reg::EAX, 32), R(Reg::DS, 16)}, 0, 0, "mov eax, ds"},
    {{0x0F, 0xBE, 0xC1}, M::MOVSX, F::Next, 3, {R(Reg::EAX, 32), R(Reg::CL, 8)}, 0, 0,
     "movsx eax, cl"},
    // Immediate kinds by encoding.
    {{0xB0, 0x7F}, M::MOV, F::Next, 2, {R(Reg::AL, 8), K(O::Immediate8)}, 0x7F, 0, "mov al, 0x7f"},
    {{0xC6, 0x00, 0xFE}, M::MOV, F::Next, 3, {K(O::Memory), K(O::Immediate8)}, 0xFE, 0,
     "mov byte ptr [eax], 0xfe"},
    {{0x66, 0x05, 0x34, 0x12}, M::ADD, F::Next, 4, {R(Reg::AX, 16), K(O::Immediate16)}, 0x1234, 0,
     "add ax, 0x1234"},
    {{0x66, 0x05, 0xFF, 0xFF}, M::ADD, F::Next, 4, {R(Reg::AX, 16), K(O::Immediate16)}, 0xFFFF, 0,
     "add ax, 0xffff"},
    {{0x05, 0x78, 0x56, 0x34, 0x12}, M::ADD, F::Next, 5, {R(Reg::EAX, 32), K(O::Immediate32)},
     0x12345678, 0, "add eax, 0x12345678"},
    {{0x66, 0x83, 0xC0, 0xFE}, M::ADD, F::Next, 4, {R(Reg::AX, 16), K(O::Immediate8to16)}, 0xFFFE,
     0, "add ax, 0xfffe"},
    {{0x83, 0xC0, 0xFE}, M::ADD, F::Next, 3, {R(Reg::EAX, 32), K(O::Immediate8to32)}, 0xFFFFFFFE,
     0, "add eax, 0xfffffffe"},
    {{0x6A, 0x10}, M::PUSH, F::Next, 2, {K(O::Immediate8to32)}, 0x10, 0, "push 0x10"},
    {{0x68, 0x00, 0x10, 0x40, 0x00}, M::PUSH, F::Next, 5, {K(O::Immediate32)}, 0x00401000, 0,
     "push 0x401000"},
    {{0x6B, 0xC1, 0x0C}, M::IMUL, F::Next, 3,
     {R(Reg::EAX, 32), R(Reg::ECX, 32), K(O::Immediate8to32)}, 0x0C, 0, "imul eax, ecx, 0x0c"},
    {{0xC1, 0xE0, 0x05}, M::SHL, F::Next, 3, {R(Reg::EAX, 32), K(O::Immediate8)}, 5, 0,
     "shl eax, 0x05"},
    {{0xD1, 0xE0}, M::SHL, F::Next, 2, {R(Reg::EAX, 32), K(O::Immediate8)}, 1, 0, "shl eax, 0x01"},
    {{0xD0, 0xF8}, M::SAR, F::Next, 2, {R(Reg::AL, 8), K(O::Immediate8)}, 1, 0, "sar al, 0x01"},
    {{0xD3, 0xE8}, M::SHR, F::Next, 2, {R(Reg::EAX, 32), R(Reg::CL, 8)}, 0, 0, "shr eax, cl"},
    {{0x0F, 0xA4, 0xC2, 0x04}, M::SHLD, F::Next, 4,
     {R(Reg::EDX, 32), R(Reg::EAX, 32), K(O::Immediate8)}, 4, 0, "shld edx, eax, 0x04"},
    {{0xC8, 0x10, 0x00, 0x01}, M::ENTER, F::Next, 4, {K(O::Immediate16), K(O::Immediate8_2nd)},
     0x10, 0, "enter 0x10, 0x01"},
    // Memory forms and address computations.
    {{0x8B, 0x44, 0x8B, 0xFC}, M::MOV, F::Next, 4, {R(Reg::EAX, 32), K(O::Memory)}, 0, 0,
     "mov eax, dword ptr [ebx+ecx*4-0x04]"},
    {{0x8D, 0x40, 0x04}, M::LEA, F::Next, 3, {R(Reg::EAX, 32), K(O::Memory)}, 0, 0,
     "lea eax, [eax+0x04]"},
    {{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, M::MOV, F::Next, 6, {R(Reg::EAX, 32), K(O::Memory)}, 0,
     0, "mov eax, dword ptr fs:[0x00000000]"},
    // String instructions list their operands in Intel order.
    {{0xA4}, M::MOVSB, F::Next, 1, {K(O::String), K(O::String)}, 0, 0, "movsb"},
    {{0x66, 0xA5}, M::MOVSW, F::Next, 2, {K(O::String), K(O::String)}, 0, 0, "movsw"},
    {{0xF3, 0xA5}, M::MOVSD, F::Next, 2, {K(O::String), K(O::String)}, 0, 0, "rep movsd"},
    {{0xA7}, M::CMPSD, F::Next, 1, {K(O::String), K(O::String)}, 0, 0, "cmpsd"},
    {{0xAB}, M::STOSD, F::Next, 1, {K(O::String), R(Reg::EAX, 32)}, 0, 0, "stosd"},
    {{0xAC}, M::LODSB, F::Next, 1, {R(Reg::AL, 8), K(O::String)}, 0, 0, "lodsb"},
    {{0xF2, 0xAE}, M::SCASB, F::Next, 2, {R(Reg::AL, 8), K(O::String)}, 0, 0, "repne scasb"},
    {{0x6C}, M::INSB, F::Next, 1, {K(O::String), R(Reg::DX, 16)}, 0, 0, "insb"},
    {{0x6F}, M::OUTSD, F::Next, 1, {R(Reg::DX, 16), K(O::String)}, 0, 0, "outsd"},
    // SSE namesakes of the string instructions.
    {{0xF2, 0x0F, 0x10, 0x01}, M::MOVSD_SSE, F::Next, 4, {R(Reg::XMM0, 128), K(O::Memory)}, 0, 0,
     "movsd xmm0, qword ptr [ecx]"},
    {{0xF2, 0x0F, 0xC2, 0xC1, 0x00}, M::CMPSD_SSE, F::Next, 5,
     {R(Reg::XMM0, 128), R(Reg::XMM1, 128), K(O::Immediate8)}, 0, 0, "cmpsd xmm0, xmm1, 0x00"},
    // Condition-code names.
    {{0x0F, 0x43, 0xC1}, M::CMOVAE, F::Next, 3, {R(Reg::EAX, 32), R(Reg::ECX, 32)}, 0, 0,
     "cmovnb eax, ecx"},
    {{0x0F, 0x94, 0xC0}, M::SETE, F::Next, 3, {R(Reg::AL, 8)}, 0, 0, "setz al"},
    {{0x0F, 0x9F, 0xC0}, M::SETG, F::Next, 3, {R(Reg::AL, 8)}, 0, 0, "setnle al"},
    {{0x9C}, M::PUSHFD, F::Next, 1, {}, 0, 0, "pushfd"},
    {{0x60}, M::PUSHAD, F::Next, 1, {}, 0, 0, "pushad"},
    {{0x98}, M::CWDE, F::Next, 1, {}, 0, 0, "cwde"},
    {{0x99}, M::CDQ, F::Next, 1, {}, 0, 0, "cdq"},
    {{0xD7}, M::XLATB, F::Next, 1, {}, 0, 0, "xlat"},
    {{0x0F, 0xA2}, M::CPUID, F::Next, 2, {}, 0, 0, "cpuid"},
    // "rep bsf" runs as BSF on an i686; the prefixed BSR form is LZCNT, which the lifter
    // has no name for.
    {{0xF3, 0x0F, 0xBC, 0xC1}, M::BSF, F::Next, 4, {R(Reg::EAX, 32), R(Reg::ECX, 32)}, 0, 0,
     "bsf eax, ecx"},
    {{0xF3, 0x0F, 0xBD, 0xC1}, M::OTHER, F::Next, 4, {R(Reg::EAX, 32), R(Reg::ECX, 32)}, 0, 0,
     "lzcnt eax, ecx"},
    {{0x0F, 0x58, 0xC1}, M::ADDPS, F::Next, 3, {R(Reg::XMM0, 128), R(Reg::XMM1, 128)}, 0, 0,
     "addps xmm0, xmm1"},
    // x87 registers as Intel syntax writes them, and the wait forms.
    {{0xDE, 0xE1}, M::FSUBRP, F::Next, 2, {R(Reg::ST1, 80), R(Reg::ST0, 80)}, 0, 0,
     "fsubrp st1, st0"},
    {{0xDE, 0xE9}, M::FSUBP, F::Next, 2, {R(Reg::ST1, 80), R(Reg::ST0, 80)}, 0, 0,
     "fsubp st1, st0"},
    {{0xD8, 0xC1}, M::FADD, F::Next, 2, {R(Reg::ST0, 80), R(Reg::ST1, 80)}, 0, 0, "fadd st0, st1"},
    {{0xD9, 0xC1}, M::FLD, F::Next, 2, {R(Reg::ST1, 80)}, 0, 0, "fld st1"},
    {{0xD9, 0xC9}, M::FXCH, F::Next, 2, {R(Reg::ST1, 80)}, 0, 0, "fxch st1"},
    {{0xDE, 0xD9}, M::FCOMPP, F::Next, 2, {}, 0, 0, "fcompp"},
    {{0xDD, 0x03}, M::FLD, F::Next, 2, {K(O::Memory)}, 0, 0, "fld qword ptr [ebx]"},
    {{0xDF, 0xE0}, M::FNSTSW, F::Next, 2, {R(Reg::AX, 16)}, 0, 0, "fnstsw ax"},
    {{0x9B, 0xDF, 0xE0}, M::FSTSW, F::Next, 3, {R(Reg::AX, 16)}, 0, 0, "fstsw ax"},
    {{0x9B, 0xD9, 0x3C, 0x24}, M::FSTCW, F::Next, 4, {K(O::Memory)}, 0, 0,
     "fstcw word ptr [esp]"},
    {{0x9B, 0xDB, 0xE3}, M::FINIT, F::Next, 3, {}, 0, 0, "finit"},
    {{0xDB, 0xE2}, M::FNCLEX, F::Next, 2, {}, 0, 0, "fnclex"},
    {{0x9B, 0xD9, 0xE8}, M::FWAIT, F::Next, 1, {}, 0, 0, "fwait"},
    {{0x90}, M::NOP, F::Next, 1, {}, 0, 0, "nop"},
    // Branches and calls.
    {{0xEB, 0xFE}, M::JMP, F::UnconditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp,
     "jmp 0x00401000"},
    {{0xE9, 0x0B, 0x00, 0x00, 0x00}, M::JMP, F::UnconditionalBranch, 5, {K(O::NearBranch32)}, 0,
     kIp + 0x10, "jmp 0x00401010"},
    {{0x66, 0xE9, 0xFD, 0xFF}, M::JMP, F::UnconditionalBranch, 4, {K(O::NearBranch16)}, 0, 0x1001,
     "jmp 0x00001001"},
    {{0xEA, 0x78, 0x56, 0x34, 0x12, 0x1B, 0x00}, M::JMP, F::UnconditionalBranch, 7,
     {K(O::FarBranch)}, 0, 0, "jmp far 0x001b:0x12345678"},
    {{0xFF, 0xE0}, M::JMP, F::IndirectBranch, 2, {R(Reg::EAX, 32)}, 0, 0, "jmp eax"},
    {{0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00}, M::JMP, F::IndirectBranch, 7, {K(O::Memory)}, 0,
     0, "jmp dword ptr [eax*4+0x402000]"},
    {{0x74, 0x02}, M::JE, F::ConditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp + 4, "jz 0x00401004"},
    {{0x0F, 0x83, 0x00, 0x01, 0x00, 0x00}, M::JAE, F::ConditionalBranch, 6, {K(O::NearBranch32)}, 0,
     kIp + 0x106, "jnb 0x00401106"},
    {{0x7F, 0xFE}, M::JG, F::ConditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp, "jnle 0x00401000"},
    {{0xE2, 0xFE}, M::LOOP, F::ConditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp, "loop 0x00401000"},
    {{0xE1, 0xFE}, M::LOOPE, F::ConditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp,
     "loope 0x00401000"},
    {{0xE0, 0xFE}, M::LOOPNE, F::ConditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp,
     "loopne 0x00401000"},
    {{0xE3, 0xFE}, M::JECXZ, F::ConditionalBranch, 2, {K(O::NearBranch32)}, 0, kIp,
     "jecxz 0x00401000"},
    {{0x67, 0xE3, 0xFD}, M::JCXZ, F::ConditionalBranch, 3, {K(O::NearBranch32)}, 0, kIp,
     "jcxz 0x00401000"},
    {{0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, M::CALL, F::Call, 5, {K(O::NearBranch32)}, 0, kIp,
     "call 0x00401000"},
    {{0x9A, 0x78, 0x56, 0x34, 0x12, 0x1B, 0x00}, M::CALL, F::Call, 7, {K(O::FarBranch)}, 0, 0,
     "call far 0x001b:0x12345678"},
    {{0xFF, 0x15, 0x00, 0x20, 0x40, 0x00}, M::CALL, F::IndirectCall, 6, {K(O::Memory)}, 0, 0,
     "call dword ptr [0x00402000]"},
    {{0xFF, 0xD0}, M::CALL, F::IndirectCall, 2, {R(Reg::EAX, 32)}, 0, 0, "call eax"},
    {{0xFF, 0x18}, M::CALL, F::IndirectCall, 2, {K(O::Memory)}, 0, 0, "call far fword ptr [eax]"},
    {{0xC3}, M::RET, F::Return, 1, {}, 0, 0, "ret"},
    {{0xC2, 0x08, 0x00}, M::RET, F::Return, 3, {K(O::Immediate16)}, 8, 0, "ret 0x08"},
    {{0xCB}, M::RETF, F::Return, 1, {}, 0, 0, "ret far"},
    {{0xCF}, M::IRETD, F::Return, 1, {}, 0, 0, "iretd"},
    {{0xCD, 0x21}, M::INT, F::Interrupt, 2, {K(O::Immediate8)}, 0x21, 0, "int 0x21"},
    {{0xCC}, M::INT3, F::Interrupt, 1, {}, 0, 0, "int3"},
    {{0xCE}, M::INTO, F::Interrupt, 1, {}, 0, 0, "into"},
    {{0xF1}, M::INT1, F::Interrupt, 1, {}, 0, 0, "int1"},
    {{0x0F, 0x34}, M::SYSENTER, F::Interrupt, 2, {}, 0, 0, "sysenter"},
    {{0xC7, 0xF8, 0x10, 0x00, 0x00, 0x00}, M::OTHER, F::Transactional, 6, {K(O::NearBranch32)}, 0,
     kIp + 0x16, "xbegin 0x00401016"},
    {{0x0F, 0x01, 0xD5}, M::OTHER, F::Transactional, 3, {}, 0, 0, "xend"},
    {{0x0F, 0x0B}, M::UD2, F::Exception, 2, {}, 0, 0, "ud2"},
    {{0x0F, 0xFF, 0x00}, M::OTHER, F::Exception, 3, {R(Reg::EAX, 32), K(O::Memory)}, 0, 0,
     "ud0 eax, dword ptr [eax]"},
};

// Decodes each row by itself at the same address and compares the record field by field, then its
// text. A failed ASSERT ends the whole test, so the rows after it are not run; a failed EXPECT
// lets them continue.
TEST(Decoder, RecordTable) {
  for (const Case& c : kCases) {
    // Attaches the row's text to each failure below, since the checks themselves do not say which
    // encoding they belong to.
    SCOPED_TRACE(c.text);
    const Instruction insn = decode_one(c.bytes.data(), c.bytes.size(), kIp);
    ASSERT_TRUE(insn.valid);
    EXPECT_EQ(insn.address, kIp);
    EXPECT_EQ(insn.length, c.length);
    EXPECT_EQ(insn.next_address(), kIp + c.length);
    // Comparing names and not enumerators makes a mismatch readable in the output. The casts to
    // int on the other enums serve the same end.
    EXPECT_EQ(mnemonic_name(insn.mnemonic), mnemonic_name(c.mnemonic));
    EXPECT_EQ(static_cast<int>(insn.flow), static_cast<int>(c.flow));
    // Has to be an ASSERT: the loop below indexes the decoded operands by the expected count.
    ASSERT_EQ(insn.op_count, c.ops.size());
    for (size_t i = 0; i < c.ops.size(); ++i) {
      EXPECT_EQ(static_cast<int>(insn.ops[i].kind), static_cast<int>(c.ops[i].kind)) << "op " << i;
      // Memory and immediate operands carry their details in insn.mem and insn.immediate, so
      // register and width are compared for registers alone.
      if (c.ops[i].kind == OpKind::Register) {
        EXPECT_EQ(static_cast<int>(insn.ops[i].reg), static_cast<int>(c.ops[i].reg)) << "op " << i;
        EXPECT_EQ(insn.ops[i].bits, c.ops[i].bits) << "op " << i;
      }
    }
    // Rows that leave these two fields at their defaults require the decoder to leave them zero as
    // well.
    EXPECT_EQ(insn.immediate, c.immediate);
    EXPECT_EQ(insn.near_branch, c.near_branch);
    // Runs to the instruction's length and not to the end of the input, because a row may contain
    // bytes beyond the instruction.
    for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(insn.bytes[i], c.bytes[i]);
    EXPECT_EQ(format_intel(insn), c.text);
  }
}

// An encoding and the memory part of its record. The operand's place in the operand list does not
// matter here.
struct MemCase {
  std::vector<uint8_t> bytes;
  Reg base, index;
  // The scale as a power of two: 2 stands for a factor of 4 and 3 for a factor of 8.
  uint8_t scale_shift;
  // Sign-extended to 32 bits, so the displacement byte 0xFC, which is -4, is expected as
  // 0xFFFFFFFC.
  uint32_t displacement;
  // Set just when the encoding has a prefix. An address based on EBP uses the stack segment by
  // default, yet without a prefix None is expected; an explicit 0x3E gives DS.
  Reg segment_prefix;
  // Bytes accessed. LEA computes an address without touching memory and so has size 0; the 80-bit
  // FLD has 10.
  uint16_t size;
};

TEST(Decoder, MemoryOperands) {
  // The cases include an index without a base, ESP as a base through a SIB byte, and all six
  // segment prefixes. The last two rows are string instructions: their addresses are implied by
  // ESI and EDI, so base and index are None, while the segment prefix and the element size are
  // still recorded.
  const std::vector<MemCase> cases = {
      {{0x8B, 0x44, 0x8B, 0xFC}, Reg::EBX, Reg::ECX, 2, 0xFFFFFFFC, Reg::None, 4},
      {{0x8B, 0x04, 0xC5, 0x00, 0x20, 0x40, 0x00}, Reg::None, Reg::EAX, 3, 0x402000, Reg::None, 4},
      {{0x8A, 0x06}, Reg::ESI, Reg::None, 0, 0, Reg::None, 1},
      {{0x66, 0x8B, 0x45, 0x08}, Reg::EBP, Reg::None, 0, 8, Reg::None, 2},
      {{0x8D, 0x44, 0x24, 0x10}, Reg::ESP, Reg::None, 0, 0x10, Reg::None, 0},
      {{0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, Reg::None, Reg::None, 0, 0x18, Reg::FS, 4},
      {{0x2E, 0x8B, 0x00}, Reg::EAX, Reg::None, 0, 0, Reg::CS, 4},
      {{0x3E, 0x8B, 0x45, 0x00}, Reg::EBP, Reg::None, 0, 0, Reg::DS, 4},
      {{0x26, 0x8B, 0x00}, Reg::EAX, Reg::None, 0, 0, Reg::ES, 4},
      {{0x36, 0x8B, 0x00}, Reg::EAX, Reg::None, 0, 0, Reg::SS, 4},
      {{0x65, 0x8B, 0x00}, Reg::EAX, Reg::None, 0, 0, Reg::GS, 4},
      {{0xDB, 0x2C, 0x24}, Reg::ESP, Reg::None, 0, 0, Reg::None, 10},
      {{0xDD, 0x5D, 0xF8}, Reg::EBP, Reg::None, 0, 0xFFFFFFF8, Reg::None, 8},
      {{0xD9, 0x34, 0x24}, Reg::ESP, Reg::None, 0, 0, Reg::None, 28},
      {{0xDF, 0x2E}, Reg::ESI, Reg::None, 0, 0, Reg::None, 8},
      {{0x64, 0xA4}, Reg::None, Reg::None, 0, 0, Reg::FS, 1},
      {{0x66, 0xAB}, Reg::None, Reg::None, 0, 0, Reg::None, 2},
  };
  for (const MemCase& c : cases) {
    const Instruction insn = decode_one(c.bytes.data(), c.bytes.size(), kIp);
    // The trace comes from the decoder's own text, because these rows have no expected text to
    // name them.
    SCOPED_TRACE(format_intel(insn));
    ASSERT_TRUE(insn.valid);
    EXPECT_EQ(insn.mem.base, c.base);
    EXPECT_EQ(insn.mem.index, c.index);
    EXPECT_EQ(insn.mem.scale_shift, c.scale_shift);
    EXPECT_EQ(insn.mem.displacement, c.displacement);
    EXPECT_EQ(insn.mem.segment_prefix, c.segment_prefix);
    EXPECT_EQ(insn.mem.size, c.size);
  }
}

// Checks that the repeat flags describe a real repetition and not merely the presence of an F2 or
// F3 byte.
TEST(Decoder, RepeatPrefixes) {
  struct RepCase {
    std::vector<uint8_t> bytes;
    bool rep, repne;
  };
  // F3 before CMPS means "repeat while equal" and shares the rep flag with plain REP;
  // translate_compare_scan relies on that. F2 before MOVS is reported as repne even though MOVS
  // tests no flag. The 0x66 row shows that another prefix may stand in front of the repeat byte.
  const std::vector<RepCase> cases = {
      {{0xA4}, false, false},       {{0xF3, 0xA4}, true, false}, {{0xF3, 0xA6}, true, false},
      {{0xF2, 0xAE}, false, true},  {{0xF2, 0xA4}, false, true}, {{0x66, 0xF3, 0xAB}, true, false},
      {{0xF2, 0x0F, 0x10, 0x01}, false, false},  // mandatory prefix of MOVSD_SSE
      {{0xF3, 0x90}, false, false},              // PAUSE
  };
  for (const RepCase& c : cases) {
    const Instruction insn = decode_one(c.bytes.data(), c.bytes.size(), kIp);
    SCOPED_TRACE(format_intel(insn));
    EXPECT_EQ(insn.rep, c.rep);
    EXPECT_EQ(insn.repne, c.repne);
  }
}

// Covers the record fields that RecordTable does not compare.
TEST(Decoder, FarBranchAndSecondImmediate) {
  // A far pointer is stored offset first, then selector, both little-endian: 78 56 34 12 is
  // 0x12345678 and 1B 00 is 0x001B.
  const uint8_t far_jmp[] = {0xEA, 0x78, 0x56, 0x34, 0x12, 0x1B, 0x00};
  const Instruction j = decode_one(far_jmp, sizeof far_jmp, kIp);
  EXPECT_EQ(j.far_offset, 0x12345678u);
  EXPECT_EQ(j.far_selector, 0x1Bu);
  // The first immediate has two different non-zero bytes, so swapped byte order would show: 20 01
  // must read as 0x0120. The byte after it goes to immediate2.
  const uint8_t enter[] = {0xC8, 0x20, 0x01, 0x03};
  const Instruction e = decode_one(enter, sizeof enter, kIp);
  EXPECT_EQ(e.immediate, 0x120u);
  EXPECT_EQ(e.immediate2, 3u);
}

// Bytes that form no instruction must still yield a record of length 1, so that a sweep advancing
// by the length keeps moving and can pick up again at the next byte.
TEST(Decoder, InvalidAndTruncatedBytesAreOneByteSteps) {
  // The rows cover input that ends too early, opcodes that are not defined, and an encoding of
  // sixteen bytes, fifteen prefixes plus the opcode, which is one over the x86 limit.
  const std::vector<std::vector<uint8_t>> cases = {
      {0x0F, 0xFF},                    // UD0 without its ModR/M byte
      {0xE8, 0x00, 0x00},              // call cut short
      {0x68},                          // push imm32 without its immediate
      {0xFF, 0xFF},                    // FF /7 does not exist
      {0x0F, 0x0F, 0xC0, 0x00},        // 3DNow! escape with an undefined suffix byte
      {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
       0x66, 0x90},                    // longer than 15 bytes
      {0x9B, 0xDF},                    // WAIT before a truncated FNSTSW
  };
  for (const auto& bytes : cases) {
    const Instruction insn = decode_one(bytes.data(), bytes.size(), kIp);
    // The row that starts with WAIT is the exception in this table, so it is checked apart and
    // skips the checks for invalid records.
    if (bytes[0] == 0x9B) {
      // The WAIT itself still decodes; only what follows is cut short.
      EXPECT_EQ(insn.mnemonic, Mnemonic::FWAIT);
      EXPECT_EQ(insn.length, 1);
      continue;
    }
    EXPECT_FALSE(insn.valid);
    EXPECT_EQ(insn.mnemonic, Mnemonic::INVALID);
    EXPECT_EQ(insn.length, 1);
    EXPECT_EQ(insn.op_count, 0);
    // The offending byte is kept in the record although no instruction was recognised.
    EXPECT_EQ(insn.bytes[0], bytes[0]);
    EXPECT_EQ(format_intel(insn), "(bad)");
  }
  // Empty input must not read through the pointer, and it too reports length 1.
  EXPECT_FALSE(decode_one(nullptr, 0, kIp).valid);
  EXPECT_EQ(decode_one(nullptr, 0, kIp).length, 1);
}

// Target arithmetic is modulo 2^32 in both directions.
TEST(Decoder, BranchTargetsWrapAroundTheAddressSpace) {
  const uint8_t jmp_back[] = {0xE9, 0x00, 0x00, 0x00, 0x80};
  // 0x7FFFFFF0 + 5 + 0x80000000 = 0xFFFFFFF5. The distance is the most negative 32-bit value, yet
  // adding it modulo 2^32 lands high in the address space.
  EXPECT_EQ(decode_one(jmp_back, sizeof jmp_back, 0x7FFFFFF0).near_branch, 0xFFFFFFF5u);
  const uint8_t jmp_fwd[] = {0xEB, 0x10};
  // 0xFFFFFFF0 + 2 + 0x10 = 0x100000002, which loses its top bit and becomes 2.
  EXPECT_EQ(decode_one(jmp_fwd, sizeof jmp_fwd, 0xFFFFFFF0).near_branch, 0x00000002u);
}

// A linear sweep over the code of a real MinGW program starts its instructions where
// objdump does, up to the data tables that end the section.
TEST(Decoder, InstructionBoundariesMatchObjdumpOnRealCode) {
  const std::string exe = std::string(UMBRA_TEST_FIXTURE_DIR) + "/dispatch.exe";
  auto parsed = parse_pe(slurp_bytes(exe));
  ASSERT_TRUE(std::holds_alternative<PeImage>(parsed));
  const PeImage& img = std::get<PeImage>(parsed);
  const PeSection& text = img.sections.at(0);
  ASSERT_EQ(text.name, ".text");

  std::vector<uint32_t> theirs;
  const test::ProcessResult dump = test::run_process({UMBRA_TEST_OBJDUMP, "-d", "--section=.text", exe});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::istringstream lines(dump.out);
  for (std::string text; std::getline(lines, text);) {
    const char* line = text.c_str();
    unsigned addr = 0;
    int used = 0;
    if (std::sscanf(line, " %x:\t%n", &addr, &used) != 1 || used == 0) continue;
    const std::string rest(line + used);
    const size_t tab = rest.find('\t');
    if (tab == std::string::npos) continue;  // a continuation line of a long encoding
    if (rest.find("(bad)") != std::string::npos || rest.find(".byte") != std::string::npos) break;
    theirs.push_back(addr);
  }
  ASSERT_GT(theirs.size(), 1000u);

  std::vector<uint32_t> ours;
  const uint8_t* code = img.bytes.data() + text.raw_offset;
  const size_t size = std::min(text.virtual_size, text.raw_size);
  for (size_t pos = 0; pos < size && ours.size() < theirs.size();) {
    const Instruction insn = decode_one(code + pos, size - pos, text.va + static_cast<uint32_t>(pos));
    ASSERT_TRUE(insn.valid) << std::hex << text.va + pos;
    ours.push_back(insn.address);
    pos += insn.length;
  }
  EXPECT_EQ(ours, theirs);
}

// The names are those of the enumerators and not Intel spelling: the SSE move is MOVSD_SSE here,
// while format_intel writes it as movsd. RecordTable depends on these names being distinct to tell
// mnemonics apart.
TEST(Decoder, MnemonicNames) {
  EXPECT_EQ(mnemonic_name(Mnemonic::INVALID), "INVALID");
  EXPECT_EQ(mnemonic_name(Mnemonic::OTHER), "OTHER");
  EXPECT_EQ(mnemonic_name(Mnemonic::AAA), "AAA");
  EXPECT_EQ(mnemonic_name(Mnemonic::MOVSD_SSE), "MOVSD_SSE");
  EXPECT_EQ(mnemonic_name(Mnemonic::XOR), "XOR");
}

}  // namespace
}  // namespace umbra
