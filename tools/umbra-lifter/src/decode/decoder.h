// x86-32 decoder adapter: the only unit that knows the underlying decoder library.
// Everything else in the lifter sees the plain record below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace umbra {

// Mnemonics under the names the lifter uses. Condition-code forms use the
// JAE/JE/JNE/JA/JBE/JG/JGE/JL/JLE spelling (CMOVcc and SETcc alike).
// The SSE namesakes of the string instructions MOVSD/CMPSD are MOVSD_SSE/CMPSD_SSE.
#define UMBRA_MNEMONICS(X)                                                                   \
  X(AAA) X(AAD) X(AAM) X(AAS) X(ADC) X(ADD) X(AND) X(BOUND) X(BSF) X(BSR) X(BSWAP) X(BT)    \
  X(BTC) X(BTR) X(BTS) X(CALL) X(CBW) X(CDQ) X(CLC) X(CLD) X(CLI) X(CMC)                    \
  X(CMOVA) X(CMOVAE) X(CMOVB) X(CMOVBE) X(CMOVE) X(CMOVG) X(CMOVGE) X(CMOVL) X(CMOVLE)     \
  X(CMOVNE) X(CMOVNO) X(CMOVNP) X(CMOVNS) X(CMOVO) X(CMOVP) X(CMOVS)                        \
  X(CMP) X(CMPSB) X(CMPSD) X(CMPSW) X(CMPSD_SSE) X(CMPXCHG) X(CMPXCHG8B) X(CPUID) X(CWD)   \
  X(CWDE) X(DAA) X(DAS) X(DEC) X(DIV) X(EMMS) X(ENTER)                                      \
  X(F2XM1) X(FABS) X(FADD) X(FADDP) X(FBLD) X(FBSTP) X(FCHS) X(FCLEX) X(FCMOVB) X(FCMOVBE)  \
  X(FCMOVE) X(FCMOVNB) X(FCMOVNBE) X(FCMOVNE) X(FCMOVNU) X(FCMOVU) X(FCOM) X(FCOMI)         \
  X(FCOMIP) X(FCOMP) X(FCOMPP) X(FCOS) X(FDECSTP) X(FDIV) X(FDIVP) X(FDIVR) X(FDIVRP)      \
  X(FFREE) X(FIADD) X(FICOM) X(FICOMP) X(FIDIV) X(FIDIVR) X(FILD) X(FIMUL) X(FINCSTP)      \
  X(FINIT) X(FIST) X(FISTP) X(FISTTP) X(FISUB) X(FISUBR) X(FLD) X(FLD1) X(FLDCW) X(FLDENV) \
  X(FLDL2E) X(FLDL2T) X(FLDLG2) X(FLDLN2) X(FLDPI) X(FLDZ) X(FMUL) X(FMULP) X(FNCLEX)      \
  X(FNINIT) X(FNOP) X(FNSAVE) X(FNSTCW) X(FNSTENV) X(FNSTSW) X(FPATAN) X(FPREM) X(FPREM1)  \
  X(FPTAN) X(FRNDINT) X(FRSTOR) X(FSAVE) X(FSCALE) X(FSIN) X(FSINCOS) X(FSQRT) X(FST)      \
  X(FSTCW) X(FSTENV) X(FSTP) X(FSTSW) X(FSUB) X(FSUBP) X(FSUBR) X(FSUBRP) X(FTST) X(FUCOM) \
  X(FUCOMI) X(FUCOMIP) X(FUCOMP) X(FUCOMPP) X(FWAIT) X(FXAM) X(FXCH) X(FXRSTOR) X(FXSAVE)  \
  X(FXTRACT) X(FYL2X) X(FYL2XP1) X(HLT) X(IDIV) X(IMUL) X(IN) X(INC) X(INSB) X(INSD)       \
  X(INSW) X(INT) X(INT1) X(INT3) X(INTO) X(IRET) X(IRETD) X(IRETQ)                          \
  X(JA) X(JAE) X(JB) X(JBE) X(JCXZ) X(JE) X(JECXZ) X(JG) X(JGE) X(JL) X(JLE) X(JMP) X(JNE) \
  X(JNO) X(JNP) X(JNS) X(JO) X(JP) X(JRCXZ) X(JS) X(LAHF) X(LDS) X(LEA) X(LEAVE) X(LES)    \
  X(LFS) X(LGS) X(LSS) X(LODSB) X(LODSD) X(LODSW) X(LOOP) X(LOOPE) X(LOOPNE) X(MOV)        \
  X(MOVSB) X(MOVSD) X(MOVSW) X(MOVSD_SSE) X(MOVSX) X(MOVSXD) X(MOVZX) X(MUL) X(NEG) X(NOP) \
  X(NOT) X(OR) X(OUT) X(OUTSB) X(OUTSD) X(OUTSW) X(PAUSE) X(POP) X(POPA) X(POPAD) X(POPF)  \
  X(POPFD) X(POPFQ) X(PUSH) X(PUSHA) X(PUSHAD) X(PUSHF) X(PUSHFD) X(PUSHFQ) X(RCL) X(RCR)  \
  X(RDTSC) X(RET) X(RETF) X(ROL) X(ROR) X(SAHF) X(SAL) X(SAR) X(SBB) X(SCASB) X(SCASD)     \
  X(SCASW) X(SETA) X(SETAE) X(SETB) X(SETBE) X(SETE) X(SETG) X(SETGE) X(SETL) X(SETLE)     \
  X(SETNE) X(SETNO) X(SETNP) X(SETNS) X(SETO) X(SETP) X(SETS) X(SHL) X(SHLD) X(SHR)        \
  X(SHRD) X(STC) X(STD) X(STI) X(STOSB) X(STOSD) X(STOSW) X(SUB) X(SYSCALL) X(SYSENTER)    \
  X(TEST) X(UD2) X(WAIT) X(XADD) X(XCHG) X(XLATB) X(XOR) UMBRA_SSE_MNEMONICS(X)

