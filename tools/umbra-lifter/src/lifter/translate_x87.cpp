// x87 floating point over the runtime's stack of eight registers of its x87 type,
// FpuReal (the host's 80-bit extended real where it has one). Memory operands are
// converted to that type on load, exactly, and rounded on store; comparisons set the
// condition bits of the status word through fpu_set_cmp. Where the arithmetic is not a
// C operator, a runtime routine computes it as the x87 instruction does (fpu_sin ...),
// and the control-word and state forms go through routines that keep the host's
// precision and rounding control with the guest's.
#include "lifter/render.h"
#include "common/text.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

constexpr const char* kPopTail = " (void)fpu_pop(c);";

bool is_st(const Instruction& insn, int i) {
  return i < insn.op_count && i < 4 && insn.ops[static_cast<size_t>(i)].kind == OpKind::Register &&
         is_x87_reg(insn.ops[static_cast<size_t>(i)].reg);
}

unsigned st_index(const Instruction& insn, int i) {
  return static_cast<unsigned>(x87_index(insn.ops[static_cast<size_t>(i)].reg));
}

bool is_mem(const Instruction& insn, int i) {
  return i < insn.op_count && i < 4 && insn.ops[static_cast<size_t>(i)].kind == OpKind::Memory;
}

// Floating-point memory value: single or double.
std::optional<std::string> float_mem_value(const Instruction& insn) {
  const auto addr = address_expr(insn);
  if (!addr) return std::nullopt;
  switch (insn.mem.size) {
    case 8: return formatf("mem_rf64(c, %s)", addr->c_str());
    case 4: return formatf("(FpuReal)mem_rf32(c, %s)", addr->c_str());
    default: return std::nullopt;
  }
}

// Integer memory value; 64-bit integers only where `allow64` (FILD).
std::optional<std::string> int_mem_value(const Instruction& insn, bool allow64) {
  const auto addr = address_expr(insn);
  if (!addr) return std::nullopt;
  switch (insn.mem.size) {
    case 8:
      if (!allow64) return std::nullopt;
      return formatf("(FpuReal)(int64_t)mem_r64(c, %s)", addr->c_str());
    case 4: return formatf("(FpuReal)(int32_t)mem_r32(c, %s)", addr->c_str());
    case 2: return formatf("(FpuReal)(int16_t)mem_r16(c, %s)", addr->c_str());
    default: return std::nullopt;
  }
}

