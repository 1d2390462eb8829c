// x87 floating point over the runtime's stack of eight doubles. Memory operands
// are widened to double on load and narrowed on store; comparisons set the
// condition bits of the status word through fpu_set_cmp.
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
    case 4: return formatf("(double)mem_rf32(c, %s)", addr->c_str());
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
      return formatf("(double)(int64_t)mem_r64(c, %s)", addr->c_str());
    case 4: return formatf("(double)(int32_t)mem_r32(c, %s)", addr->c_str());
    case 2: return formatf("(double)(int16_t)mem_r16(c, %s)", addr->c_str());
    default: return std::nullopt;
  }
}

bool translate_fld(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (is_st(insn, 0)) {
    appendf(out, "    { double __v = *fpu_st(c, %u); fpu_push(c, __v); }\n", st_index(insn, 0));
    return true;
  }
  if (!is_mem(insn, 0)) return false;
  const auto addr = address_expr(insn);
  if (!addr) return false;
  switch (insn.mem.size) {
    case 8: appendf(out, "    fpu_push(c, mem_rf64(c, %s));\n", addr->c_str()); return true;
    case 4: appendf(out, "    fpu_push(c, (double)mem_rf32(c, %s));\n", addr->c_str()); return true;
    // The extended real rounded to the nearest double.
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
  appendf(out, "    fpu_set_cmp(c, *fpu_st(c, 0), %s);", other.c_str());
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
          "    { double __t = *fpu_st(c, 0); *fpu_st(c, 0) = *fpu_st(c, %u); *fpu_st(c, %u) = __t; "
          "}\n",
          i, i);
  return true;
}


bool translate_fldcw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto value = read_operand(insn, 0, 16);
  if (!value) return false;
  appendf(out, "    c->fpu_cw = (uint16_t)(%s);\n", value->c_str());
  return true;
}

bool translate_fstcw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto write = write_operand(insn, 0, 16, "c->fpu_cw");
  if (!write) return false;
  appendf(out, "    %s;\n", write->c_str());
  return true;
}

bool translate_fstsw(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto write = write_operand(insn, 0, 16, "c->fpu_sw");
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
  if (live & kFlagCf) flags += " c->cf = __u | (__a < __b);";
  if (live & kFlagOf) flags += " c->of = 0;";
  if (live & kFlagSf) flags += " c->sf = 0;";
  if (!flags.empty()) {
    appendf(out,
            "    { double __a = *fpu_st(c, 0), __b = *fpu_st(c, %u); uint32_t __u = (__a != __a) | "
            "(__b != __b);%s }%s\n",
            i, flags.c_str(), pop ? kPopTail : "");
  } else if (pop) {
    out += "    (void)fpu_pop(c);\n";
  }
  return true;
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
    fixed_text(Mnemonic::FLDPI, "    fpu_push(c, 3.14159265358979323846);\n"),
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
    fixed_text(Mnemonic::FCHS, "    *fpu_st(c, 0) = -(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FABS, "    *fpu_st(c, 0) = fabs(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FSQRT, "    *fpu_st(c, 0) = sqrt(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FSIN, "    *fpu_st(c, 0) = sin(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FCOS, "    *fpu_st(c, 0) = cos(*fpu_st(c, 0));\n"),
    fixed_text(Mnemonic::FPTAN, "    *fpu_st(c, 0) = tan(*fpu_st(c, 0)); fpu_push(c, 1.0);\n"),
    fixed_text(Mnemonic::FPATAN,
               "    { double __x = fpu_pop(c); *fpu_st(c, 0) = atan2(*fpu_st(c, 0), __x); }\n"),
    fixed_text(Mnemonic::FRNDINT, "    *fpu_st(c, 0) = fpu_round(c, *fpu_st(c, 0));\n"),
    // The scale is ST(1) truncated toward zero. It is clamped before the conversion to
    // int, which C leaves undefined out of range: beyond 2^16 every finite double has
    // long overflowed or underflowed. A NaN scale gives NaN, as on the x87.
    fixed_text(Mnemonic::FSCALE,
               "    { double __s = *fpu_st(c, 1); *fpu_st(c, 0) = (__s != __s) ? __s : ldexp(*fpu_st(c, 0), "
               "(__s >= 65536.0) ? 65536 : (__s <= -65536.0) ? -65536 : (int)__s); }\n"),
    {Mnemonic::FLDCW, translate_fldcw},
    {Mnemonic::FSTCW, translate_fstcw},
    {Mnemonic::FNSTCW, translate_fstcw},
    {Mnemonic::FSTSW, translate_fstsw},
    {Mnemonic::FNSTSW, translate_fstsw},
    fixed_text(Mnemonic::FINIT, "    c->fpu_top = 0; c->fpu_sw = 0; c->fpu_cw = 0x037Fu;\n"),
    fixed_text(Mnemonic::FNINIT, "    c->fpu_top = 0; c->fpu_sw = 0; c->fpu_cw = 0x037Fu;\n"),
    fixed_text(Mnemonic::FCLEX, "    c->fpu_sw &= (uint16_t)~0x80FFu;\n"),
    fixed_text(Mnemonic::FNCLEX, "    c->fpu_sw &= (uint16_t)~0x80FFu;\n"),
    fixed_text(Mnemonic::FFREE, "    /* fpu state op */\n"),
    fixed_text(Mnemonic::FSAVE, "    /* fpu state op */\n"),
    fixed_text(Mnemonic::FNSAVE, "    /* fpu state op */\n"),
    fixed_text(Mnemonic::FRSTOR, "    /* fpu state op */\n"),
    // FNOP, WAIT and EMMS change nothing the lifted code models.
    fixed_text(Mnemonic::FNOP, ""),
    fixed_text(Mnemonic::WAIT, ""),
    fixed_text(Mnemonic::FWAIT, ""),
    fixed_text(Mnemonic::EMMS, ""),
};

}  // namespace

std::span<const FamilyEntry> x87_family() { return kX87Family; }

}  // namespace umbra