// SSE, SSE2 and MMX (the MOVSD and CMPSD namesakes are MOVSD_SSE and CMPSD_SSE above).
#define UMBRA_SSE_MNEMONICS(X)                                                               \
  X(MOVD) X(MOVQ) X(MOVSS) X(MOVAPS) X(MOVUPS) X(MOVAPD) X(MOVUPD) X(MOVDQA) X(MOVDQU)      \
  X(MOVHPS) X(MOVLPS) X(MOVHPD) X(MOVLPD) X(MOVLHPS) X(MOVHLPS) X(MOVQ2DQ) X(MOVDQ2Q)       \
  X(MOVMSKPS) X(MOVMSKPD) X(PMOVMSKB) X(MASKMOVDQU) X(MASKMOVQ)                              \
  X(MOVNTI) X(MOVNTDQ) X(MOVNTPS) X(MOVNTPD) X(MOVNTQ)                                       \
  X(ADDPS) X(ADDSS) X(ADDPD) X(ADDSD) X(SUBPS) X(SUBSS) X(SUBPD) X(SUBSD)                   \
  X(MULPS) X(MULSS) X(MULPD) X(MULSD) X(DIVPS) X(DIVSS) X(DIVPD) X(DIVSD)                   \
  X(SQRTPS) X(SQRTSS) X(SQRTPD) X(SQRTSD) X(MINPS) X(MINSS) X(MINPD) X(MINSD)               \
  X(MAXPS) X(MAXSS) X(MAXPD) X(MAXSD) X(RCPPS) X(RCPSS) X(RSQRTPS) X(RSQRTSS)               \
  X(ANDPS) X(ANDPD) X(ANDNPS) X(ANDNPD) X(ORPS) X(ORPD) X(XORPS) X(XORPD)                   \
  X(CMPPS) X(CMPSS) X(CMPPD) X(COMISS) X(UCOMISS) X(COMISD) X(UCOMISD)                      \
  X(CVTSI2SS) X(CVTSI2SD) X(CVTSS2SI) X(CVTSD2SI) X(CVTTSS2SI) X(CVTTSD2SI)                 \
  X(CVTSS2SD) X(CVTSD2SS) X(CVTPS2PD) X(CVTPD2PS) X(CVTDQ2PS) X(CVTDQ2PD)                   \
  X(CVTPS2DQ) X(CVTTPS2DQ) X(CVTPD2DQ) X(CVTTPD2DQ) X(CVTPI2PS) X(CVTPS2PI) X(CVTTPS2PI)    \
  X(CVTPI2PD) X(CVTPD2PI) X(CVTTPD2PI)                                                       \
  X(PADDB) X(PADDW) X(PADDD) X(PADDQ) X(PSUBB) X(PSUBW) X(PSUBD) X(PSUBQ)                   \
  X(PADDSB) X(PADDSW) X(PADDUSB) X(PADDUSW) X(PSUBSB) X(PSUBSW) X(PSUBUSB) X(PSUBUSW)       \
  X(PMULLW) X(PMULHW) X(PMULHUW) X(PMULUDQ) X(PMADDWD) X(PAVGB) X(PAVGW) X(PSADBW)          \
  X(PMINUB) X(PMAXUB) X(PMINSW) X(PMAXSW)                                                    \
  X(PCMPEQB) X(PCMPEQW) X(PCMPEQD) X(PCMPGTB) X(PCMPGTW) X(PCMPGTD)                         \
  X(PAND) X(PANDN) X(POR) X(PXOR)                                                            \
  X(PSLLW) X(PSLLD) X(PSLLQ) X(PSRLW) X(PSRLD) X(PSRLQ) X(PSRAW) X(PSRAD) X(PSLLDQ) X(PSRLDQ) \
  X(PACKSSWB) X(PACKSSDW) X(PACKUSWB)                                                        \
  X(PUNPCKLBW) X(PUNPCKLWD) X(PUNPCKLDQ) X(PUNPCKLQDQ)                                      \
  X(PUNPCKHBW) X(PUNPCKHWD) X(PUNPCKHDQ) X(PUNPCKHQDQ)                                      \
  X(PSHUFD) X(PSHUFLW) X(PSHUFHW) X(PSHUFW) X(SHUFPS) X(SHUFPD) X(PINSRW) X(PEXTRW)         \
  X(UNPCKLPS) X(UNPCKHPS) X(UNPCKLPD) X(UNPCKHPD)                                           \
  X(LDMXCSR) X(STMXCSR) X(PREFETCHNTA) X(PREFETCHT0) X(PREFETCHT1) X(PREFETCHT2)            \
  X(PREFETCHW) X(LFENCE) X(MFENCE) X(SFENCE)