bool translate_fld(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (is_st(insn, 0)) {
    appendf(out, "    { FpuReal __v = *fpu_st(c, %u); fpu_push(c, __v); }\n", st_index(insn, 0));
    return true;
  }
  if (!is_mem(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  switch (insn.mem.size) {
    case 8: appendf(out, "    fpu_push(c, mem_rf64(c, %s));\n", addr->c_str()); return true;
    case 4: appendf(out, "    fpu_push(c, (FpuReal)mem_rf32(c, %s));\n", addr->c_str()); return true;
    // The extended real, exact.
    case 10: appendf(out, "    fpu_push(c, fpu_ld80(c, %s));\n", addr->c_str()); return true;
    default: return false;
  }
}

bool translate_fild(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_mem(insn, 0)) return false;
  const auto value = int_mem_value(insn, true);
  if (!value) return false;
  appendf(out, "    fpu_push(c, %s);\n", value->c_str());
  return true;
}

bool is_popping_store(Mnemonic m) { return m == Mnemonic::FSTP || m == Mnemonic::FISTP; }

bool translate_fst(std::string& out, const Instruction& insn, const TranslateContext&) {
  const bool pop = is_popping_store(insn.mnemonic);
  if (is_st(insn, 0)) {
    appendf(out, "    *fpu_st(c, %u) = *fpu_st(c, 0);%s\n", st_index(insn, 0), pop ? kPopTail : "");
    return true;
  }
  if (!is_mem(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  const char* source = pop ? "fpu_pop(c)" : "*fpu_st(c, 0)";
  switch (insn.mem.size) {
    case 8: appendf(out, "    mem_wf64(c, %s, %s);\n", addr->c_str(), source); return true;
    case 4: appendf(out, "    mem_wf32(c, %s, (float)(%s));\n", addr->c_str(), source); return true;
    case 10: appendf(out, "    fpu_st80(c, %s, %s);\n", addr->c_str(), source); return true;
    default: return false;
  }
}

bool translate_fist(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_mem(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  const char* source = is_popping_store(insn.mnemonic) ? "fpu_pop(c)" : "*fpu_st(c, 0)";
  switch (insn.mem.size) {
    case 8:
      appendf(out, "    mem_w64(c, %s, (uint64_t)(int64_t)fpu_to_int(c, %s));\n", addr->c_str(),
              source);
      return true;
    // A value that does not fit the narrower stores (or a NaN) stores the integer
    // indefinite of their width.
    case 4:
      appendf(out, "    mem_w32(c, %s, fpu_to_int32(c, %s));\n", addr->c_str(), source);
      return true;
    case 2:
      appendf(out, "    mem_w16(c, %s, fpu_to_int16(c, %s));\n", addr->c_str(), source);
      return true;
    default: return false;
  }
}

struct ArithForm {
  Mnemonic mnemonic;
  const char* op;
  bool reversed;
  bool pop;
};

constexpr ArithForm kArithForms[] = {
    {Mnemonic::FADD, "+", false, false},   {Mnemonic::FADDP, "+", false, true},
    {Mnemonic::FSUB, "-", false, false},   {Mnemonic::FSUBP, "-", false, true},
    {Mnemonic::FSUBR, "-", true, false},   {Mnemonic::FSUBRP, "-", true, true},
    {Mnemonic::FMUL, "*", false, false},   {Mnemonic::FMULP, "*", false, true},
    {Mnemonic::FDIV, "/", false, false},   {Mnemonic::FDIVP, "/", false, true},
    {Mnemonic::FDIVR, "/", true, false},   {Mnemonic::FDIVRP, "/", true, true},
};

const ArithForm* arith_form(Mnemonic m) {
  for (const ArithForm& f : kArithForms) {
    if (f.mnemonic == m) return &f;
  }
  return nullptr;
}

bool translate_farith(std::string& out, const Instruction& insn, const TranslateContext&) {
  const ArithForm* f = arith_form(insn.mnemonic);
  if (f == nullptr) return false;
  const char* pop = f->pop ? kPopTail : "";
  if (insn.op_count == 0) {
    const std::string expr = f->reversed ? formatf("*fpu_st(c, 0) %s *fpu_st(c, 1)", f->op)
                                         : formatf("*fpu_st(c, 1) %s *fpu_st(c, 0)", f->op);
    appendf(out, "    *fpu_st(c, 1) = %s;%s\n", expr.c_str(), pop);
    return true;
  }
  if (insn.op_count == 1) {
    if (!is_mem(insn, 0)) return false;
    const auto m = float_mem_value(insn);
    if (!m) return false;
    const std::string expr = f->reversed ? formatf("(%s) %s *fpu_st(c, 0)", m->c_str(), f->op)
                                         : formatf("*fpu_st(c, 0) %s (%s)", f->op, m->c_str());
    appendf(out, "    *fpu_st(c, 0) = %s;\n", expr.c_str());
    return true;
  }
  if (!is_st(insn, 0) || !is_st(insn, 1)) return false;
  const unsigned i = st_index(insn, 0);
  const unsigned j = st_index(insn, 1);
  const std::string expr = f->reversed ? formatf("*fpu_st(c, %u) %s *fpu_st(c, %u)", j, f->op, i)
                                       : formatf("*fpu_st(c, %u) %s *fpu_st(c, %u)", i, f->op, j);
  appendf(out, "    *fpu_st(c, %u) = %s;%s\n", i, expr.c_str(), pop);
  return true;
}

bool translate_fiarith(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_mem(insn, 0)) return false;
  const auto m = int_mem_value(insn, false);
  if (!m) return false;
  std::string expr;
  switch (insn.mnemonic) {
    case Mnemonic::FIADD: expr = formatf("*fpu_st(c, 0) + (%s)", m->c_str()); break;
    case Mnemonic::FIMUL: expr = formatf("*fpu_st(c, 0) * (%s)", m->c_str()); break;
    case Mnemonic::FISUB: expr = formatf("*fpu_st(c, 0) - (%s)", m->c_str()); break;
    case Mnemonic::FISUBR: expr = formatf("(%s) - *fpu_st(c, 0)", m->c_str()); break;
    case Mnemonic::FIDIV: expr = formatf("*fpu_st(c, 0) / (%s)", m->c_str()); break;
    case Mnemonic::FIDIVR: expr = formatf("(%s) / *fpu_st(c, 0)", m->c_str()); break;
    default: return false;
  }
  appendf(out, "    *fpu_st(c, 0) = %s;\n", expr.c_str());
  return true;
}

unsigned compare_pops(Mnemonic m) {
  switch (m) {
    case Mnemonic::FCOMP:
    case Mnemonic::FUCOMP: return 1;
    case Mnemonic::FCOMPP:
    case Mnemonic::FUCOMPP: return 2;
    default: return 0;
  }
}

bool translate_fcom(std::string& out, const Instruction& insn, const TranslateContext&) {
  std::string other;
  if (insn.op_count == 0) {
    other = "*fpu_st(c, 1)";
  } else if (insn.op_count >= 2 && is_st(insn, 1)) {
    other = formatf("*fpu_st(c, %u)", st_index(insn, 1));
  } else if (is_st(insn, 0)) {
    other = formatf("*fpu_st(c, %u)", st_index(insn, 0));
  } else if (is_mem(insn, 0)) {
    const auto m = float_mem_value(insn);
    if (!m) return false;
    other = *m;
  } else {
    return false;
  }
  // The unordered forms raise no invalid operation for a quiet NaN.
  const bool unordered = insn.mnemonic == Mnemonic::FUCOM || insn.mnemonic == Mnemonic::FUCOMP ||
                         insn.mnemonic == Mnemonic::FUCOMPP;
  appendf(out, "    %s(c, *fpu_st(c, 0), %s);", unordered ? "fpu_set_ucmp" : "fpu_set_cmp",
          other.c_str());
  for (unsigned k = compare_pops(insn.mnemonic); k > 0; --k) out += kPopTail;
  out += "\n";
  return true;
}

bool translate_ficom(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_mem(insn, 0)) return false;
  const auto m = int_mem_value(insn, false);
  if (!m) return false;
  appendf(out, "    fpu_set_cmp(c, *fpu_st(c, 0), %s);%s\n", m->c_str(),
          insn.mnemonic == Mnemonic::FICOMP ? kPopTail : "");
  return true;
}

bool translate_fxch(std::string& out, const Instruction& insn, const TranslateContext&) {
  const int which = insn.op_count >= 2 ? 1 : 0;
  const unsigned i = insn.op_count >= 1 && is_st(insn, which) ? st_index(insn, which) : 1u;
  appendf(out,
          "    { FpuReal __t = *fpu_st(c, 0); *fpu_st(c, 0) = *fpu_st(c, %u); *fpu_st(c, %u) = __t; "
          "}\n",
          i, i);
  return true;
}


// x87 instructions whose results do not depend on the control word (or, the integer
// stores, that round by the guest's word themselves).
constexpr Mnemonic kControlWordFree[] = {
    Mnemonic::FIST,   Mnemonic::FISTP,  Mnemonic::FILD,    Mnemonic::FLD1,    Mnemonic::FLDZ,
    Mnemonic::FXCH,   Mnemonic::FCHS,   Mnemonic::FABS,    Mnemonic::FCOM,    Mnemonic::FCOMP,
    Mnemonic::FCOMPP, Mnemonic::FUCOM,  Mnemonic::FUCOMP,  Mnemonic::FUCOMPP, Mnemonic::FICOM,
    Mnemonic::FICOMP, Mnemonic::FCOMI,  Mnemonic::FCOMIP,  Mnemonic::FUCOMI,  Mnemonic::FUCOMIP,
    Mnemonic::FTST,   Mnemonic::FXAM,   Mnemonic::FNSTCW,  Mnemonic::FSTCW,   Mnemonic::FNSTSW,
    Mnemonic::FSTSW,  Mnemonic::FNOP,   Mnemonic::WAIT,    Mnemonic::FWAIT,   Mnemonic::FFREE,
};

bool is_x87(Mnemonic m) {
  const std::string_view name = mnemonic_name(m);
  return !name.empty() && (name[0] == 'F' || m == Mnemonic::WAIT);
}

// FLD of a register or of a 4-, 8- or 10-byte real is exact; FST and FSTP are when they
// go to a register or to an extended real.
bool copies_exactly(const Instruction& insn) {
  if (insn.mnemonic != Mnemonic::FLD && insn.mnemonic != Mnemonic::FST &&
      insn.mnemonic != Mnemonic::FSTP) {
    return false;
  }
  if (is_st(insn, 0)) return true;
  return is_mem(insn, 0) && (insn.mnemonic == Mnemonic::FLD || insn.mem.size == 10);
}

// Guest code changes the control word around each conversion to an integer (round toward
// zero for a C cast) and back. Loading the host's word costs as much as dozens of
// operations, so a load after which nothing depends on the word before the next FLDCW
// (only integer stores, copies, compares and non-x87 instructions, and no transfer of
// control) leaves the host's word as it is.
bool host_word_unused(std::span<const Instruction> following) {
  constexpr size_t kLookahead = 24;
  for (size_t k = 0; k < following.size() && k < kLookahead; ++k) {
    const Instruction& next = following[k];
    if (!next.valid || next.flow != FlowControl::Next) return false;
    if (next.mnemonic == Mnemonic::FLDCW) return true;
    if (!is_x87(next.mnemonic) || copies_exactly(next)) continue;
    bool free = false;
    for (Mnemonic m : kControlWordFree) free = free || m == next.mnemonic;
    if (!free) return false;
  }
  return false;
}

bool translate_fldcw(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (insn.op_count < 1) return false;
  const auto value = read_operand(insn, 0, 16);
  if (!value) return false;
  appendf(out, "    %s(c, (uint16_t)(%s));\n",
          host_word_unused(ctx.following) ? "fpu_set_cw_lazy" : "fpu_set_cw", value->c_str());
  return true;
}

bool translate_fstcw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto write = write_operand(insn, 0, 16, "c->fpu_cw");
  if (!write) return false;
  appendf(out, "    %s;\n", write->c_str());
  return true;
}

// The status word with the exception flags the guest's arithmetic raised.
bool translate_fstsw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto write = write_operand(insn, 0, 16, "fpu_status(c)");
  if (!write) return false;
  appendf(out, "    %s;\n", write->c_str());
  return true;
}

