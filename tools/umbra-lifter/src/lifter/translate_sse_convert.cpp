// Conversions between integers, floats and doubles (every CVT and CVTT form of SSE and
// SSE2, the MMX ones included), rounded by MXCSR or toward zero; a result out of range
// is the integer indefinite 0x80000000.
#include "common/text.h"
#include "lifter/render.h"
#include "lifter/sse_operands.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

enum class Shape {
  ToGeneral,    // r32 = op(c, src)
  FromGeneral,  // dst = op(c, dst, r/m32)
  Unary,        // dst = op(c, src)
  Merge,        // dst = op(c, dst, src): the destination's other lanes kept
};

struct ConvertForm {
  Mnemonic mnemonic;
  const char* name;
  Shape shape;
};

constexpr ConvertForm kConvertForms[] = {
    {Mnemonic::CVTSS2SI, "cvtss2si", Shape::ToGeneral},    {Mnemonic::CVTSD2SI, "cvtsd2si", Shape::ToGeneral},
    {Mnemonic::CVTTSS2SI, "cvttss2si", Shape::ToGeneral},  {Mnemonic::CVTTSD2SI, "cvttsd2si", Shape::ToGeneral},
    {Mnemonic::CVTSI2SS, "cvtsi2ss", Shape::FromGeneral},  {Mnemonic::CVTSI2SD, "cvtsi2sd", Shape::FromGeneral},
    {Mnemonic::CVTPS2PD, "cvtps2pd", Shape::Unary},        {Mnemonic::CVTPD2PS, "cvtpd2ps", Shape::Unary},
    {Mnemonic::CVTDQ2PS, "cvtdq2ps", Shape::Unary},        {Mnemonic::CVTDQ2PD, "cvtdq2pd", Shape::Unary},
    {Mnemonic::CVTPS2DQ, "cvtps2dq", Shape::Unary},        {Mnemonic::CVTTPS2DQ, "cvttps2dq", Shape::Unary},
    {Mnemonic::CVTPD2DQ, "cvtpd2dq", Shape::Unary},        {Mnemonic::CVTTPD2DQ, "cvttpd2dq", Shape::Unary},
    {Mnemonic::CVTPS2PI, "cvtps2pi", Shape::Unary},        {Mnemonic::CVTTPS2PI, "cvttps2pi", Shape::Unary},
    {Mnemonic::CVTPI2PD, "cvtpi2pd", Shape::Unary},        {Mnemonic::CVTPD2PI, "cvtpd2pi", Shape::Unary},
    {Mnemonic::CVTTPD2PI, "cvttpd2pi", Shape::Unary},      {Mnemonic::CVTSS2SD, "cvtss2sd", Shape::Merge},
    {Mnemonic::CVTSD2SS, "cvtsd2ss", Shape::Merge},        {Mnemonic::CVTPI2PS, "cvtpi2ps", Shape::Merge},
};

bool translate_convert(std::string& out, const Instruction& insn, const TranslateContext&) {
  const ConvertForm* f = row_of(kConvertForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2) return false;
  if (f->shape == Shape::ToGeneral) {
    if (insn.ops[0].kind != OpKind::Register || insn.ops[0].bits != 32) return false;
    const auto b = vector_source(insn, 1, Alignment::Required);
    if (!b) return false;
    const auto w = register_write(insn.ops[0].reg, formatf("sse_%s(c, %s)", f->name, b->c_str()));
    if (!w) return false;
    appendf(out, "    %s;\n", w->c_str());
    return true;
  }
  if (!is_vector_operand(insn, 0)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  if (!a) return false;
  switch (f->shape) {
    case Shape::FromGeneral: {
      const auto v = read_operand(insn, 1, 32);
      if (!v || (insn.ops[1].kind == OpKind::Register && insn.ops[1].bits != 32)) return false;
      return append_vector_result(out, insn, formatf("sse_%s(c, %s, %s)", f->name, a->c_str(), v->c_str()));
    }
    case Shape::Unary: {
      const auto b = vector_source(insn, 1, Alignment::Required);
      if (!b) return false;
      return append_vector_result(out, insn, formatf("sse_%s(c, %s)", f->name, b->c_str()));
    }
    default: {
      const auto b = vector_source(insn, 1, Alignment::Required);
      if (!b) return false;
      return append_vector_result(out, insn, formatf("sse_%s(c, %s, %s)", f->name, a->c_str(), b->c_str()));
    }
  }
}

}  // namespace

std::span<const FamilyEntry> sse_convert_family() {
  static const std::vector<FamilyEntry> family = family_of(kConvertForms, translate_convert);
  return family;
}

}  // namespace umbra