enum class Mnemonic : uint16_t {
  INVALID,  // bytes that do not decode
  OTHER,    // a valid instruction whose mnemonic the lifter has no name for
#define UMBRA_MNEMONIC_ENUM(m) m,
  UMBRA_MNEMONICS(UMBRA_MNEMONIC_ENUM)
#undef UMBRA_MNEMONIC_ENUM
  COUNT
};

// Upper-case name ("JAE", "MOVSD_SSE", "INVALID", "OTHER").
std::string_view mnemonic_name(Mnemonic m);

enum class FlowControl : uint8_t {
  Next,
  UnconditionalBranch,
  IndirectBranch,
  ConditionalBranch,  // includes LOOP, LOOPE, LOOPNE, JCXZ, JECXZ
  Return,
  Call,
  IndirectCall,
  Interrupt,
  Transactional,
  Exception,
};

enum class OpKind : uint8_t {
  None,
  Register,
  NearBranch16,
  NearBranch32,
  FarBranch,
  Immediate8,
  Immediate8_2nd,  // second immediate of a two-immediate instruction (ENTER)
  Immediate16,
  Immediate32,
  Immediate64,
  Immediate8to16,
  Immediate8to32,
  Immediate8to64,
  Immediate32to64,
  String,  // implicit string operand: [esi], [edi] and their 16/64-bit forms
  Memory,
};

// Registers the lifter can name. The 24 general registers come first, in the
// order AL..BH, AX..DI, EAX..EDI.
enum class Reg : uint8_t {
  None,
  AL, CL, DL, BL, AH, CH, DH, BH,
  AX, CX, DX, BX, SP, BP, SI, DI,
  EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI,
  ES, CS, SS, DS, FS, GS,
  ST0, ST1, ST2, ST3, ST4, ST5, ST6, ST7,
  MM0, MM1, MM2, MM3, MM4, MM5, MM6, MM7,
  XMM0, XMM1, XMM2, XMM3, XMM4, XMM5, XMM6, XMM7,
  Other,  // control, debug, wider vector, ... registers
};

inline constexpr bool is_near_branch(OpKind k) {
  return k == OpKind::NearBranch16 || k == OpKind::NearBranch32;
}

inline constexpr bool is_general_reg(Reg r) { return r >= Reg::AL && r <= Reg::EDI; }
inline constexpr bool is_x87_reg(Reg r) { return r >= Reg::ST0 && r <= Reg::ST7; }
inline constexpr int x87_index(Reg r) { return static_cast<int>(r) - static_cast<int>(Reg::ST0); }
inline constexpr bool is_mmx_reg(Reg r) { return r >= Reg::MM0 && r <= Reg::MM7; }
inline constexpr bool is_xmm_reg(Reg r) { return r >= Reg::XMM0 && r <= Reg::XMM7; }
// 0..7 within its register file, for an MMX or XMM register.
inline constexpr unsigned vector_index(Reg r) {
  return static_cast<unsigned>(r) - static_cast<unsigned>(is_mmx_reg(r) ? Reg::MM0 : Reg::XMM0);
}

struct Operand {
  OpKind kind = OpKind::None;
  Reg reg = Reg::None;   // for OpKind::Register
  uint16_t bits = 0;     // register size in bits for a register operand (8/16/32, 16 for
                         // segment registers, 80 for x87, the own size for others)
};

// The memory operand of an instruction (at most one is explicit). For string operands
// only segment_prefix and size (the element size) are set.
struct MemoryOperand {
  Reg base = Reg::None;
  Reg index = Reg::None;
  uint8_t scale_shift = 0;    // 0..3 for x1, x2, x4, x8
  uint32_t displacement = 0;  // low 32 bits of the displacement
  Reg segment_prefix = Reg::None;  // the override prefix written in the code, or None
  uint16_t size = 0;          // access size in bytes (10 for an 80-bit x87 operand, 28 for
                              // FNSTENV, 6 for a far pointer), 0 for an address
                              // computation that reads no memory (LEA)
};

