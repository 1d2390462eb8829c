// MXCSR, the FXSAVE area, and the hints and fences, which change nothing that a single
// guest thread over lifted code can observe.
#include "common/text.h"
#include "lifter/render.h"
#include "lifter/sse_operands.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

struct MemoryForm {
  Mnemonic mnemonic;
  const char* name;
};

// "sse_<name>(c, <address>, <instruction address>)" over a memory operand.
constexpr MemoryForm kStateForms[] = {{Mnemonic::FXSAVE, "fxsave"}, {Mnemonic::FXRSTOR, "fxrstor"}};

bool translate_state(std::string& out, const Instruction& insn, const TranslateContext&) {
  const MemoryForm* f = row_of(kStateForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 1 || !is_memory_operand(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  appendf(out, "    sse_%s(c, %s, 0x%08xu);\n", f->name, addr->c_str(), insn.address);
  return true;
}

bool translate_ldmxcsr(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count != 1 || !is_memory_operand(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  appendf(out, "    sse_ldmxcsr(c, mem_r32(c, %s), 0x%08xu);\n", addr->c_str(), insn.address);
  return true;
}

bool translate_stmxcsr(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count != 1 || !is_memory_operand(insn, 0)) return false;
  const auto w = write_operand(insn, 0, 32, "c->mxcsr");
  if (!w) return false;
  appendf(out, "    %s;\n", w->c_str());
  return true;
}

std::vector<FamilyEntry> build_family() {
  std::vector<FamilyEntry> entries = family_of(kStateForms, translate_state);
  entries.push_back({Mnemonic::LDMXCSR, translate_ldmxcsr});
  entries.push_back({Mnemonic::STMXCSR, translate_stmxcsr});
  for (Mnemonic m : {Mnemonic::PREFETCHNTA, Mnemonic::PREFETCHT0, Mnemonic::PREFETCHT1, Mnemonic::PREFETCHT2,
                     Mnemonic::PREFETCHW, Mnemonic::LFENCE, Mnemonic::MFENCE, Mnemonic::SFENCE, Mnemonic::PAUSE}) {
    entries.push_back(fixed_text(m, ""));
  }
  return entries;
}

}  // namespace

std::span<const FamilyEntry> sse_control_family() {
  static const std::vector<FamilyEntry> family = build_family();
  return family;
}

}  // namespace umbra