// FCOMI, FUCOMI and their popping forms compare ST(0) with ST(i) into EFLAGS: ZF, PF, CF
// 000 greater, 001 less, 100 equal, 111 unordered; OF and SF are cleared. Only the live
// flags are written.
bool translate_fcomi(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const int which = insn.op_count >= 2 ? 1 : 0;
  if (insn.op_count >= 1 && !is_st(insn, which)) return false;
  const unsigned i = insn.op_count >= 1 ? st_index(insn, which) : 1u;
  const bool pop = insn.mnemonic == Mnemonic::FCOMIP || insn.mnemonic == Mnemonic::FUCOMIP;
  const uint8_t live = ctx.live_flags;
  std::string flags;
  if (live & kFlagZf) flags += " c->zf = __u | (__a == __b);";
  if (live & kFlagPf) flags += " c->pf = __u;";
  const bool unordered = insn.mnemonic == Mnemonic::FUCOMI || insn.mnemonic == Mnemonic::FUCOMIP;
  if (live & kFlagCf) flags += unordered ? " c->cf = __u | isless(__a, __b);" : " c->cf = __u | (__a < __b);";
  if (live & kFlagOf) flags += " c->of = 0;";
  if (live & kFlagSf) flags += " c->sf = 0;";
  if (!flags.empty()) {
    appendf(out,
            "    { FpuReal __a = *fpu_st(c, 0), __b = *fpu_st(c, %u); uint32_t __u = (__a != __a) | "
            "(__b != __b);%s }%s\n",
            i, flags.c_str(), pop ? kPopTail : "");
  } else if (pop) {
    out += "    (void)fpu_pop(c);\n";
  }
  return true;
}

