// Zydis behind the lifter's instruction record. The record follows the Intel text: the
// operands are the ones Intel syntax writes, in its order, with a few forms filled in
// where Zydis keeps an operand hidden (string instructions) and the wait-prefixed x87
// control forms folded into one instruction as the assemblers write them.
#include "decode/decoder.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace umbra {

namespace {

constexpr std::string_view kMnemonicNames[] = {
    "INVALID",
    "OTHER",
#define UMBRA_MNEMONIC_NAME(m) #m,
    UMBRA_MNEMONICS(UMBRA_MNEMONIC_NAME)
#undef UMBRA_MNEMONIC_NAME
};
static_assert(std::size(kMnemonicNames) == static_cast<size_t>(Mnemonic::COUNT));

// Zydis names that the lifter spells differently (upper case on both sides).
constexpr std::pair<std::string_view, Mnemonic> kMnemonicAliases[] = {
    {"JNB", Mnemonic::JAE},       {"JZ", Mnemonic::JE},         {"JNZ", Mnemonic::JNE},
    {"JNBE", Mnemonic::JA},       {"JNLE", Mnemonic::JG},       {"JNL", Mnemonic::JGE},
    {"CMOVNB", Mnemonic::CMOVAE}, {"CMOVZ", Mnemonic::CMOVE},   {"CMOVNZ", Mnemonic::CMOVNE},
    {"CMOVNBE", Mnemonic::CMOVA}, {"CMOVNLE", Mnemonic::CMOVG}, {"CMOVNL", Mnemonic::CMOVGE},
    {"SETNB", Mnemonic::SETAE},   {"SETZ", Mnemonic::SETE},     {"SETNZ", Mnemonic::SETNE},
    {"SETNBE", Mnemonic::SETA},   {"SETNLE", Mnemonic::SETG},   {"SETNL", Mnemonic::SETGE},
    {"XLAT", Mnemonic::XLATB},
};

// The no-wait x87 control forms and the names they take behind a WAIT (9B) byte.
constexpr std::pair<ZydisMnemonic, Mnemonic> kWaitForms[] = {
    {ZYDIS_MNEMONIC_FNSTSW, Mnemonic::FSTSW},   {ZYDIS_MNEMONIC_FNSTCW, Mnemonic::FSTCW},
    {ZYDIS_MNEMONIC_FNSTENV, Mnemonic::FSTENV}, {ZYDIS_MNEMONIC_FNSAVE, Mnemonic::FSAVE},
    {ZYDIS_MNEMONIC_FNCLEX, Mnemonic::FCLEX},   {ZYDIS_MNEMONIC_FNINIT, Mnemonic::FINIT},
};

// Flow-control classes that follow from the mnemonic alone (JMP and CALL depend on
// their operand and are classified in decode_one).
constexpr std::pair<ZydisMnemonic, FlowControl> kFlowByMnemonic[] = {
    {ZYDIS_MNEMONIC_JO, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNO, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JB, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNB, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JZ, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNZ, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JBE, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNBE, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JS, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNS, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JP, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNP, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JL, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNL, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JLE, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JNLE, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_LOOP, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_LOOPE, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_LOOPNE, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JCXZ, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JECXZ, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_JRCXZ, FlowControl::ConditionalBranch},
    {ZYDIS_MNEMONIC_RET, FlowControl::Return},
    {ZYDIS_MNEMONIC_IRET, FlowControl::Return},
    {ZYDIS_MNEMONIC_IRETD, FlowControl::Return},
    {ZYDIS_MNEMONIC_IRETQ, FlowControl::Return},
    {ZYDIS_MNEMONIC_SYSEXIT, FlowControl::Return},
    {ZYDIS_MNEMONIC_SYSRET, FlowControl::Return},
    {ZYDIS_MNEMONIC_UIRET, FlowControl::Return},
    {ZYDIS_MNEMONIC_INT, FlowControl::Interrupt},
    {ZYDIS_MNEMONIC_INT1, FlowControl::Interrupt},
    {ZYDIS_MNEMONIC_INT3, FlowControl::Interrupt},
    {ZYDIS_MNEMONIC_INTO, FlowControl::Interrupt},
    {ZYDIS_MNEMONIC_SYSCALL, FlowControl::Interrupt},
    {ZYDIS_MNEMONIC_SYSENTER, FlowControl::Interrupt},
    {ZYDIS_MNEMONIC_XBEGIN, FlowControl::Transactional},
    {ZYDIS_MNEMONIC_XABORT, FlowControl::Transactional},
    {ZYDIS_MNEMONIC_XEND, FlowControl::Transactional},
    {ZYDIS_MNEMONIC_UD0, FlowControl::Exception},
    {ZYDIS_MNEMONIC_UD1, FlowControl::Exception},
    {ZYDIS_MNEMONIC_UD2, FlowControl::Exception},
};

constexpr std::pair<ZydisRegister, Reg> kRegisters[] = {
    {ZYDIS_REGISTER_AL, Reg::AL},   {ZYDIS_REGISTER_CL, Reg::CL},   {ZYDIS_REGISTER_DL, Reg::DL},
    {ZYDIS_REGISTER_BL, Reg::BL},   {ZYDIS_REGISTER_AH, Reg::AH},   {ZYDIS_REGISTER_CH, Reg::CH},
    {ZYDIS_REGISTER_DH, Reg::DH},   {ZYDIS_REGISTER_BH, Reg::BH},   {ZYDIS_REGISTER_AX, Reg::AX},
    {ZYDIS_REGISTER_CX, Reg::CX},   {ZYDIS_REGISTER_DX, Reg::DX},   {ZYDIS_REGISTER_BX, Reg::BX},
    {ZYDIS_REGISTER_SP, Reg::SP},   {ZYDIS_REGISTER_BP, Reg::BP},   {ZYDIS_REGISTER_SI, Reg::SI},
    {ZYDIS_REGISTER_DI, Reg::DI},   {ZYDIS_REGISTER_EAX, Reg::EAX}, {ZYDIS_REGISTER_ECX, Reg::ECX},
    {ZYDIS_REGISTER_EDX, Reg::EDX}, {ZYDIS_REGISTER_EBX, Reg::EBX}, {ZYDIS_REGISTER_ESP, Reg::ESP},
    {ZYDIS_REGISTER_EBP, Reg::EBP}, {ZYDIS_REGISTER_ESI, Reg::ESI}, {ZYDIS_REGISTER_EDI, Reg::EDI},
    {ZYDIS_REGISTER_ES, Reg::ES},   {ZYDIS_REGISTER_CS, Reg::CS},   {ZYDIS_REGISTER_SS, Reg::SS},
    {ZYDIS_REGISTER_DS, Reg::DS},   {ZYDIS_REGISTER_FS, Reg::FS},   {ZYDIS_REGISTER_GS, Reg::GS},
    {ZYDIS_REGISTER_ST0, Reg::ST0}, {ZYDIS_REGISTER_ST1, Reg::ST1}, {ZYDIS_REGISTER_ST2, Reg::ST2},
    {ZYDIS_REGISTER_ST3, Reg::ST3}, {ZYDIS_REGISTER_ST4, Reg::ST4}, {ZYDIS_REGISTER_ST5, Reg::ST5},
    {ZYDIS_REGISTER_ST6, Reg::ST6}, {ZYDIS_REGISTER_ST7, Reg::ST7},
    {ZYDIS_REGISTER_MM0, Reg::MM0}, {ZYDIS_REGISTER_MM1, Reg::MM1}, {ZYDIS_REGISTER_MM2, Reg::MM2},
    {ZYDIS_REGISTER_MM3, Reg::MM3}, {ZYDIS_REGISTER_MM4, Reg::MM4}, {ZYDIS_REGISTER_MM5, Reg::MM5},
    {ZYDIS_REGISTER_MM6, Reg::MM6}, {ZYDIS_REGISTER_MM7, Reg::MM7},
    {ZYDIS_REGISTER_XMM0, Reg::XMM0}, {ZYDIS_REGISTER_XMM1, Reg::XMM1}, {ZYDIS_REGISTER_XMM2, Reg::XMM2},
    {ZYDIS_REGISTER_XMM3, Reg::XMM3}, {ZYDIS_REGISTER_XMM4, Reg::XMM4}, {ZYDIS_REGISTER_XMM5, Reg::XMM5},
    {ZYDIS_REGISTER_XMM6, Reg::XMM6}, {ZYDIS_REGISTER_XMM7, Reg::XMM7},
};

// Segment-override attributes and the register each one names.
constexpr std::pair<ZyanU64, Reg> kSegmentPrefixes[] = {
    {ZYDIS_ATTRIB_HAS_SEGMENT_ES, Reg::ES}, {ZYDIS_ATTRIB_HAS_SEGMENT_CS, Reg::CS},
    {ZYDIS_ATTRIB_HAS_SEGMENT_SS, Reg::SS}, {ZYDIS_ATTRIB_HAS_SEGMENT_DS, Reg::DS},
    {ZYDIS_ATTRIB_HAS_SEGMENT_FS, Reg::FS}, {ZYDIS_ATTRIB_HAS_SEGMENT_GS, Reg::GS},
};

constexpr size_t kMaxLength = 15;  // bytes of the longest x86 instruction
constexpr size_t kZydisMnemonics = static_cast<size_t>(ZYDIS_MNEMONIC_MAX_VALUE) + 1;
constexpr size_t kZydisRegisters = static_cast<size_t>(ZYDIS_REGISTER_MAX_VALUE) + 1;

// Everything built once: the Zydis contexts and the lookup tables indexed by Zydis enums.
struct Tables {
  ZydisDecoder decoder{};
  // The same decoder in Zydis's minimal mode: mnemonic, length and the raw fields of the
  // encoding, no operands. A linear sweep needs little more.
  ZydisDecoder sweep_decoder{};
  ZydisFormatter formatter{};
  std::array<Mnemonic, kZydisMnemonics> mnemonic{};
  std::array<FlowControl, kZydisMnemonics> flow{};
  std::array<Reg, kZydisRegisters> reg{};