struct Instruction {
  uint32_t address = 0;
  uint8_t length = 0;    // at least 1, also for invalid bytes
  bool valid = false;
  Mnemonic mnemonic = Mnemonic::INVALID;
  FlowControl flow = FlowControl::Next;
  // The operands that Intel syntax writes, in its order, 0..4: "fsubrp st(1), st(0)" has
  // ST1, ST0; "fld st(1)" ST1; "fcompp" none. String instructions list their implicit
  // operands in Intel order as String operands and registers: MOVSB [edi], [esi];
  // CMPSB [esi], [edi]; STOSD [edi], eax; LODSB al, [esi]; SCASB al, [edi];
  // INSB [edi], dx; OUTSB dx, [esi].
  uint8_t op_count = 0;
  std::array<Operand, 4> ops{};
  MemoryOperand mem{};   // meaningful when an operand has kind Memory
  // First immediate operand, by its kind: Immediate8 its byte, Immediate16 its 16 bits,
  // Immediate32 its 32 bits, Immediate8to16 the value sign-extended to 16 bits (an encoded
  // -2 is 0xfffe), Immediate8to32 the value sign-extended to 32 bits (0xfffffffe),
  // Immediate8to64 and the 64-bit kinds the low 32 bits of the extended value.
  // The implicit count of the D0/D1/D2 shift forms ("shl eax, 1") is an Immediate8 of 1.
  uint32_t immediate = 0;
  uint8_t immediate2 = 0;   // second 8-bit immediate (ENTER's nesting level)
  uint32_t near_branch = 0; // absolute target of a near branch operand (masked to 16 bits
                            // for NearBranch16)
  uint32_t far_offset = 0;    // FarBranch operand: offset ...
  uint16_t far_selector = 0;  // ... and segment selector
  bool rep = false;         // REP / REPE prefix
  bool repne = false;       // REPNE prefix
  bool address16 = false;   // an address-size prefix: 16-bit addressing, CX as the counter
  std::array<uint8_t, 15> bytes{};  // the encoding, for formatting on demand

  uint32_t next_address() const { return address + length; }
  // A direct jump or call: the first operand is a near branch to `near_branch`.
  bool has_near_target() const { return op_count >= 1 && is_near_branch(ops[0].kind); }
};

// Decodes one instruction from `data` (at most `size` bytes, and at most 15, are read)
// located at `address`, in 32-bit mode. Never fails: bytes that do not form an instruction,
// or an instruction cut short by the end of the data, give valid == false, mnemonic
// INVALID, length 1 and bytes[0] set (a linear sweep resumes at the next byte). A size of
// 0 gives the same invalid record.
// A WAIT byte (9B) directly followed by FNSTSW/FNSTCW/FNSTENV/FNSAVE/FNCLEX/FNINIT decodes
// as one instruction FSTSW/FSTCW/FSTENV/FSAVE/FCLEX/FINIT; any other WAIT is FWAIT.
// Far RET is RETF; string MOVSD/CMPSD keep their names, the SSE forms are MOVSD_SSE and
// CMPSD_SSE; valid instructions without a name here are OTHER.
Instruction decode_one(const uint8_t* data, size_t size, uint32_t address);

// An instruction as a linear sweep over code sees it, decoded without its operands
// wherever they are not needed. Address, length, validity, mnemonic and flow-control class
// are those of decode_one at the same place.
struct SweepInstruction {
  uint32_t address = 0;
  uint8_t length = 1;
  bool valid = false;
  Mnemonic mnemonic = Mnemonic::INVALID;
  FlowControl flow = FlowControl::Next;
  // decode_one's near_branch when its first operand is a near branch.
  std::optional<uint32_t> near_branch;
  // decode_one's immediate when one of its first four operands is an Immediate32.
  std::optional<uint32_t> immediate32;
  // NOP, INT3, LEA r, [r] (no index, displacement 0) and MOV r, r (the same register):
  // instructions that only fill space.
  bool padding = false;

  uint32_t next_address() const { return address + length; }
};

// The sweep's view of the instruction that decode_one(data, size, address) decodes.
SweepInstruction decode_for_sweep(const uint8_t* data, size_t size, uint32_t address);

// Intel-syntax text of a decoded instruction, mnemonic followed by its operands, lower case
// with explicit memory sizes ("mov dword ptr [eax+0x04], 0x01"), for stub lines. Decodes
// `bytes` again, so decode_one does no formatting. An invalid instruction gives "(bad)".
std::string format_intel(const Instruction& insn);

}  // namespace umbra
