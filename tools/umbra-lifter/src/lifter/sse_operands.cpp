#include "lifter/sse_operands.h"

#include "common/text.h"
#include "lifter/render.h"

namespace umbra {

namespace {

const Operand* operand(const Instruction& insn, int i) {
  if (i < 0 || i >= insn.op_count || i >= 4) return nullptr;
  return &insn.ops[static_cast<size_t>(i)];
}

bool is_vector_reg(Reg r) { return is_xmm_reg(r) || is_mmx_reg(r); }

}  // namespace

bool is_vector_operand(const Instruction& insn, int i) {
  const Operand* op = operand(insn, i);
  return op != nullptr && op->kind == OpKind::Register && is_vector_reg(op->reg);
}

bool is_memory_operand(const Instruction& insn, int i) {
  const Operand* op = operand(insn, i);
  return op != nullptr && op->kind == OpKind::Memory;
}

const char* vector_prefix(const Instruction& insn) {
  for (int i = 0; i < insn.op_count && i < 4; ++i) {
    if (is_vector_operand(insn, i)) return is_mmx_reg(insn.ops[static_cast<size_t>(i)].reg) ? "mmx" : "sse";
  }
  return "sse";
}

std::optional<std::string> vector_source(const Instruction& insn, int i, Alignment alignment) {
  const Operand* op = operand(insn, i);
  if (op == nullptr) return std::nullopt;
  if (op->kind == OpKind::Register) {
    if (is_xmm_reg(op->reg)) return formatf("c->xmm[%u]", vector_index(op->reg));
    if (is_mmx_reg(op->reg)) return formatf("mmx_get(c, %u)", vector_index(op->reg));
    const auto r = register_read(op->reg);
    if (!r || op->bits != 32) return std::nullopt;
    return formatf("xmm_zx32(%s)", r->c_str());
  }
  if (op->kind != OpKind::Memory) return std::nullopt;
  const auto addr = address_expr(insn);
  if (!addr) return std::nullopt;
  switch (insn.mem.size) {
    case 4: return formatf("xmm_zx32(mem_r32(c, %s))", addr->c_str());
    case 8: return formatf("xmm_zx64(mem_r64(c, %s))", addr->c_str());
    case 16:
      if (alignment == Alignment::Free) return formatf("mem_r128(c, %s)", addr->c_str());
      return formatf("mem_r128a(c, %s, 0x%08xu)", addr->c_str(), insn.address);
    default: return std::nullopt;
  }
}

std::optional<std::string> vector_write(const Instruction& insn, int i, const std::string& value) {
  const Operand* op = operand(insn, i);
  if (op == nullptr || op->kind != OpKind::Register) return std::nullopt;
  if (is_xmm_reg(op->reg)) return formatf("c->xmm[%u] = %s", vector_index(op->reg), value.c_str());
  if (is_mmx_reg(op->reg)) return formatf("mmx_set(c, %u, %s)", vector_index(op->reg), value.c_str());
  return std::nullopt;
}

std::optional<std::string> vector_scalar(const Instruction& insn, int i, unsigned bits) {
  const Operand* op = operand(insn, i);
  if (op == nullptr) return std::nullopt;
  if (op->kind == OpKind::Register && is_vector_reg(op->reg)) {
    const auto v = vector_source(insn, i, Alignment::Free);
    if (!v) return std::nullopt;
    return formatf("%s.u%u[0]", v->c_str(), bits);
  }
  if (op->kind == OpKind::Register && op->bits != bits) return std::nullopt;
  return read_operand(insn, i, bits);
}

std::string vector_immediate(const Instruction& insn) { return formatf("0x%02xu", insn.immediate & 0xFFu); }

}  // namespace umbra

namespace umbra {

bool append_vector_result(std::string& out, const Instruction& insn, const std::string& value) {
  const auto w = vector_write(insn, 0, value);
  if (!w) return false;
  appendf(out, "    %s;\n", w->c_str());
  return true;
}

}  // namespace umbra