  Tables() {
    for (ZydisDecoder* d : {&decoder, &sweep_decoder}) {
      ZydisDecoderInit(d, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
      // F3 0F BC is TZCNT only on processors with BMI1; an i686 ignores the prefix and
      // runs BSF, and compilers emit "rep bsf" for a count of trailing zeros because both
      // agree on every non-zero source. F3 0F BD stays LZCNT: it disagrees with BSR on
      // every source, so no working program can rely on either reading.
      ZydisDecoderEnableMode(d, ZYDIS_DECODER_MODE_TZCNT, ZYAN_FALSE);
    }
    ZydisDecoderEnableMode(&sweep_decoder, ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE);

    for (size_t i = 0; i < kZydisMnemonics; ++i) {
      mnemonic[i] = Mnemonic::OTHER;
      const char* zname = ZydisMnemonicGetString(static_cast<ZydisMnemonic>(i));
      if (zname == nullptr) continue;
      std::string name(zname);
      for (char& ch : name) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      const auto alias = std::find_if(std::begin(kMnemonicAliases), std::end(kMnemonicAliases),
                                      [&](const auto& a) { return a.first == name; });
      if (alias != std::end(kMnemonicAliases)) {
        mnemonic[i] = alias->second;
        continue;
      }
      for (size_t m = 2; m < std::size(kMnemonicNames); ++m) {
        if (kMnemonicNames[m] == name) {
          mnemonic[i] = static_cast<Mnemonic>(m);
          break;
        }
      }
    }
    flow.fill(FlowControl::Next);
    for (const auto& [z, f] : kFlowByMnemonic) flow[static_cast<size_t>(z)] = f;
    reg.fill(Reg::Other);
    reg[ZYDIS_REGISTER_NONE] = Reg::None;
    for (const auto& [z, r] : kRegisters) reg[static_cast<size_t>(z)] = r;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

Reg map_reg(const Tables& t, ZydisRegister r) {
  const auto i = static_cast<size_t>(r);
  return i < kZydisRegisters ? t.reg[i] : Reg::Other;
}

bool is_string_op(Mnemonic m) {
  switch (m) {
    case Mnemonic::MOVSB: case Mnemonic::MOVSW: case Mnemonic::MOVSD:
    case Mnemonic::CMPSB: case Mnemonic::CMPSW: case Mnemonic::CMPSD:
    case Mnemonic::STOSB: case Mnemonic::STOSW: case Mnemonic::STOSD:
    case Mnemonic::LODSB: case Mnemonic::LODSW: case Mnemonic::LODSD:
    case Mnemonic::SCASB: case Mnemonic::SCASW: case Mnemonic::SCASD:
    case Mnemonic::INSB: case Mnemonic::INSW: case Mnemonic::INSD:
    case Mnemonic::OUTSB: case Mnemonic::OUTSW: case Mnemonic::OUTSD:
      return true;
    default:
      return false;
  }
}

// Kind of an immediate operand from its encoded size and whether the instruction
// sign-extends it to its operand size.
OpKind immediate_kind(const ZydisDecodedInstruction& zi, const ZydisDecodedOperand& op) {
  switch (op.size) {
    case 8:
      if (op.imm.is_signed && zi.operand_width == 16) return OpKind::Immediate8to16;
      if (op.imm.is_signed && zi.operand_width == 32) return OpKind::Immediate8to32;
      if (op.imm.is_signed && zi.operand_width == 64) return OpKind::Immediate8to64;
      return OpKind::Immediate8;
    case 16: return OpKind::Immediate16;
    case 64: return OpKind::Immediate64;
    default: return OpKind::Immediate32;
  }
}

// The value kept in Instruction::immediate for an immediate of the given kind.
uint32_t immediate_field(OpKind kind, uint64_t value) {
  switch (kind) {
    case OpKind::Immediate8: return static_cast<uint32_t>(value & 0xFFu);
    case OpKind::Immediate16:
    case OpKind::Immediate8to16: return static_cast<uint32_t>(value & 0xFFFFu);
    default: return static_cast<uint32_t>(value);
  }
}

void set_memory(const Tables& t, const ZydisDecodedOperand& op, MemoryOperand& mem) {
  mem.base = map_reg(t, op.mem.base);
  mem.index = map_reg(t, op.mem.index);
  switch (op.mem.scale) {
    case 2: mem.scale_shift = 1; break;
    case 4: mem.scale_shift = 2; break;
    case 8: mem.scale_shift = 3; break;
    default: mem.scale_shift = 0; break;
  }
  mem.displacement = op.mem.disp.has_displacement ? static_cast<uint32_t>(op.mem.disp.value) : 0;
  // An address computation (LEA and kin) reads no memory and has no access size.
  mem.size = op.mem.type == ZYDIS_MEMOP_TYPE_AGEN ? 0 : static_cast<uint16_t>(op.size / 8);
}

Mnemonic lifter_mnemonic(const Tables& t, const ZydisDecodedInstruction& zi) {
  const Mnemonic m = t.mnemonic[static_cast<size_t>(zi.mnemonic)];
  if (zi.mnemonic == ZYDIS_MNEMONIC_RET && zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
    return Mnemonic::RETF;
  }
  // MOVSD and CMPSD also name SSE instructions; those carry explicit operands.
  if ((m == Mnemonic::MOVSD || m == Mnemonic::CMPSD) && zi.meta.category != ZYDIS_CATEGORY_STRINGOP) {
    return m == Mnemonic::MOVSD ? Mnemonic::MOVSD_SSE : Mnemonic::CMPSD_SSE;
  }
  return m;
}

FlowControl flow_class(const Tables& t, const ZydisDecodedInstruction& zi) {
  const FlowControl by_mnemonic = t.flow[static_cast<size_t>(zi.mnemonic)];
  if (zi.mnemonic != ZYDIS_MNEMONIC_JMP && zi.mnemonic != ZYDIS_MNEMONIC_CALL) return by_mnemonic;
  // A direct JMP or CALL encodes its target (a relative offset or a far pointer) as
  // immediate bytes; the indirect forms take it from a ModRM operand and have none.
  const bool direct = zi.raw.imm[0].size != 0;
  if (zi.mnemonic == ZYDIS_MNEMONIC_JMP) {
    return direct ? FlowControl::UnconditionalBranch : FlowControl::IndirectBranch;
  }
  return direct ? FlowControl::Call : FlowControl::IndirectCall;
}

// The operands that the record takes from Zydis: string instructions have their two
// Intel operands first among the hidden ones, every other instruction its visible ones.
size_t record_operand_count(Mnemonic m, const ZydisDecodedInstruction& zi) {
  return is_string_op(m) ? std::min<size_t>(2, zi.operand_count)
                         : std::min<size_t>(4, zi.operand_count_visible);
}

void fill_record(const Tables& t, const ZydisDecodedInstruction& zi,
                 const ZydisDecodedOperand* zops, Instruction& insn) {
  insn.valid = true;
  insn.mnemonic = lifter_mnemonic(t, zi);
  insn.flow = flow_class(t, zi);

  for (const auto& [attrib, seg] : kSegmentPrefixes) {
    if (zi.attributes & attrib) insn.mem.segment_prefix = seg;
  }
  insn.rep = (zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE)) != 0;
  insn.repne = (zi.attributes & ZYDIS_ATTRIB_HAS_REPNE) != 0;
  insn.address16 = zi.address_width == 16;

  const bool string_op = is_string_op(insn.mnemonic);
  const size_t count = record_operand_count(insn.mnemonic, zi);
  bool have_memory = false;
  bool have_immediate = false;
  for (size_t i = 0; i < count; ++i) {
    const ZydisDecodedOperand& zop = zops[i];
    Operand& op = insn.ops[i];
    switch (zop.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER:
        op.kind = OpKind::Register;
        op.reg = map_reg(t, zop.reg.value);
        op.bits = ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LEGACY_32, zop.reg.value);
        break;
      case ZYDIS_OPERAND_TYPE_MEMORY:
        op.kind = string_op ? OpKind::String : OpKind::Memory;
        if (!have_memory) {
          const Reg prefix = insn.mem.segment_prefix;
          set_memory(t, zop, insn.mem);
          if (string_op) insn.mem.base = insn.mem.index = Reg::None;
          insn.mem.segment_prefix = prefix;
          have_memory = true;
        }
        break;
      case ZYDIS_OPERAND_TYPE_POINTER:
        op.kind = OpKind::FarBranch;
        insn.far_offset = zop.ptr.offset;
        insn.far_selector = zop.ptr.segment;
        break;
      case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        if (zop.imm.is_relative) {
          op.kind = zi.operand_width == 16 ? OpKind::NearBranch16 : OpKind::NearBranch32;
          uint32_t target = insn.address + insn.length + static_cast<uint32_t>(zop.imm.value.u);
          if (op.kind == OpKind::NearBranch16) target &= 0xFFFFu;
          insn.near_branch = target;
        } else if (!have_immediate) {
          op.kind = immediate_kind(zi, zop);
          insn.immediate = immediate_field(op.kind, zop.imm.value.u);
          have_immediate = true;
        } else {
          op.kind = OpKind::Immediate8_2nd;
          insn.immediate2 = static_cast<uint8_t>(zop.imm.value.u);
        }
        break;
      default:
        break;
    }
  }
  insn.op_count = static_cast<uint8_t>(count);
}

bool decode_zydis(const Tables& t, const uint8_t* data, size_t size, ZydisDecodedInstruction& zi,
                  ZydisDecodedOperand* zops) {
  return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&t.decoder, data, size, &zi, zops));
}

