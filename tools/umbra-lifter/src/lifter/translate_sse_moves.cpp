// Moves, loads and stores of XMM and MMX registers, the sign masks and the masked
// store. Memory goes through the runtime's 32-, 64- and 128-bit routines; an aligned
// form on an address that is not a multiple of 16 stops with a fault report.
#include "common/text.h"
#include "lifter/render.h"
#include "lifter/sse_operands.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

// Whole-register moves.
struct FullMove {
  Mnemonic mnemonic;
  Alignment alignment;
};

constexpr FullMove kFullMoves[] = {
    {Mnemonic::MOVAPS, Alignment::Required},  {Mnemonic::MOVAPD, Alignment::Required},
    {Mnemonic::MOVDQA, Alignment::Required},  {Mnemonic::MOVUPS, Alignment::Free},
    {Mnemonic::MOVUPD, Alignment::Free},      {Mnemonic::MOVDQU, Alignment::Free},
    {Mnemonic::MOVNTPS, Alignment::Required}, {Mnemonic::MOVNTPD, Alignment::Required},
    {Mnemonic::MOVNTDQ, Alignment::Required},
};

bool translate_full_move(std::string& out, const Instruction& insn, const TranslateContext&) {
  const FullMove* f = row_of(kFullMoves, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2) return false;
  const auto src = vector_source(insn, 1, f->alignment);
  if (!src) return false;
  if (is_vector_operand(insn, 0)) return append_vector_result(out, insn, *src);
  if (!is_memory_operand(insn, 0) || insn.mem.size != 16) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  if (f->alignment == Alignment::Required) {
    appendf(out, "    mem_w128a(c, %s, %s, 0x%08xu);\n", addr->c_str(), src->c_str(), insn.address);
  } else {
    appendf(out, "    mem_w128(c, %s, %s);\n", addr->c_str(), src->c_str());
  }
  return true;
}

// MOVD, MOVQ and their kin: the low `bits` of the source into a vector register
// (zero-extended) or into a general register or memory.
struct LowMove {
  Mnemonic mnemonic;
  unsigned bits;
};

constexpr LowMove kLowMoves[] = {
    {Mnemonic::MOVD, 32},    {Mnemonic::MOVQ, 64},  {Mnemonic::MOVQ2DQ, 64}, {Mnemonic::MOVDQ2Q, 64},
    {Mnemonic::MOVNTQ, 64},  {Mnemonic::MOVNTI, 32},
};

bool translate_low_move(std::string& out, const Instruction& insn, const TranslateContext&) {
  const LowMove* f = row_of(kLowMoves, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2) return false;
  const auto value = vector_scalar(insn, 1, f->bits);
  if (!value) return false;
  if (is_vector_operand(insn, 0)) return append_vector_result(out, insn, formatf("xmm_zx%u(%s)", f->bits, value->c_str()));
  if (insn.ops[0].kind == OpKind::Register && insn.ops[0].bits != f->bits) return false;
  const auto w = write_operand(insn, 0, f->bits, *value);
  if (!w) return false;
  appendf(out, "    %s;\n", w->c_str());
  return true;
}

// MOVSS, MOVSD and the half moves: a register or memory source merged into the
// destination by `merge`; a store writes 64 or 32 bits of lane `store_lane`.
struct PartMove {
  Mnemonic mnemonic;
  const char* merge;      // register source: dst = merge(dst, src)
  bool memory_zeroes;     // a memory source fills the register, zero-extended
  unsigned bits;          // of a store
  unsigned store_lane;
};

constexpr PartMove kPartMoves[] = {
    {Mnemonic::MOVSS, "xmm_merge32", true, 32, 0},       {Mnemonic::MOVSD_SSE, "xmm_merge64", true, 64, 0},
    {Mnemonic::MOVLPS, "xmm_merge64", false, 64, 0},     {Mnemonic::MOVLPD, "xmm_merge64", false, 64, 0},
    {Mnemonic::MOVHPS, "xmm_sethi64", false, 64, 1},     {Mnemonic::MOVHPD, "xmm_sethi64", false, 64, 1},
    {Mnemonic::MOVLHPS, "xmm_sethi64", false, 64, 1},    {Mnemonic::MOVHLPS, "xmm_lofromhi", false, 64, 0},
};

