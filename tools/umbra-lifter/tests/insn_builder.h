// Hand-built decoded instructions for translation tests: the operand model of the
// decoder without needing encodings.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "decode/decoder.h"

namespace umbra::test {

// Each test covers a run of the Reg enumeration, so it holds as long as the registers between the
// two named ones are contiguous. Segment registers count as 16 bits and x87 registers as 80; a
// value that matches no test falls through to 128.
inline unsigned reg_bits(Reg r) {
  if (r >= Reg::AL && r <= Reg::BH) return 8;
  if (r >= Reg::AX && r <= Reg::DI) return 16;
  if (r >= Reg::EAX && r <= Reg::EDI) return 32;
  if (r >= Reg::ES && r <= Reg::GS) return 16;
  if (is_x87_reg(r)) return 80;
  return 128;
}

inline Operand reg_op(Reg r) { return Operand{OpKind::Register, r, static_cast<uint16_t>(reg_bits(r))}; }
// Carries the kind alone: the number itself goes in the immediate argument of make_insn.
inline Operand imm_op(OpKind kind) { return Operand{kind, Reg::None, 0}; }
inline Operand mem_op() { return Operand{OpKind::Memory, Reg::None, 0}; }

// Left at its defaults it has no base, index or segment, and a 4-byte access.
struct Mem {
  Reg base = Reg::None;
  Reg index = Reg::None;
  uint8_t scale_shift = 0;
  uint32_t disp = 0;
  uint16_t size = 4;
  Reg segment = Reg::None;
};

// The length is taken as given, not derived from the operands, and the list must fit in insn.ops,
// since the copy checks no bound.
inline Instruction make_insn(Mnemonic m, std::initializer_list<Operand> ops, uint32_t immediate = 0,
                             Mem mem = {}, uint32_t address = 0x401000, uint8_t length = 2,
                             FlowControl flow = FlowControl::Next) {
  Instruction insn;
  insn.address = address;
  insn.length = length;
  insn.valid = true;
  insn.mnemonic = m;
  insn.flow = flow;
  insn.immediate = immediate;
  int i = 0;
  for (const Operand& op : ops) insn.ops[static_cast<size_t>(i++)] = op;
  insn.op_count = static_cast<uint8_t>(i);
  insn.mem.base = mem.base;
  insn.mem.index = mem.index;
  insn.mem.scale_shift = mem.scale_shift;
  insn.mem.displacement = mem.disp;
  insn.mem.size = mem.size;
  insn.mem.segment_prefix = mem.segment;
  return insn;
}

}  // namespace umbra::test