// One instruction as Zydis decodes it from `data` (at most 15 bytes), with a WAIT byte
// folded into a following no-wait control form.
struct ZydisInstruction {
  ZydisDecodedInstruction zi;
  ZydisDecoderContext context;
  uint8_t length = 0;                        // zi.length, plus 1 for a folded WAIT
  Mnemonic wait_form = Mnemonic::INVALID;    // FSTSW, FSTCW, ... when a WAIT is folded
};

bool decode_instruction(const ZydisDecoder& decoder, const uint8_t* data, size_t avail,
                        ZydisInstruction& out) {
  // WAIT followed by a no-wait control form is one instruction: FSTSW, FSTCW, ...
  if (data[0] == 0x9B && avail > 1 &&
      ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &out.context, data + 1, avail - 1, &out.zi))) {
    const auto form = std::find_if(std::begin(kWaitForms), std::end(kWaitForms),
                                   [&](const auto& f) { return f.first == out.zi.mnemonic; });
    if (form != std::end(kWaitForms) && out.zi.length + 1u <= kMaxLength) {
      out.length = static_cast<uint8_t>(out.zi.length + 1);
      out.wait_form = form->second;
      return true;
    }
  }
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &out.context, data, avail, &out.zi))) {
    return false;
  }
  out.length = out.zi.length;
  out.wait_form = Mnemonic::INVALID;
  return true;
}

