// Float compares: CMPPS/CMPSS/CMPPD/CMPSD with their predicate immediate into lane
// masks, and COMISS/UCOMISS/COMISD/UCOMISD into ZF, PF and CF (OF and SF cleared).
#include "common/text.h"
#include "lifter/sse_operands.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

struct CompareForm {
  Mnemonic mnemonic;
  const char* name;
  bool into_flags;
};

constexpr CompareForm kCompareForms[] = {
    {Mnemonic::CMPPS, "cmpps", false},   {Mnemonic::CMPSS, "cmpss", false},
    {Mnemonic::CMPPD, "cmppd", false},   {Mnemonic::CMPSD_SSE, "cmpsd", false},
    {Mnemonic::COMISS, "comiss", true},  {Mnemonic::UCOMISS, "ucomiss", true},
    {Mnemonic::COMISD, "comisd", true},  {Mnemonic::UCOMISD, "ucomisd", true},
};

bool translate_compare(std::string& out, const Instruction& insn, const TranslateContext&) {
  const CompareForm* f = row_of(kCompareForms, insn.mnemonic);
  if (f == nullptr || !is_vector_operand(insn, 0) || is_mmx_reg(insn.ops[0].reg)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!a || !b) return false;
  if (f->into_flags) {
    if (insn.op_count != 2) return false;
    appendf(out, "    sse_%s(c, %s, %s);\n", f->name, a->c_str(), b->c_str());
    return true;
  }
  if (insn.op_count != 3) return false;
  return append_vector_result(
      out, insn, formatf("sse_%s(c, %s, %s, %s)", f->name, a->c_str(), b->c_str(), vector_immediate(insn).c_str()));
}

std::vector<FamilyEntry> build_family() {
  std::vector<FamilyEntry> entries = family_of(kCompareForms, translate_compare);
  for (FamilyEntry& e : entries) {
    if (row_of(kCompareForms, e.mnemonic)->into_flags) e.flags = writes(kFlagAll);  // ZF PF CF, OF SF cleared
  }
  return entries;
}

}  // namespace

std::span<const FamilyEntry> sse_compare_family() {
  static const std::vector<FamilyEntry> family = build_family();
  return family;
}

}  // namespace umbra
