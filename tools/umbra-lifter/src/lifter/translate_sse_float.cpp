// Scalar and packed float and double arithmetic: the runtime's sse_<form>(c, a, b),
// exact with respect to MXCSR. The scalar forms keep the destination's upper lanes.
#include "common/text.h"
#include "lifter/sse_operands.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

struct ArithForm {
  Mnemonic mnemonic;
  const char* name;
};

constexpr ArithForm kArithForms[] = {
    {Mnemonic::ADDPS, "addps"},   {Mnemonic::ADDSS, "addss"},   {Mnemonic::ADDPD, "addpd"},
    {Mnemonic::ADDSD, "addsd"},   {Mnemonic::SUBPS, "subps"},   {Mnemonic::SUBSS, "subss"},
    {Mnemonic::SUBPD, "subpd"},   {Mnemonic::SUBSD, "subsd"},   {Mnemonic::MULPS, "mulps"},
    {Mnemonic::MULSS, "mulss"},   {Mnemonic::MULPD, "mulpd"},   {Mnemonic::MULSD, "mulsd"},
    {Mnemonic::DIVPS, "divps"},   {Mnemonic::DIVSS, "divss"},   {Mnemonic::DIVPD, "divpd"},
    {Mnemonic::DIVSD, "divsd"},   {Mnemonic::SQRTPS, "sqrtps"}, {Mnemonic::SQRTSS, "sqrtss"},
    {Mnemonic::SQRTPD, "sqrtpd"}, {Mnemonic::SQRTSD, "sqrtsd"}, {Mnemonic::MINPS, "minps"},
    {Mnemonic::MINSS, "minss"},   {Mnemonic::MINPD, "minpd"},   {Mnemonic::MINSD, "minsd"},
    {Mnemonic::MAXPS, "maxps"},   {Mnemonic::MAXSS, "maxss"},   {Mnemonic::MAXPD, "maxpd"},
    {Mnemonic::MAXSD, "maxsd"},   {Mnemonic::RCPPS, "rcpps"},   {Mnemonic::RCPSS, "rcpss"},
    {Mnemonic::RSQRTPS, "rsqrtps"}, {Mnemonic::RSQRTSS, "rsqrtss"},
};

bool translate_arith(std::string& out, const Instruction& insn, const TranslateContext&) {
  const ArithForm* f = row_of(kArithForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2 || !is_vector_operand(insn, 0) || is_mmx_reg(insn.ops[0].reg)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!a || !b) return false;
  return append_vector_result(out, insn, formatf("sse_%s(c, %s, %s)", f->name, a->c_str(), b->c_str()));
}

}  // namespace

std::span<const FamilyEntry> sse_float_family() {
  static const std::vector<FamilyEntry> family = family_of(kArithForms, translate_arith);
  return family;
}

}  // namespace umbra
