// Packed integer forms of SSE2 and MMX, and the bitwise float forms, over the
// runtime's sse_<form> (16 bytes) and mmx_<form> (8 bytes) routines.
#include "common/text.h"
#include "lifter/render.h"
#include "lifter/sse_operands.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

// A form "dst = op(dst, src)"; `mmx` where it also exists on MMX registers.
struct BinaryForm {
  Mnemonic mnemonic;
  const char* name;
  bool mmx;
};

constexpr BinaryForm kBinaryForms[] = {
    {Mnemonic::PADDB, "paddb", true},         {Mnemonic::PADDW, "paddw", true},
    {Mnemonic::PADDD, "paddd", true},         {Mnemonic::PADDQ, "paddq", true},
    {Mnemonic::PSUBB, "psubb", true},         {Mnemonic::PSUBW, "psubw", true},
    {Mnemonic::PSUBD, "psubd", true},         {Mnemonic::PSUBQ, "psubq", true},
    {Mnemonic::PADDSB, "paddsb", true},       {Mnemonic::PADDSW, "paddsw", true},
    {Mnemonic::PADDUSB, "paddusb", true},     {Mnemonic::PADDUSW, "paddusw", true},
    {Mnemonic::PSUBSB, "psubsb", true},       {Mnemonic::PSUBSW, "psubsw", true},
    {Mnemonic::PSUBUSB, "psubusb", true},     {Mnemonic::PSUBUSW, "psubusw", true},
    {Mnemonic::PMULLW, "pmullw", true},       {Mnemonic::PMULHW, "pmulhw", true},
    {Mnemonic::PMULHUW, "pmulhuw", true},     {Mnemonic::PMULUDQ, "pmuludq", true},
    {Mnemonic::PMADDWD, "pmaddwd", true},     {Mnemonic::PAVGB, "pavgb", true},
    {Mnemonic::PAVGW, "pavgw", true},         {Mnemonic::PSADBW, "psadbw", true},
    {Mnemonic::PMINUB, "pminub", true},       {Mnemonic::PMAXUB, "pmaxub", true},
    {Mnemonic::PMINSW, "pminsw", true},       {Mnemonic::PMAXSW, "pmaxsw", true},
    {Mnemonic::PCMPEQB, "pcmpeqb", true},     {Mnemonic::PCMPEQW, "pcmpeqw", true},
    {Mnemonic::PCMPEQD, "pcmpeqd", true},     {Mnemonic::PCMPGTB, "pcmpgtb", true},
    {Mnemonic::PCMPGTW, "pcmpgtw", true},     {Mnemonic::PCMPGTD, "pcmpgtd", true},
    {Mnemonic::PAND, "pand", true},           {Mnemonic::PANDN, "pandn", true},
    {Mnemonic::POR, "por", true},             {Mnemonic::PXOR, "pxor", true},
    {Mnemonic::PACKSSWB, "packsswb", true},   {Mnemonic::PACKSSDW, "packssdw", true},
    {Mnemonic::PACKUSWB, "packuswb", true},
    {Mnemonic::PUNPCKLBW, "punpcklbw", true}, {Mnemonic::PUNPCKLWD, "punpcklwd", true},
    {Mnemonic::PUNPCKLDQ, "punpckldq", true}, {Mnemonic::PUNPCKLQDQ, "punpcklqdq", false},
    {Mnemonic::PUNPCKHBW, "punpckhbw", true}, {Mnemonic::PUNPCKHWD, "punpckhwd", true},
    {Mnemonic::PUNPCKHDQ, "punpckhdq", true}, {Mnemonic::PUNPCKHQDQ, "punpckhqdq", false},
    {Mnemonic::UNPCKLPS, "unpcklps", false},  {Mnemonic::UNPCKHPS, "unpckhps", false},
    {Mnemonic::UNPCKLPD, "unpcklpd", false},  {Mnemonic::UNPCKHPD, "unpckhpd", false},
    {Mnemonic::ANDPS, "andps", false},        {Mnemonic::ANDPD, "andpd", false},
    {Mnemonic::ANDNPS, "andnps", false},      {Mnemonic::ANDNPD, "andnpd", false},
    {Mnemonic::ORPS, "orps", false},          {Mnemonic::ORPD, "orpd", false},
    {Mnemonic::XORPS, "xorps", false},        {Mnemonic::XORPD, "xorpd", false},
};

// Shifts: by an immediate, or by the low 64 bits of a register or memory operand.
constexpr BinaryForm kShiftForms[] = {
    {Mnemonic::PSLLW, "psllw", true},   {Mnemonic::PSLLD, "pslld", true},
    {Mnemonic::PSLLQ, "psllq", true},   {Mnemonic::PSRLW, "psrlw", true},
    {Mnemonic::PSRLD, "psrld", true},   {Mnemonic::PSRLQ, "psrlq", true},
    {Mnemonic::PSRAW, "psraw", true},   {Mnemonic::PSRAD, "psrad", true},
    {Mnemonic::PSLLDQ, "pslldq", false}, {Mnemonic::PSRLDQ, "psrldq", false},
};

