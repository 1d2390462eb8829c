#include "lifter/render.h"

#include <array>

#include "common/text.h"
#include "lifter/form_template.h"

namespace umbra {

namespace {

struct GeneralReg {
  const char* read;         // the value as an expression
  FormTemplate<'s'> write;  // the assignment of a value text
};

// Indexed by Reg - Reg::AL, in the order AL..BH, AX..DI, EAX..EDI.
constexpr GeneralReg kGeneralRegs[] = {
    {"r8_lo(c->eax)", "w8_lo(&c->eax, (uint8_t)(%s))"},
    {"r8_lo(c->ecx)", "w8_lo(&c->ecx, (uint8_t)(%s))"},
    {"r8_lo(c->edx)", "w8_lo(&c->edx, (uint8_t)(%s))"},
    {"r8_lo(c->ebx)", "w8_lo(&c->ebx, (uint8_t)(%s))"},
    {"r8_hi(c->eax)", "w8_hi(&c->eax, (uint8_t)(%s))"},
    {"r8_hi(c->ecx)", "w8_hi(&c->ecx, (uint8_t)(%s))"},
    {"r8_hi(c->edx)", "w8_hi(&c->edx, (uint8_t)(%s))"},
    {"r8_hi(c->ebx)", "w8_hi(&c->ebx, (uint8_t)(%s))"},
    {"r16(c->eax)", "w16(&c->eax, (uint16_t)(%s))"},
    {"r16(c->ecx)", "w16(&c->ecx, (uint16_t)(%s))"},
    {"r16(c->edx)", "w16(&c->edx, (uint16_t)(%s))"},
    {"r16(c->ebx)", "w16(&c->ebx, (uint16_t)(%s))"},
    {"r16(c->esp)", "w16(&c->esp, (uint16_t)(%s))"},
    {"r16(c->ebp)", "w16(&c->ebp, (uint16_t)(%s))"},
    {"r16(c->esi)", "w16(&c->esi, (uint16_t)(%s))"},
    {"r16(c->edi)", "w16(&c->edi, (uint16_t)(%s))"},
    {"c->eax", "c->eax = (uint32_t)(%s)"},
    {"c->ecx", "c->ecx = (uint32_t)(%s)"},
    {"c->edx", "c->edx = (uint32_t)(%s)"},
    {"c->ebx", "c->ebx = (uint32_t)(%s)"},
    {"c->esp", "c->esp = (uint32_t)(%s)"},
    {"c->ebp", "c->ebp = (uint32_t)(%s)"},
    {"c->esi", "c->esi = (uint32_t)(%s)"},
    {"c->edi", "c->edi = (uint32_t)(%s)"},
};
static_assert(std::size(kGeneralRegs) == static_cast<size_t>(Reg::EDI) - static_cast<size_t>(Reg::AL) + 1);

const GeneralReg& general(Reg reg) {
  return kGeneralRegs[static_cast<size_t>(reg) - static_cast<size_t>(Reg::AL)];
}

// A text with room for a typical rendering, so that building it does not regrow.
std::string with_room(size_t extra) {
  std::string s;
  s.reserve(48 + extra);
  return s;
}

std::optional<std::string> write_general(Reg reg, const std::string& value) {
  if (!is_general_reg(reg)) return std::nullopt;
  std::string s = with_room(value.size());
  append_form(s, general(reg).write, value.c_str());
  return s;
}

// "0x%02xu", "0x%04xu" or "0x%08xu" of the value: short enough for no allocation.
std::string hex_constant(uint32_t value, unsigned digits) {
  std::string s;
  append_hex_constant(s, value, digits);
  return s;
}

bool has_operand(const Instruction& insn, int i) { return i >= 0 && i < insn.op_count && i < 4; }

struct ConditionRow {
  Mnemonic jump, set, move;
  const char* text;
};

constexpr ConditionRow kConditions[] = {
    {Mnemonic::JA, Mnemonic::SETA, Mnemonic::CMOVA, "(!c->cf && !c->zf)"},
    {Mnemonic::JAE, Mnemonic::SETAE, Mnemonic::CMOVAE, "!c->cf"},
    {Mnemonic::JB, Mnemonic::SETB, Mnemonic::CMOVB, "c->cf"},
    {Mnemonic::JBE, Mnemonic::SETBE, Mnemonic::CMOVBE, "(c->cf || c->zf)"},
    {Mnemonic::JE, Mnemonic::SETE, Mnemonic::CMOVE, "c->zf"},
    {Mnemonic::JG, Mnemonic::SETG, Mnemonic::CMOVG, "(!c->zf && (c->sf == c->of))"},
    {Mnemonic::JGE, Mnemonic::SETGE, Mnemonic::CMOVGE, "(c->sf == c->of)"},
    {Mnemonic::JL, Mnemonic::SETL, Mnemonic::CMOVL, "(c->sf != c->of)"},
    {Mnemonic::JLE, Mnemonic::SETLE, Mnemonic::CMOVLE, "(c->zf || (c->sf != c->of))"},
    {Mnemonic::JNE, Mnemonic::SETNE, Mnemonic::CMOVNE, "!c->zf"},
    {Mnemonic::JNO, Mnemonic::SETNO, Mnemonic::CMOVNO, "!c->of"},
    {Mnemonic::JNP, Mnemonic::SETNP, Mnemonic::CMOVNP, "!c->pf"},
    {Mnemonic::JNS, Mnemonic::SETNS, Mnemonic::CMOVNS, "!c->sf"},
    {Mnemonic::JO, Mnemonic::SETO, Mnemonic::CMOVO, "c->of"},
    {Mnemonic::JP, Mnemonic::SETP, Mnemonic::CMOVP, "c->pf"},
    {Mnemonic::JS, Mnemonic::SETS, Mnemonic::CMOVS, "c->sf"},
};

}  // namespace

std::optional<unsigned> operand_width(const Instruction& insn, int i) {
  if (!has_operand(insn, i)) return std::nullopt;
  const Operand& op = insn.ops[static_cast<size_t>(i)];
  switch (op.kind) {
    case OpKind::Register:
      if (op.bits == 0) return std::nullopt;
      return op.bits;
    case OpKind::Immediate8:
    case OpKind::Immediate8_2nd:
      return 8u;
    case OpKind::Immediate16:
    case OpKind::Immediate8to16:
      return 16u;
    case OpKind::Immediate32:
    case OpKind::Immediate8to32:
      return 32u;
    case OpKind::Memory:
      return insn.mem.size == 0 ? 32u : static_cast<unsigned>(insn.mem.size) * 8u;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> register_read(Reg reg) {
  if (!is_general_reg(reg)) return std::nullopt;
  return std::string(general(reg).read);
}

std::optional<std::string> register_write(Reg reg, const std::string& value) {
  return write_general(reg, value);
}

std::optional<std::string> address_expr(const Instruction& insn) {
  std::string out = with_room(16);
  out += "(uint32_t)(";
  bool empty = true;
  auto separate = [&] {
    if (!empty) out += " + ";
    empty = false;
  };
  if (insn.mem.segment_prefix == Reg::FS) {
    separate();
    out += "c->fs_base";
  }
  if (insn.mem.base != Reg::None) {
    if (!is_general_reg(insn.mem.base)) return std::nullopt;
    separate();
    out += general(insn.mem.base).read;
  }
  if (insn.mem.index != Reg::None) {
    if (!is_general_reg(insn.mem.index)) return std::nullopt;
    const char* index = general(insn.mem.index).read;
    const unsigned shift = insn.mem.scale_shift & 3u;
    separate();
    if (shift == 0) {
      out += index;
    } else {
      appendf(out, "(%s * %uu)", index, 1u << shift);
    }
  }
  if (insn.mem.displacement != 0 || empty) {
    separate();
    append_hex_constant(out, insn.mem.displacement, 8);
  }
  out += ")";
  return out;
}

std::optional<std::string> read_operand(const Instruction& insn, int i, unsigned width) {
  if (!has_operand(insn, i)) return std::nullopt;
  const Operand& op = insn.ops[static_cast<size_t>(i)];
  switch (op.kind) {
    case OpKind::Register:
      return register_read(op.reg);
    case OpKind::Immediate8:
      return hex_constant(insn.immediate & 0xFFu, 2);
    case OpKind::Immediate8_2nd:
      return hex_constant(insn.immediate2, 2);
    case OpKind::Immediate16:
    case OpKind::Immediate8to16:
      return hex_constant(*immediate_value(op.kind, insn.immediate), 4);
    case OpKind::Immediate32:
    case OpKind::Immediate8to32:
      return hex_constant(*immediate_value(op.kind, insn.immediate), 8);
    case OpKind::Memory: {
      if (width != 8 && width != 16 && width != 32 && width != 64) return std::nullopt;
      auto addr = address_expr(insn);
      if (!addr) return std::nullopt;
      const char* a = addr->c_str();
      std::string s = with_room(addr->size());
      switch (width) {
        case 8: appendf(s, "mem_r8(c, %s)", a); break;
        case 16: appendf(s, "mem_r16(c, %s)", a); break;
        case 32: appendf(s, "mem_r32(c, %s)", a); break;
        default: appendf(s, "mem_r64(c, %s)", a); break;
      }
      return s;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> write_operand(const Instruction& insn, int i, unsigned width,
                                         const std::string& value) {
  if (!has_operand(insn, i)) return std::nullopt;
  const Operand& op = insn.ops[static_cast<size_t>(i)];
  if (op.kind == OpKind::Register) return register_write(op.reg, value);
  if (op.kind != OpKind::Memory) return std::nullopt;
  if (width != 8 && width != 16 && width != 32 && width != 64) return std::nullopt;
  auto addr = address_expr(insn);
  if (!addr) return std::nullopt;
  const char* a = addr->c_str();
  const char* v = value.c_str();
  std::string s = with_room(addr->size() + value.size());
  switch (width) {
    case 8: appendf(s, "mem_w8(c, %s, (uint8_t)(%s))", a, v); break;
    case 16: appendf(s, "mem_w16(c, %s, (uint16_t)(%s))", a, v); break;
    case 32: appendf(s, "mem_w32(c, %s, (uint32_t)(%s))", a, v); break;
    default: appendf(s, "mem_w64(c, %s, (uint64_t)(%s))", a, v); break;
  }
  return s;
}

const char* condition_expr(Mnemonic m) {
  for (const ConditionRow& row : kConditions) {
    if (row.jump == m || row.set == m || row.move == m) return row.text;
  }
  return nullptr;
}

std::optional<uint32_t> immediate_value(OpKind kind, uint32_t raw) {
  switch (kind) {
    case OpKind::Immediate8: return raw & 0xFFu;
    case OpKind::Immediate16: return raw & 0xFFFFu;
    case OpKind::Immediate32: return raw;
    case OpKind::Immediate8to16:
      return static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(raw & 0xFFu))));
    case OpKind::Immediate8to32:
      return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(raw & 0xFFu)));
    default: return std::nullopt;
  }
}

const char* width_mask(unsigned width) {
  switch (width) {
    case 8: return "0xFFu";
    case 16: return "0xFFFFu";
    default: return "0xFFFFFFFFu";
  }
}

}  // namespace umbra