bool translate_part_move(std::string& out, const Instruction& insn, const TranslateContext&) {
  const PartMove* f = row_of(kPartMoves, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2) return false;
  if (is_vector_operand(insn, 0)) {
    const auto a = vector_source(insn, 0, Alignment::Free);
    const auto b = vector_source(insn, 1, Alignment::Free);
    if (!a || !b) return false;
    if (is_memory_operand(insn, 1) && f->memory_zeroes) return append_vector_result(out, insn, *b);
    return append_vector_result(out, insn, formatf("%s(%s, %s)", f->merge, a->c_str(), b->c_str()));
  }
  if (!is_memory_operand(insn, 0) || !is_vector_operand(insn, 1)) return false;
  const auto addr = address_expr(insn);
  const auto src = vector_source(insn, 1, Alignment::Free);
  if (!addr || !src) return false;
  appendf(out, "    mem_w%u(c, %s, %s.u%u[%u]);\n", f->bits, addr->c_str(), src->c_str(), f->bits, f->store_lane);
  return true;
}

// Sign masks into a general register.
struct MaskForm {
  Mnemonic mnemonic;
  const char* name;
};

constexpr MaskForm kMaskForms[] = {
    {Mnemonic::PMOVMSKB, "pmovmskb"}, {Mnemonic::MOVMSKPS, "movmskps"}, {Mnemonic::MOVMSKPD, "movmskpd"},
};

bool translate_mask(std::string& out, const Instruction& insn, const TranslateContext&) {
  const MaskForm* f = row_of(kMaskForms, insn.mnemonic);
  if (f == nullptr || insn.op_count != 2 || insn.ops[0].kind != OpKind::Register || !is_vector_operand(insn, 1)) {
    return false;
  }
  const auto b = vector_source(insn, 1, Alignment::Required);
  if (!b) return false;
  const auto w = register_write(insn.ops[0].reg, formatf("%s_%s(%s)", vector_prefix(insn), f->name, b->c_str()));
  if (!w) return false;
  appendf(out, "    %s;\n", w->c_str());
  return true;
}

// MASKMOVDQU and MASKMOVQ: the bytes of operand 0 whose mask byte in operand 1 has its
// top bit set, stored at DS:EDI.
constexpr MaskForm kMaskedStores[] = {{Mnemonic::MASKMOVDQU, "maskmov"}, {Mnemonic::MASKMOVQ, "maskmov"}};

bool translate_masked_store(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count != 2 || !is_vector_operand(insn, 0) || !is_vector_operand(insn, 1)) return false;
  const auto v = vector_source(insn, 0, Alignment::Free);
  const auto m = vector_source(insn, 1, Alignment::Free);
  if (!v || !m) return false;
  const char* addr = insn.mem.segment_prefix == Reg::FS ? "(uint32_t)(c->fs_base + c->edi)" : "c->edi";
  appendf(out, "    %s_maskmov(c, %s, %s, %s);\n", vector_prefix(insn), addr, v->c_str(), m->c_str());
  return true;
}

std::vector<FamilyEntry> build_family() {
  std::vector<FamilyEntry> entries;
  for (const auto& rows : {family_of(kFullMoves, translate_full_move), family_of(kLowMoves, translate_low_move),
                           family_of(kPartMoves, translate_part_move), family_of(kMaskForms, translate_mask),
                           family_of(kMaskedStores, translate_masked_store)}) {
    entries.insert(entries.end(), rows.begin(), rows.end());
  }
  return entries;
}

}  // namespace

std::span<const FamilyEntry> sse_move_family() {
  static const std::vector<FamilyEntry> family = build_family();
  return family;
}

}  // namespace umbra