// NOP, INT3, LEA r, [r] and MOV r, r: instructions that only fill space.
bool is_padding(const Instruction& insn) {
  switch (insn.mnemonic) {
    case Mnemonic::NOP:
    case Mnemonic::INT3:
      return true;
    case Mnemonic::LEA:
      return insn.op_count >= 2 && insn.ops[0].kind == OpKind::Register &&
             insn.ops[1].kind == OpKind::Memory && insn.mem.base == insn.ops[0].reg &&
             insn.mem.index == Reg::None && insn.mem.displacement == 0;
    case Mnemonic::MOV:
      return insn.op_count >= 2 && insn.ops[0].kind == OpKind::Register &&
             insn.ops[1].kind == OpKind::Register && insn.ops[0].reg == insn.ops[1].reg;
    default:
      return false;
  }
}

// Can the instruction be padding? Only a LEA, or a MOV between two registers that the
// ModRM byte names alike (mod 3, reg = rm), needs its operands to tell.
bool may_be_padding(Mnemonic m, const ZydisDecodedInstruction& zi) {
  if (m == Mnemonic::LEA) return true;
  return m == Mnemonic::MOV && (zi.attributes & ZYDIS_ATTRIB_HAS_MODRM) != 0 && zi.raw.modrm.mod == 3 &&
         zi.raw.modrm.reg == zi.raw.modrm.rm;
}

}  // namespace

