// Zydis behind the lifter's instruction record. The record follows the Intel text: the
// operands are the ones Intel syntax writes, in its order, with a few forms filled in
// where Zydis keeps an operand hidden (string instructions) and the wait-prefixed x87
// control forms folded into one instruction as the assemblers write them.
#include "decoder.h"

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
};

// Segment-override attributes and the register each one names.
constexpr std::pair<ZyanU64, Reg> kSegmentPrefixes[] = {
    {ZYDIS_ATTRIB_HAS_SEGMENT_ES, Reg::ES}, {ZYDIS_ATTRIB_HAS_SEGMENT_CS, Reg::CS},
    {ZYDIS_ATTRIB_HAS_SEGMENT_SS, Reg::SS}, {ZYDIS_ATTRIB_HAS_SEGMENT_DS, Reg::DS},
    {ZYDIS_ATTRIB_HAS_SEGMENT_FS, Reg::FS}, {ZYDIS_ATTRIB_HAS_SEGMENT_GS, Reg::GS},
};

constexpr size_t kZydisMnemonics = static_cast<size_t>(ZYDIS_MNEMONIC_MAX_VALUE) + 1;
constexpr size_t kZydisRegisters = static_cast<size_t>(ZYDIS_REGISTER_MAX_VALUE) + 1;

// Everything built once: the Zydis contexts and the lookup tables indexed by Zydis enums.
struct Tables {
  ZydisDecoder decoder{};
  ZydisFormatter formatter{};
  std::array<Mnemonic, kZydisMnemonics> mnemonic{};
  std::array<FlowControl, kZydisMnemonics> flow{};
  std::array<Reg, kZydisRegisters> reg{};

  Tables() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    // F3 0F BC is TZCNT only on processors with BMI1; an i686 ignores the prefix and
    // runs BSF, and compilers emit "rep bsf" for a count of trailing zeros because both
    // agree on every non-zero source. F3 0F BD stays LZCNT: it disagrees with BSR on
    // every source, so no working program can rely on either reading.
    ZydisDecoderEnableMode(&decoder, ZYDIS_DECODER_MODE_TZCNT, ZYAN_FALSE);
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

void fill_record(const Tables& t, const ZydisDecodedInstruction& zi,
                 const ZydisDecodedOperand* zops, Instruction& insn) {
  insn.valid = true;
  insn.mnemonic = t.mnemonic[static_cast<size_t>(zi.mnemonic)];
  if (zi.mnemonic == ZYDIS_MNEMONIC_RET && zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
    insn.mnemonic = Mnemonic::RETF;
  }
  // MOVSD and CMPSD also name SSE instructions; those carry explicit operands.
  if ((insn.mnemonic == Mnemonic::MOVSD || insn.mnemonic == Mnemonic::CMPSD) &&
      zi.meta.category != ZYDIS_CATEGORY_STRINGOP) {
    insn.mnemonic = insn.mnemonic == Mnemonic::MOVSD ? Mnemonic::MOVSD_SSE : Mnemonic::CMPSD_SSE;
  }

  for (const auto& [attrib, seg] : kSegmentPrefixes) {
    if (zi.attributes & attrib) insn.mem.segment_prefix = seg;
  }
  insn.rep = (zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE)) != 0;
  insn.repne = (zi.attributes & ZYDIS_ATTRIB_HAS_REPNE) != 0;

  // String instructions: Zydis lists their two Intel operands first, hidden.
  const bool string_op = is_string_op(insn.mnemonic);
  const size_t count = string_op ? std::min<size_t>(2, zi.operand_count)
                                 : std::min<size_t>(4, zi.operand_count_visible);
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

  const auto zm = static_cast<size_t>(zi.mnemonic);
  insn.flow = t.flow[zm];
  if (zi.mnemonic == ZYDIS_MNEMONIC_JMP || zi.mnemonic == ZYDIS_MNEMONIC_CALL) {
    const OpKind k = insn.ops[0].kind;
    const bool direct = k == OpKind::NearBranch16 || k == OpKind::NearBranch32 ||
                        k == OpKind::FarBranch;
    if (zi.mnemonic == ZYDIS_MNEMONIC_JMP) {
      insn.flow = direct ? FlowControl::UnconditionalBranch : FlowControl::IndirectBranch;
    } else {
      insn.flow = direct ? FlowControl::Call : FlowControl::IndirectCall;
    }
  }
}

bool decode_zydis(const Tables& t, const uint8_t* data, size_t size, ZydisDecodedInstruction& zi,
                  ZydisDecodedOperand* zops) {
  return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&t.decoder, data, size, &zi, zops));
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
  const size_t avail = std::min<size_t>(size, insn.bytes.size());
  insn.bytes[0] = data[0];

  ZydisDecodedInstruction zi;
  ZydisDecodedOperand zops[ZYDIS_MAX_OPERAND_COUNT];

  // WAIT followed by a no-wait control form is one instruction: FSTSW, FSTCW, ...
  if (data[0] == 0x9B && avail > 1 && decode_zydis(t, data + 1, avail - 1, zi, zops)) {
    const auto form = std::find_if(std::begin(kWaitForms), std::end(kWaitForms),
                                   [&](const auto& f) { return f.first == zi.mnemonic; });
    if (form != std::end(kWaitForms) && zi.length + 1u <= insn.bytes.size()) {
      insn.length = static_cast<uint8_t>(zi.length + 1);
      std::memcpy(insn.bytes.data(), data, insn.length);
      fill_record(t, zi, zops, insn);
      insn.mnemonic = form->second;
      return insn;
    }
  }

  if (!decode_zydis(t, data, avail, zi, zops)) return insn;
  insn.length = zi.length;
  std::memcpy(insn.bytes.data(), data, zi.length);
  fill_record(t, zi, zops, insn);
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