// FFREE ST(i) tags the register empty.
bool translate_ffree(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_st(insn, 0)) return false;
  appendf(out, "    fpu_free(c, %u);\n", st_index(insn, 0));
  return true;
}

// The environment and state forms: one runtime routine of the operand's address each.
struct StateForm {
  Mnemonic mnemonic;
  const char* routine;
};

constexpr StateForm kStateForms[] = {
    {Mnemonic::FSTENV, "fpu_stenv"}, {Mnemonic::FNSTENV, "fpu_stenv"},
    {Mnemonic::FLDENV, "fpu_ldenv"}, {Mnemonic::FSAVE, "fpu_save"},
    {Mnemonic::FNSAVE, "fpu_save"},  {Mnemonic::FRSTOR, "fpu_restore"},
};

bool translate_fstate(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_mem(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  for (const StateForm& f : kStateForms) {
    if (f.mnemonic != insn.mnemonic) continue;
    appendf(out, "    %s(c, %s);\n", f.routine, addr->c_str());
    return true;
  }
  return false;
}

// FCMOVcc ST(0), ST(i): the conditions of the unsigned compares and of parity.
struct FcmovForm {
  Mnemonic mnemonic;
  const char* condition;
};

constexpr FcmovForm kFcmovForms[] = {
    {Mnemonic::FCMOVB, "c->cf"},      {Mnemonic::FCMOVNB, "!c->cf"},
    {Mnemonic::FCMOVE, "c->zf"},      {Mnemonic::FCMOVNE, "!c->zf"},
    {Mnemonic::FCMOVBE, "(c->cf || c->zf)"}, {Mnemonic::FCMOVNBE, "(!c->cf && !c->zf)"},
    {Mnemonic::FCMOVU, "c->pf"},      {Mnemonic::FCMOVNU, "!c->pf"},
};

bool translate_fcmov(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (!is_st(insn, 1)) return false;
  for (const FcmovForm& f : kFcmovForms) {
    if (f.mnemonic != insn.mnemonic) continue;
    appendf(out, "    if (%s) *fpu_st(c, 0) = *fpu_st(c, %u);\n", f.condition, st_index(insn, 1));
    return true;
  }
  return false;
}

constexpr FamilyEntry kX87Family[] = {
    {Mnemonic::FLD, translate_fld},
    {Mnemonic::FILD, translate_fild},
    fixed_text(Mnemonic::FLD1, "    fpu_push(c, 1.0);\n"),
    fixed_text(Mnemonic::FLDZ, "    fpu_push(c, 0.0);\n"),
    // The constants as the instructions round them under the rounding control.
    fixed_text(Mnemonic::FLDPI, "    fpu_push(c, fpu_ldpi());\n"),
    fixed_text(Mnemonic::FLDL2E, "    fpu_push(c, fpu_ldl2e());\n"),
    fixed_text(Mnemonic::FLDLN2, "    fpu_push(c, fpu_ldln2());\n"),
    fixed_text(Mnemonic::FLDL2T, "    fpu_push(c, fpu_ldl2t());\n"),
    fixed_text(Mnemonic::FLDLG2, "    fpu_push(c, fpu_ldlg2());\n"),
    {Mnemonic::FST, translate_fst},
    {Mnemonic::FSTP, translate_fst},
    {Mnemonic::FIST, translate_fist},
    {Mnemonic::FISTP, translate_fist},
    {Mnemonic::FADD, translate_farith},
    {Mnemonic::FADDP, translate_farith},
    {Mnemonic::FSUB, translate_farith},
    {Mnemonic::FSUBP, translate_farith},
    {Mnemonic::FSUBR, translate_farith},
    {Mnemonic::FSUBRP, translate_farith},
    {Mnemonic::FMUL, translate_farith},
    {Mnemonic::FMULP, translate_farith},
    {Mnemonic::FDIV, translate_farith},
    {Mnemonic::FDIVP, translate_farith},
    {Mnemonic::FDIVR, translate_farith},
    {Mnemonic::FDIVRP, translate_farith},
    {Mnemonic::FIADD, translate_fiarith},
    {Mnemonic::FISUB, translate_fiarith},
    {Mnemonic::FISUBR, translate_fiarith},
    {Mnemonic::FIMUL, translate_fiarith},
    {Mnemonic::FIDIV, translate_fiarith},
    {Mnemonic::FIDIVR, translate_fiarith},
    {Mnemonic::FCOM, translate_fcom},
    {Mnemonic::FCOMP, translate_fcom},
    {Mnemonic::FCOMPP, translate_fcom},
    {Mnemonic::FUCOM, translate_fcom},
    {Mnemonic::FUCOMP, translate_fcom},
    {Mnemonic::FUCOMPP, translate_fcom},
    {Mnemonic::FICOM, translate_ficom},
    {Mnemonic::FICOMP, translate_ficom},
    {Mnemonic::FXCH, translate_fxch},
    {Mnemonic::FCOMI, translate_fcomi, writes(kFlagAll)},
    {Mnemonic::FCOMIP, translate_fcomi, writes(kFlagAll)},
    {Mnemonic::FUCOMI, translate_fcomi, writes(kFlagAll)},
    {Mnemonic::FUCOMIP, translate_fcomi, writes(kFlagAll)},
    {Mnemonic::FCMOVB, translate_fcmov, reads(kFlagCf)},
    {Mnemonic::FCMOVNB, translate_fcmov, reads(kFlagCf)},
    {Mnemonic::FCMOVE, translate_fcmov, reads(kFlagZf)},
    {Mnemonic::FCMOVNE, translate_fcmov, reads(kFlagZf)},
    {Mnemonic::FCMOVBE, translate_fcmov, reads(kFlagCf | kFlagZf)},
    {Mnemonic::FCMOVNBE, translate_fcmov, reads(kFlagCf | kFlagZf)},
    {Mnemonic::FCMOVU, translate_fcmov, reads(kFlagPf)},
    {Mnemonic::FCMOVNU, translate_fcmov, reads(kFlagPf)},
    fixed_text(Mnemonic::FXAM, "    fpu_xam(c);\n"),
    fixed_text(Mnemonic::FTST, "    fpu_set_cmp(c, *fpu_st(c, 0), 0.0);\n"),
    fixed_text(Mnemonic::FCHS, "    *fpu_st(c, 0) = -(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FABS, "    *fpu_st(c, 0) = fpu_abs(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FSQRT, "    *fpu_st(c, 0) = fpu_sqrt(*fpu_st(c, 0));\n"),
    // The trigonometric forms set C2, and push nothing, for an operand they do not reduce.
    fixed_text(Mnemonic::FSIN, "    fpu_sin(c);\n"),
    fixed_text(Mnemonic::FCOS, "    fpu_cos(c);\n"),
    fixed_text(Mnemonic::FSINCOS, "    fpu_sincos(c);\n"),
    fixed_text(Mnemonic::FPTAN, "    fpu_tan(c);\n"),
    // The result replaces the old ST(1), which is ST(0) after the pop.
    fixed_text(Mnemonic::FPATAN,
               "    { FpuReal __x = fpu_pop(c); *fpu_st(c, 0) = fpu_atan2(*fpu_st(c, 0), __x); }\n"),
    fixed_text(Mnemonic::FYL2X,
               "    { FpuReal __x = fpu_pop(c); *fpu_st(c, 0) = fpu_yl2x(*fpu_st(c, 0), __x); }\n"),
    fixed_text(Mnemonic::FYL2XP1,
               "    { FpuReal __x = fpu_pop(c); *fpu_st(c, 0) = fpu_yl2xp1(*fpu_st(c, 0), __x); }\n"),
    fixed_text(Mnemonic::F2XM1, "    *fpu_st(c, 0) = fpu_2xm1(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FRNDINT, "    *fpu_st(c, 0) = fpu_round(c, *fpu_st(c, 0));\n"),
    // The scale is ST(1) truncated toward zero.
    fixed_text(Mnemonic::FSCALE, "    *fpu_st(c, 0) = fpu_scale(*fpu_st(c, 0), *fpu_st(c, 1));\n"),
    fixed_text(Mnemonic::FPREM, "    fpu_prem(c, 0);\n"),
    fixed_text(Mnemonic::FPREM1, "    fpu_prem(c, 1);\n"),
    fixed_text(Mnemonic::FXTRACT, "    fpu_xtract(c);\n"),
    fixed_text(Mnemonic::FINCSTP, "    fpu_move_top(c, 1);\n"),
    fixed_text(Mnemonic::FDECSTP, "    fpu_move_top(c, -1);\n"),
    {Mnemonic::FLDCW, translate_fldcw},
    {Mnemonic::FSTCW, translate_fstcw},
    {Mnemonic::FNSTCW, translate_fstcw},
    {Mnemonic::FSTSW, translate_fstsw},
    {Mnemonic::FNSTSW, translate_fstsw},
    fixed_text(Mnemonic::FINIT, "    fpu_init(c);\n"),
    fixed_text(Mnemonic::FNINIT, "    fpu_init(c);\n"),
    fixed_text(Mnemonic::FCLEX, "    fpu_clex(c);\n"),
    fixed_text(Mnemonic::FNCLEX, "    fpu_clex(c);\n"),
    {Mnemonic::FFREE, translate_ffree},
    {Mnemonic::FSTENV, translate_fstate},
    {Mnemonic::FNSTENV, translate_fstate},
    {Mnemonic::FLDENV, translate_fstate},
    {Mnemonic::FSAVE, translate_fstate},
    {Mnemonic::FNSAVE, translate_fstate},
    {Mnemonic::FRSTOR, translate_fstate},
    // FNOP and WAIT change nothing the lifted code models; EMMS empties every register.
    fixed_text(Mnemonic::FNOP, ""),
    fixed_text(Mnemonic::WAIT, ""),
    fixed_text(Mnemonic::FWAIT, ""),
    fixed_text(Mnemonic::EMMS, "    fpu_emms(c);\n"),
};

}  // namespace

std::span<const FamilyEntry> x87_family() { return kX87Family; }

}  // namespace umbra