std::string_view mnemonic_name(Mnemonic m) {
  const auto i = static_cast<size_t>(m);
  return i < std::size(kMnemonicNames) ? kMnemonicNames[i] : std::string_view("INVALID");
}

Instruction decode_one(const uint8_t* data, size_t size, uint32_t address) {
  const Tables& t = tables();
  Instruction insn;
  insn.address = address;
  insn.length = 1;
  if (data == nullptr || size == 0) return insn;
  insn.bytes[0] = data[0];

  ZydisInstruction z;
  if (!decode_instruction(t.decoder, data, std::min(size, kMaxLength), z)) return insn;
  // Only the operands that the record keeps are decoded.
  ZydisDecodedOperand zops[ZYDIS_MAX_OPERAND_COUNT];
  const auto count = static_cast<ZyanU8>(record_operand_count(lifter_mnemonic(t, z.zi), z.zi));
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&t.decoder, &z.context, &z.zi, zops, count))) return insn;
  insn.length = z.length;
  std::memcpy(insn.bytes.data(), data, insn.length);
  fill_record(t, z.zi, zops, insn);
  if (z.wait_form != Mnemonic::INVALID) insn.mnemonic = z.wait_form;
  return insn;
}

SweepInstruction decode_for_sweep(const uint8_t* data, size_t size, uint32_t address) {
  const Tables& t = tables();
  SweepInstruction insn;
  insn.address = address;
  if (data == nullptr || size == 0) return insn;

  ZydisInstruction z;
  if (!decode_instruction(t.sweep_decoder, data, std::min(size, kMaxLength), z)) return insn;
  insn.valid = true;
  insn.length = z.length;
  insn.mnemonic = z.wait_form != Mnemonic::INVALID ? z.wait_form : lifter_mnemonic(t, z.zi);
  insn.flow = flow_class(t, z.zi);
  // The immediates as encoded: a relative one is the near-branch operand, which always
  // comes first; a 32-bit one is an Immediate32 operand of the full record, except in a
  // direct far JMP or CALL, whose immediate bytes are its far pointer.
  const bool far_pointer = (z.zi.mnemonic == ZYDIS_MNEMONIC_JMP || z.zi.mnemonic == ZYDIS_MNEMONIC_CALL) &&
                           z.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR;
  for (const auto& imm : z.zi.raw.imm) {
    if (imm.size == 0 || far_pointer) continue;
    if (imm.is_relative) {
      uint32_t target = address + insn.length + static_cast<uint32_t>(imm.value.u);
      if (z.zi.operand_width == 16) target &= 0xFFFFu;
      insn.near_branch = target;
    } else if (imm.size == 32 && !insn.immediate32) {
      insn.immediate32 = static_cast<uint32_t>(imm.value.u);
    }
  }
  if (insn.mnemonic == Mnemonic::NOP || insn.mnemonic == Mnemonic::INT3) {
    insn.padding = true;
  } else if (may_be_padding(insn.mnemonic, z.zi)) {
    insn.padding = is_padding(decode_one(data, size, address));
  }
  return insn;
}

std::string format_intel(const Instruction& insn) {
  if (!insn.valid || insn.length == 0 || insn.length > insn.bytes.size()) return "(bad)";
  const Tables& t = tables();
  const bool wait_form = insn.bytes[0] == 0x9B && insn.length > 1;
  const size_t skip = wait_form ? 1 : 0;
  const uint32_t ip = insn.address + static_cast<uint32_t>(skip);

  ZydisDecodedInstruction zi;
  ZydisDecodedOperand zops[ZYDIS_MAX_OPERAND_COUNT];
  if (!decode_zydis(t, insn.bytes.data() + skip, insn.length - skip, zi, zops)) return "(bad)";
  char text[256];
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&t.formatter, &zi, zops,
                                                    zi.operand_count_visible, text, sizeof text,
                                                    ip, nullptr))) {
    return "(bad)";
  }
  std::string out(text);
  // "fnstsw ax" behind a WAIT reads "fstsw ax".
  if (wait_form && out.rfind("fn", 0) == 0) out.erase(1, 1);
  return out;
}

}  // namespace umbra