// "dst = op(src, imm)" and "dst = op(dst, src, imm)" shuffles.
constexpr BinaryForm kShuffleForms[] = {
    {Mnemonic::PSHUFD, "pshufd", false},   {Mnemonic::PSHUFLW, "pshuflw", false},
    {Mnemonic::PSHUFHW, "pshufhw", false}, {Mnemonic::PSHUFW, "pshufw", true},
};
constexpr BinaryForm kShuffle2Forms[] = {
    {Mnemonic::SHUFPS, "shufps", false},
    {Mnemonic::SHUFPD, "shufpd", false},
};

// The register file fits the row: an MMX form only where the row has one, and the
// PSHUFW form on MMX alone.
bool register_file_fits(const Instruction& insn, const BinaryForm& f) {
  if (!is_vector_operand(insn, 0)) return false;
  const bool mmx = is_mmx_reg(insn.ops[0].reg);
  return f.mnemonic == Mnemonic::PSHUFW ? mmx : (!mmx || f.mmx);
}

bool translate_binary(std::string& out, const Instruction& insn, const TranslateContext&) {
  const BinaryForm* f = row_of(kBinaryForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2 || !register_file_fits(insn, *f)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!a || !b) return false;
  return append_vector_result(out, insn, formatf("%s_%s(%s, %s)", vector_prefix(insn), f->name, a->c_str(), b->c_str()));
}

bool translate_shift(std::string& out, const Instruction& insn, const TranslateContext&) {
  const BinaryForm* f = row_of(kShiftForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2 || !register_file_fits(insn, *f)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  if (!a) return false;
  std::string count;
  if (immediate_value(insn.ops[1].kind, insn.immediate)) {
    count = vector_immediate(insn);
  } else {
    const auto b = vector_source(insn, 1, Alignment::Required);
    if (!b) return false;
    count = formatf("%s.u64[0]", b->c_str());
  }
  return append_vector_result(out, insn, formatf("%s_%s(%s, %s)", vector_prefix(insn), f->name, a->c_str(), count.c_str()));
}

bool translate_shuffle(std::string& out, const Instruction& insn, const TranslateContext&) {
  const BinaryForm* f = row_of(kShuffleForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 3 || !register_file_fits(insn, *f)) return false;
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!b) return false;
  return append_vector_result(
      out, insn, formatf("%s_%s(%s, %s)", vector_prefix(insn), f->name, b->c_str(), vector_immediate(insn).c_str()));
}

bool translate_shuffle2(std::string& out, const Instruction& insn, const TranslateContext&) {
  const BinaryForm* f = row_of(kShuffle2Forms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 3 || !register_file_fits(insn, *f)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!a || !b) return false;
  return append_vector_result(out, insn,
                              formatf("sse_%s(%s, %s, %s)", f->name, a->c_str(), b->c_str(), vector_immediate(insn).c_str()));
}

// PINSRW vec, r32/m16, imm and PEXTRW r32, vec, imm.
bool translate_pinsrw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count != 3 || !is_vector_operand(insn, 0)) return false;
  const auto a = vector_source(insn, 0, Alignment::Required);
  const auto v = read_operand(insn, 1, is_memory_operand(insn, 1) ? 16 : 32);
  if (!a || !v) return false;
  return append_vector_result(out, insn, formatf("%s_pinsrw(%s, (uint32_t)(%s), %s)", vector_prefix(insn), a->c_str(),
                                                 v->c_str(), vector_immediate(insn).c_str()));
}

bool translate_pextrw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count != 3 || insn.ops[0].kind != OpKind::Register || !is_vector_operand(insn, 1)) return false;
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!b) return false;
  const auto w = register_write(
      insn.ops[0].reg, formatf("%s_pextrw(%s, %s)", vector_prefix(insn), b->c_str(), vector_immediate(insn).c_str()));
  if (!w) return false;
  appendf(out, "    %s;\n", w->c_str());
  return true;
}

std::vector<FamilyEntry> build_family() {
  std::vector<FamilyEntry> entries = family_of(kBinaryForms, translate_binary);
  for (const auto& rows : {family_of(kShiftForms, translate_shift), family_of(kShuffleForms, translate_shuffle),
                           family_of(kShuffle2Forms, translate_shuffle2)}) {
    entries.insert(entries.end(), rows.begin(), rows.end());
  }
  entries.push_back({Mnemonic::PINSRW, translate_pinsrw});
  entries.push_back({Mnemonic::PEXTRW, translate_pextrw});
  return entries;
}

}  // namespace

std::span<const FamilyEntry> sse_integer_family() {
  static const std::vector<FamilyEntry> family = build_family();
  return family;
}

}  // namespace umbra
