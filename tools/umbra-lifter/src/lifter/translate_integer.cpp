// Integer data movement, arithmetic, logic, multiply and divide.
//
// Every translator renders all of its operands first and appends only when each
// rendering succeeded. Flags are computed only as far as `live_flags` asks:
// a flag-free form, a zero-flag-only form, or a call of a flag routine.
#include <optional>
#include <string>

#include "lifter/form_template.h"
#include "lifter/render.h"
#include "common/text.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

constexpr uint8_t kLiveCfOrOf = kFlagCf | kFlagOf;

enum class FlagFamily : uint8_t { Add, Sub, Logic };

// [family][pf live][width 8, 16, 32]
constexpr const char* kFlagRoutines[3][2][3] = {
    {{"alu_add8_nopf", "alu_add16_nopf", "alu_add32_nopf"}, {"alu_add8", "alu_add16", "alu_add32"}},
    {{"alu_sub8_nopf", "alu_sub16_nopf", "alu_sub32_nopf"}, {"alu_sub8", "alu_sub16", "alu_sub32"}},
    {{"alu_logic8_nopf", "alu_logic16_nopf", "alu_logic32_nopf"},
     {"alu_logic8", "alu_logic16", "alu_logic32"}},
};

// Flag routine for the width, chosen by whether PF is live; nullptr for widths
// other than 8, 16 and 32.
const char* flag_routine(FlagFamily family, unsigned width, uint8_t live) {
  int w = -1;
  switch (width) {
    case 8: w = 0; break;
    case 16: w = 1; break;
    case 32: w = 2; break;
    default: return nullptr;
  }
  return kFlagRoutines[static_cast<int>(family)][(live & kFlagPf) ? 1 : 0][w];
}

// Width of operand 0 and A, B read at that width.
struct Binary {
  unsigned w = 0;
  std::string a, b;
};

std::optional<Binary> binary_operands(const Instruction& insn) {
  auto w = operand_width(insn, 0);
  if (!w) return std::nullopt;
  auto a = read_operand(insn, 0, *w);
  auto b = read_operand(insn, 1, *w);
  if (!a || !b) return std::nullopt;
  return Binary{*w, std::move(*a), std::move(*b)};
}

// --- add and subtract --------------------------------------------------------------

FlagFamily arith_family(Mnemonic m) {
  return (m == Mnemonic::ADD || m == Mnemonic::ADC) ? FlagFamily::Add : FlagFamily::Sub;
}

const char* arith_carry_in(Mnemonic m) {
  return (m == Mnemonic::ADC || m == Mnemonic::SBB) ? "c->cf" : "0";
}

// The result before truncation (the write truncates to the width).
std::optional<std::string> arith_sum(Mnemonic m, const char* a, const char* b) {
  switch (m) {
    case Mnemonic::ADD: return formatf("(uint32_t)(%s) + (uint32_t)(%s)", a, b);
    case Mnemonic::ADC: return formatf("(uint32_t)(%s) + (uint32_t)(%s) + c->cf", a, b);
    case Mnemonic::SUB: return formatf("(uint32_t)(%s) - (uint32_t)(%s)", a, b);
    case Mnemonic::SBB: return formatf("(uint32_t)(%s) - (uint32_t)(%s) - c->cf", a, b);
    default: return std::nullopt;
  }
}

// The result reduced to the width, for the zero-flag-only form.
std::optional<std::string> arith_masked_sum(Mnemonic m, const char* a, const char* b, const char* mask) {
  switch (m) {
    case Mnemonic::ADD: return formatf("((uint32_t)(%s) + (uint32_t)(%s)) & %s", a, b, mask);
    case Mnemonic::ADC: return formatf("((uint32_t)(%s) + (uint32_t)(%s) + c->cf) & %s", a, b, mask);
    case Mnemonic::SUB: return formatf("((uint32_t)(%s) - (uint32_t)(%s)) & %s", a, b, mask);
    case Mnemonic::SBB: return formatf("((uint32_t)(%s) - (uint32_t)(%s) - c->cf) & %s", a, b, mask);
    default: return std::nullopt;
  }
}

bool translate_cmp(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto ops = binary_operands(insn);
  if (!ops) return false;
  const uint8_t live = ctx.live_flags;
  if (live == 0) return true;
  const char* mask = width_mask(ops->w);
  if (live == kFlagZf) {
    appendf(out, "    c->zf = (((uint32_t)(%s) & %s) == ((uint32_t)(%s) & %s));\n", ops->a.c_str(),
            mask, ops->b.c_str(), mask);
    return true;
  }
  const char* routine = flag_routine(FlagFamily::Sub, ops->w, live);
  if (!routine) return false;
  appendf(out, "    (void)%s(c, %s, %s, %s);\n", routine, ops->a.c_str(), ops->b.c_str(), "0");
  return true;
}

bool translate_arith(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto ops = binary_operands(insn);
  if (!ops) return false;
  auto wr = write_operand(insn, 0, ops->w, "__r");
  if (!wr) return false;
  const Mnemonic m = insn.mnemonic;
  const char* a = ops->a.c_str();
  const char* b = ops->b.c_str();
  const uint8_t live = ctx.live_flags;
  if (live == 0) {
    auto sum = arith_sum(m, a, b);
    if (!sum) return false;
    appendf(out, "    { uint32_t __r = (%s); %s; }\n", sum->c_str(), wr->c_str());
    return true;
  }
  if (live == kFlagZf) {
    auto sum = arith_masked_sum(m, a, b, width_mask(ops->w));
    if (!sum) return false;
    appendf(out, "    { uint32_t __r = (%s); c->zf = (__r == 0); %s; }\n", sum->c_str(), wr->c_str());
    return true;
  }
  const char* routine = flag_routine(arith_family(m), ops->w, live);
  if (!routine) return false;
  appendf(out, "    { uint32_t __r = %s(c, %s, %s, %s); %s; }\n", routine, a, b, arith_carry_in(m),
          wr->c_str());
  return true;
}

// --- logic ---------------------------------------------------------------------------

const char* logic_operator(Mnemonic m) {
  switch (m) {
    case Mnemonic::AND:
    case Mnemonic::TEST: return "&";
    case Mnemonic::OR: return "|";
    case Mnemonic::XOR: return "^";
    default: return nullptr;
  }
}

bool translate_test(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto ops = binary_operands(insn);
  if (!ops) return false;
  const uint8_t live = ctx.live_flags;
  if (live == 0) return true;
  if (live == kFlagZf) {
    appendf(out, "    c->zf = ((((%s) & (%s)) & %s) == 0);\n", ops->a.c_str(), ops->b.c_str(),
            width_mask(ops->w));
    return true;
  }
  const char* routine = flag_routine(FlagFamily::Logic, ops->w, live);
  if (!routine) return false;
  appendf(out, "    (void)%s(c, (%s) %s (%s));\n", routine, ops->a.c_str(), "&", ops->b.c_str());
  return true;
}

bool translate_logic(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const char* op = logic_operator(insn.mnemonic);
  if (!op) return false;
  auto ops = binary_operands(insn);
  if (!ops) return false;
  auto wr = write_operand(insn, 0, ops->w, "__r");
  if (!wr) return false;
  const uint8_t live = ctx.live_flags;
  if (live == 0) {
    appendf(out, "    { uint32_t __r = (%s) %s (%s); %s; }\n", ops->a.c_str(), op, ops->b.c_str(),
            wr->c_str());
    return true;
  }
  if (live == kFlagZf) {
    appendf(out, "    { uint32_t __r = ((%s) %s (%s)) & %s; c->zf = (__r == 0); %s; }\n",
            ops->a.c_str(), op, ops->b.c_str(), width_mask(ops->w), wr->c_str());
    return true;
  }
  const char* routine = flag_routine(FlagFamily::Logic, ops->w, live);
  if (!routine) return false;
  appendf(out, "    { uint32_t __r = %s(c, (%s) %s (%s)); %s; }\n", routine, ops->a.c_str(), op,
          ops->b.c_str(), wr->c_str());
  return true;
}

// --- increment, decrement, negate, complement ----------------------------------------

// Operand 0 read and written at its own width.
struct Unary {
  unsigned w = 0;
  std::string a, wr;
};

std::optional<Unary> unary_operand(const Instruction& insn) {
  auto w = operand_width(insn, 0);
  if (!w) return std::nullopt;
  auto a = read_operand(insn, 0, *w);
  auto wr = write_operand(insn, 0, *w, "__r");
  if (!a || !wr) return std::nullopt;
  return Unary{*w, std::move(*a), std::move(*wr)};
}

bool translate_inc_dec(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const bool inc = insn.mnemonic == Mnemonic::INC;
  const char* op = inc ? "+" : "-";
  auto u = unary_operand(insn);
  if (!u) return false;
  const uint8_t live = ctx.live_flags;
  if (live == 0 || live == kFlagCf) {
    appendf(out, "    { uint32_t __r = (uint32_t)(%s) %s 1u; %s; }\n", u->a.c_str(), op, u->wr.c_str());
    return true;
  }
  if (live == kFlagZf || live == (kFlagZf | kFlagCf)) {
    appendf(out, "    { uint32_t __r = ((uint32_t)(%s) %s 1u) & %s; c->zf = (__r == 0); %s; }\n",
            u->a.c_str(), op, width_mask(u->w), u->wr.c_str());
    return true;
  }
  const char* routine = flag_routine(inc ? FlagFamily::Add : FlagFamily::Sub, u->w, live);
  if (!routine) return false;
  if (live & kFlagCf) {
    appendf(out,
            "    { uint32_t __cf = c->cf; uint32_t __r = %s(c, %s, 1, 0); c->cf = __cf; %s; }\n",
            routine, u->a.c_str(), u->wr.c_str());
  } else {
    appendf(out, "    { uint32_t __r = %s(c, %s, 1, 0); %s; }\n", routine, u->a.c_str(),
            u->wr.c_str());
  }
  return true;
}

bool translate_neg(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto u = unary_operand(insn);
  if (!u) return false;
  if (ctx.live_flags == 0) {
    appendf(out, "    { uint32_t __r = 0u - (uint32_t)(%s); %s; }\n", u->a.c_str(), u->wr.c_str());
    return true;
  }
  const char* routine = flag_routine(FlagFamily::Sub, u->w, ctx.live_flags);
  if (!routine) return false;
  appendf(out, "    { uint32_t __r = %s(c, 0, %s, 0); %s; }\n", routine, u->a.c_str(), u->wr.c_str());
  return true;
}

bool translate_not(std::string& out, const Instruction& insn, const TranslateContext&) {
  auto u = unary_operand(insn);
  if (!u) return false;
  appendf(out, "    { uint32_t __r = ~((uint32_t)(%s)); %s; }\n", u->a.c_str(), u->wr.c_str());
  return true;
}

// --- multiply and divide -------------------------------------------------------------

// One row per width of the accumulator forms. MUL and one-operand IMUL: the source, then
// the flag tail, which is appended only when CF or OF is live.
struct MultiplyRow {
  unsigned width;
  FormTemplate<'s', 's'> text;
  const char* flag_tail;
};

constexpr MultiplyRow kMulRows[] = {
    {8, "    { uint16_t __p = (uint16_t)r8_lo(c->eax) * (uint16_t)(%s); w16(&c->eax, __p);%s }\n",
     " c->cf = c->of = (r8_hi(c->eax) != 0);"},
    {16,
     "    { uint32_t __p = (uint32_t)r16(c->eax) * (uint32_t)(%s); w16(&c->eax, (uint16_t)__p); "
     "w16(&c->edx, (uint16_t)(__p >> 16));%s }\n",
     " c->cf = c->of = (r16(c->edx) != 0);"},
    {32,
     "    { uint64_t __p = (uint64_t)c->eax * (uint64_t)(%s); c->eax = (uint32_t)__p; "
     "c->edx = (uint32_t)(__p >> 32);%s }\n",
     " c->cf = c->of = (c->edx != 0);"},
};

constexpr MultiplyRow kImulAccumulatorRows[] = {
    {8,
     "    { int16_t __p = (int16_t)(int8_t)r8_lo(c->eax) * (int16_t)(int8_t)(%s); "
     "w16(&c->eax, (uint16_t)__p);%s }\n",
     " c->cf = c->of = (__p != (int16_t)(int8_t)r8_lo(c->eax));"},
    {16,
     "    { int32_t __p = (int32_t)(int16_t)r16(c->eax) * (int32_t)(int16_t)(%s); "
     "w16(&c->eax, (uint16_t)__p); w16(&c->edx, (uint16_t)((uint32_t)__p >> 16));%s }\n",
     " c->cf = c->of = (__p != (int32_t)(int16_t)r16(c->eax));"},
    {32,
     "    { int64_t __p = (int64_t)(int32_t)c->eax * (int64_t)(int32_t)(%s); "
     "c->eax = (uint32_t)__p; c->edx = (uint32_t)((uint64_t)__p >> 32);%s }\n",
     " c->cf = c->of = (__p != (int64_t)(int32_t)c->eax);"},
};

// DIV and IDIV: the divisor. A signed dividend is assembled in unsigned arithmetic (a left
// shift of a negative value is undefined in C). A zero divisor, or a quotient that does not
// fit the width, is the processor's divide error: the checked texts call the runtime's
// recomp_divide_error with the instruction's address and the divisor (an unsigned quotient
// fits exactly when the dividend's high half is below the divisor; a signed one when it
// survives narrowing, tested after the one division that traps a host as well, the most
// negative dividend by -1). The unchecked texts ("--no-fault-calls") change nothing there.
struct DivideRow {
  unsigned width;
  FormTemplate<'s', 'x'> checked_unsigned;
  FormTemplate<'s', 'x'> checked_signed;
  FormTemplate<'s'> unsigned_text;
  FormTemplate<'s'> signed_text;
};

constexpr DivideRow kDivideRows[] = {
    {8,
     "    { uint8_t __d = (uint8_t)(%s); uint16_t __n = r16(c->eax); if ((__n >> 8) < __d) { "
     "w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n %% __d)); } else "
     "recomp_divide_error(c, 0x%08xu, (uint32_t)__d); }\n",
     "    { int8_t __d = (int8_t)(%s); int16_t __n = (int16_t)r16(c->eax); if (__d != 0 && "
     "__n / __d == (int8_t)(__n / __d)) { w8_lo(&c->eax, (uint8_t)(__n / __d)); "
     "w8_hi(&c->eax, (uint8_t)(__n %% __d)); } else recomp_divide_error(c, 0x%08xu, "
     "(uint32_t)__d); }\n",
     "    { uint8_t __d = (uint8_t)(%s); if (__d != 0) { uint16_t __n = r16(c->eax); "
     "w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n %% __d)); } }\n",
     "    { int8_t __d = (int8_t)(%s); if (__d != 0) { int16_t __n = (int16_t)r16(c->eax); "
     "w8_lo(&c->eax, (uint8_t)(__n / __d)); w8_hi(&c->eax, (uint8_t)(__n %% __d)); } }\n"},
    {16,
     "    { uint16_t __d = (uint16_t)(%s); uint32_t __n = ((uint32_t)r16(c->edx) << 16) | "
     "r16(c->eax); if ((__n >> 16) < __d) { w16(&c->eax, (uint16_t)(__n / __d)); "
     "w16(&c->edx, (uint16_t)(__n %% __d)); } else recomp_divide_error(c, 0x%08xu, "
     "(uint32_t)__d); }\n",
     "    { int16_t __d = (int16_t)(%s); int32_t __n = (int32_t)(((uint32_t)r16(c->edx) << 16) | "
     "r16(c->eax)); if (__d != 0 && (__d != -1 || (uint32_t)__n != 0x80000000u) && "
     "__n / __d == (int16_t)(__n / __d)) { w16(&c->eax, (uint16_t)(__n / __d)); "
     "w16(&c->edx, (uint16_t)(__n %% __d)); } else recomp_divide_error(c, 0x%08xu, "
     "(uint32_t)__d); }\n",
     "    { uint16_t __d = (uint16_t)(%s); if (__d != 0) { uint32_t __n = "
     "((uint32_t)r16(c->edx) << 16) | r16(c->eax); w16(&c->eax, (uint16_t)(__n / __d)); "
     "w16(&c->edx, (uint16_t)(__n %% __d)); } }\n",
     "    { int16_t __d = (int16_t)(%s); if (__d != 0) { int32_t __n = (int32_t)"
     "(((uint32_t)r16(c->edx) << 16) | r16(c->eax)); if (__d != -1 || (uint32_t)__n != "
     "0x80000000u) { w16(&c->eax, (uint16_t)(__n / __d)); w16(&c->edx, (uint16_t)(__n %% "
     "__d)); } } }\n"},
    {32,
     "    { uint32_t __d = (uint32_t)(%s); uint64_t __n = ((uint64_t)c->edx << 32) | c->eax; "
     "if ((__n >> 32) < __d) { c->eax = (uint32_t)(__n / __d); c->edx = (uint32_t)(__n %% "
     "__d); } else recomp_divide_error(c, 0x%08xu, (uint32_t)__d); }\n",
     "    { int32_t __d = (int32_t)(%s); int64_t __n = (int64_t)(((uint64_t)c->edx << 32) | "
     "c->eax); if (__d != 0 && (__d != -1 || (uint64_t)__n != 0x8000000000000000u) && "
     "__n / __d == (int32_t)(__n / __d)) { c->eax = (uint32_t)(__n / __d); "
     "c->edx = (uint32_t)(__n %% __d); } else recomp_divide_error(c, 0x%08xu, "
     "(uint32_t)__d); }\n",
     "    { uint32_t __d = (uint32_t)(%s); if (__d != 0) { uint64_t __n = "
     "((uint64_t)c->edx << 32) | c->eax; c->eax = (uint32_t)(__n / __d); "
     "c->edx = (uint32_t)(__n %% __d); } }\n",
     "    { int32_t __d = (int32_t)(%s); if (__d != 0) { int64_t __n = (int64_t)"
     "(((uint64_t)c->edx << 32) | c->eax); if (__d != -1 || (uint64_t)__n != "
     "0x8000000000000000u) { c->eax = (uint32_t)(__n / __d); c->edx = (uint32_t)(__n %% "
     "__d); } } }\n"},
};

// The row of `rows` for the width of operand 0, and the source read at that width.
template <typename Row, size_t N>
std::optional<std::pair<const Row*, std::string>> accumulator_row(const Row (&rows)[N],
                                                                  const Instruction& insn) {
  auto w = operand_width(insn, 0);
  if (!w) return std::nullopt;
  for (const Row& row : rows) {
    if (row.width != *w) continue;
    auto s = read_operand(insn, 0, *w);
    if (!s) return std::nullopt;
    return std::make_pair(&row, std::move(*s));
  }
  return std::nullopt;
}

bool append_multiply(std::string& out, const MultiplyRow (&rows)[3], const Instruction& insn,
                     bool flags) {
  auto row = accumulator_row(rows, insn);
  if (!row) return false;
  append_form(out, row->first->text, row->second.c_str(), flags ? row->first->flag_tail : "");
  return true;
}

bool translate_mul(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  return append_multiply(out, kMulRows, insn, (ctx.live_flags & kLiveCfOrOf) != 0);
}

bool translate_imul(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const bool flags = (ctx.live_flags & kLiveCfOrOf) != 0;
  if (insn.op_count == 1) return append_multiply(out, kImulAccumulatorRows, insn, flags);
  if (insn.op_count != 2 && insn.op_count != 3) return false;
  auto w = operand_width(insn, 0);
  if (!w) return false;
  const int first = insn.op_count == 2 ? 0 : 1;
  auto x = read_operand(insn, first, *w);
  auto y = read_operand(insn, first + 1, *w);
  auto wr = write_operand(insn, 0, *w, "__r");
  if (!x || !y || !wr) return false;
  const char* a = x->c_str();
  const char* b = y->c_str();
  if (*w == 16) {
    if (flags) {
      appendf(out,
              "    { int32_t __p = (int32_t)(int16_t)(%s) * (int32_t)(int16_t)(%s); uint16_t __r = "
              "(uint16_t)__p; c->cf = c->of = (__p != (int32_t)(int16_t)__r); %s; }\n",
              a, b, wr->c_str());
    } else {
      appendf(out, "    { uint16_t __r = (uint16_t)((int16_t)(%s) * (int16_t)(%s)); %s; }\n", a, b,
              wr->c_str());
    }
    return true;
  }
  if (*w == 32) {
    if (flags) {
      appendf(out,
              "    { int64_t __p = (int64_t)(int32_t)(%s) * (int64_t)(int32_t)(%s); uint32_t __r = "
              "(uint32_t)__p; c->cf = c->of = (__p != (int64_t)(int32_t)__r); %s; }\n",
              a, b, wr->c_str());
    } else {
      // The product is formed in 64 bits: a 32-bit signed product that overflows
      // is undefined in C, while x86 keeps its low 32 bits.
      appendf(out,
              "    { uint32_t __r = (uint32_t)((int64_t)(int32_t)(%s) * (int64_t)(int32_t)(%s)); %s; }\n",
              a, b, wr->c_str());
    }
    return true;
  }
  return false;
}

bool translate_div(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto row = accumulator_row(kDivideRows, insn);
  if (!row) return false;
  const DivideRow& r = *row->first;
  const bool is_signed = insn.mnemonic == Mnemonic::IDIV;
  if (ctx.fault_calls) {
    append_form(out, is_signed ? r.checked_signed : r.checked_unsigned, row->second.c_str(),
                static_cast<unsigned>(insn.address));
  } else {
    append_form(out, is_signed ? r.signed_text : r.unsigned_text, row->second.c_str());
  }
  return true;
}

// --- exchange and add, compare and exchange -------------------------------------------
//
// The guest runs one thread, so a LOCK prefix changes nothing here: the locked forms are
// the plain operations.

bool translate_xadd(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto ops = binary_operands(insn);
  if (!ops) return false;
  auto dest = write_operand(insn, 0, ops->w, "__r");
  auto source = write_operand(insn, 1, ops->w, "__a");
  if (!dest || !source) return false;
  // A memory destination is written first, while its address still reads the registers
  // of before; between two registers the destination is written last, so that a register
  // added to itself keeps the sum, as on x86.
  const bool dest_first = insn.ops[0].kind == OpKind::Memory;
  const std::string writes = dest_first ? *dest + "; " + *source : *source + "; " + *dest;
  const char* a = ops->a.c_str();
  const char* b = ops->b.c_str();
  const uint8_t live = ctx.live_flags;
  if (live == 0) {
    appendf(out, "    { uint32_t __a = (uint32_t)(%s); uint32_t __r = __a + (uint32_t)(%s); %s; }\n", a,
            b, writes.c_str());
    return true;
  }
  if (live == kFlagZf) {
    appendf(out,
            "    { uint32_t __a = (uint32_t)(%s); uint32_t __r = (__a + (uint32_t)(%s)) & %s; c->zf = "
            "(__r == 0); %s; }\n",
            a, b, width_mask(ops->w), writes.c_str());
    return true;
  }
  const char* routine = flag_routine(FlagFamily::Add, ops->w, live);
  if (!routine) return false;
  appendf(out, "    { uint32_t __a = (uint32_t)(%s); uint32_t __r = %s(c, __a, %s, 0); %s; }\n", a,
          routine, b, writes.c_str());
  return true;
}

Reg accumulator_of_width(unsigned width) {
  return width == 8 ? Reg::AL : width == 16 ? Reg::AX : Reg::EAX;
}

// CMPXCHG: the flags of CMP accumulator, destination; on equality the source goes to the
// destination, otherwise the destination to the accumulator.
bool translate_cmpxchg(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  auto ops = binary_operands(insn);
  if (!ops) return false;
  const Reg acc = accumulator_of_width(ops->w);
  auto acc_read = register_read(acc);
  auto acc_write = register_write(acc, "__d");
  auto dest_write = write_operand(insn, 0, ops->w, "__s");
  if (!acc_read || !acc_write || !dest_write) return false;
  const uint8_t live = ctx.live_flags;
  std::string flags;
  if (live == kFlagZf) {
    flags = " c->zf = __e;";
  } else if (live != 0) {
    const char* routine = flag_routine(FlagFamily::Sub, ops->w, live);
    if (!routine) return false;
    flags = formatf(" (void)%s(c, %s, __d, 0);", routine, acc_read->c_str());
  }
  appendf(out,
          "    { uint32_t __d = (uint32_t)(%s); uint32_t __s = (uint32_t)(%s); uint32_t __e = (__d == "
          "(uint32_t)(%s));%s if (__e) { %s; } else { %s; } }\n",
          ops->a.c_str(), ops->b.c_str(), acc_read->c_str(), flags.c_str(), dest_write->c_str(),
          acc_write->c_str());
  return true;
}

// CMPXCHG8B: EDX:EAX against the quadword; on equality ECX:EBX is stored, otherwise the
// quadword is loaded into EDX:EAX. Only ZF is written.
bool translate_cmpxchg8b(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (insn.op_count < 1 || insn.ops[0].kind != OpKind::Memory) return false;
  auto addr = address_expr(insn);
  if (!addr) return false;
  appendf(out,
          "    { uint32_t __p = %s; uint64_t __m = mem_r64(c, __p); uint32_t __e = (__m == (((uint64_t)"
          "c->edx << 32) | c->eax));%s if (__e) { mem_w64(c, __p, ((uint64_t)c->ecx << 32) | c->ebx); } "
          "else { c->eax = (uint32_t)__m; c->edx = (uint32_t)(__m >> 32); } }\n",
          addr->c_str(), (ctx.live_flags & kFlagZf) ? " c->zf = __e;" : "");
  return true;
}

// --- moves ---------------------------------------------------------------------------

bool translate_mov(std::string& out, const Instruction& insn, const TranslateContext&) {
  auto w = operand_width(insn, 0);
  if (!w) return false;
  auto s = read_operand(insn, 1, *w);
  auto wr = write_operand(insn, 0, *w, "__v");
  if (!s || !wr) return false;
  appendf(out, "    { uint32_t __v = (uint32_t)(%s); %s; }\n", s->c_str(), wr->c_str());
  return true;
}

bool translate_extend(std::string& out, const Instruction& insn, const TranslateContext&) {
  auto w0 = operand_width(insn, 0);
  auto w1 = operand_width(insn, 1);
  if (!w0 || !w1) return false;
  auto s = read_operand(insn, 1, *w1);
  auto wr = write_operand(insn, 0, *w0, "__v");
  if (!s || !wr) return false;
  if (insn.mnemonic == Mnemonic::MOVZX) {
    appendf(out, "    { uint32_t __v = (uint32_t)(%s); %s; }\n", s->c_str(), wr->c_str());
  } else {
    const char* cast = *w1 == 8 ? "(uint32_t)(int32_t)(int8_t)" : "(uint32_t)(int32_t)(int16_t)";
    appendf(out, "    { uint32_t __v = %s(%s); %s; }\n", cast, s->c_str(), wr->c_str());
  }
  return true;
}

bool translate_lea(std::string& out, const Instruction& insn, const TranslateContext&) {
  auto w = operand_width(insn, 0);
  if (!w) return false;
  auto addr = address_expr(insn);
  if (!addr) return false;
  auto wr = write_operand(insn, 0, *w, *addr);
  if (!wr) return false;
  appendf(out, "    %s;\n", wr->c_str());
  return true;
}

bool translate_xchg(std::string& out, const Instruction& insn, const TranslateContext&) {
  auto ops = binary_operands(insn);
  if (!ops) return false;
  auto w0 = write_operand(insn, 0, ops->w, "__b");
  auto w1 = write_operand(insn, 1, ops->w, "__a");
  if (!w0 || !w1) return false;
  appendf(out, "    { uint32_t __a = %s; uint32_t __b = %s; %s; %s; }\n", ops->a.c_str(), ops->b.c_str(),
          w0->c_str(), w1->c_str());
  return true;
}

bool translate_cmov(std::string& out, const Instruction& insn, const TranslateContext&) {
  const char* cond = condition_expr(insn.mnemonic);
  if (!cond) return false;
  auto w = operand_width(insn, 0);
  if (!w) return false;
  auto s = read_operand(insn, 1, *w);
  if (!s) return false;
  auto wr = write_operand(insn, 0, *w, *s);
  if (!wr) return false;
  appendf(out, "    if (%s) { %s; }\n", cond, wr->c_str());
  return true;
}

bool translate_setcc(std::string& out, const Instruction& insn, const TranslateContext&) {
  const char* cond = condition_expr(insn.mnemonic);
  if (!cond) return false;
  auto wr = write_operand(insn, 0, 8, formatf("(%s) ? 1u : 0u", cond));
  if (!wr) return false;
  appendf(out, "    %s;\n", wr->c_str());
  return true;
}

constexpr FamilyEntry kIntegerFamily[] = {
    {Mnemonic::ADD, translate_arith, writes(kFlagAll)},
    {Mnemonic::ADC, translate_arith, reads_writes(kFlagCf, kFlagAll)},
    {Mnemonic::SUB, translate_arith, writes(kFlagAll)},
    {Mnemonic::SBB, translate_arith, reads_writes(kFlagCf, kFlagAll)},
    {Mnemonic::CMP, translate_cmp, writes(kFlagAll)},
    {Mnemonic::AND, translate_logic, writes(kFlagAll)},
    {Mnemonic::OR, translate_logic, writes(kFlagAll)},
    {Mnemonic::XOR, translate_logic, writes(kFlagAll)},
    {Mnemonic::TEST, translate_test, writes(kFlagAll)},
    {Mnemonic::INC, translate_inc_dec, writes(kFlagZf | kFlagSf | kFlagOf | kFlagPf)},
    {Mnemonic::DEC, translate_inc_dec, writes(kFlagZf | kFlagSf | kFlagOf | kFlagPf)},
    {Mnemonic::NEG, translate_neg, writes(kFlagAll)},
    {Mnemonic::NOT, translate_not},
    {Mnemonic::MUL, translate_mul, writes(kFlagCf | kFlagOf)},
    {Mnemonic::IMUL, translate_imul, writes(kFlagCf | kFlagOf)},
    {Mnemonic::DIV, translate_div},
    {Mnemonic::IDIV, translate_div},
    {Mnemonic::MOV, translate_mov},
    {Mnemonic::MOVZX, translate_extend},
    {Mnemonic::MOVSX, translate_extend},
    {Mnemonic::LEA, translate_lea},
    {Mnemonic::XCHG, translate_xchg},
    {Mnemonic::XADD, translate_xadd, writes(kFlagAll)},
    {Mnemonic::CMPXCHG, translate_cmpxchg, writes(kFlagAll)},
    {Mnemonic::CMPXCHG8B, translate_cmpxchg8b, writes(kFlagZf)},
    {Mnemonic::CMOVA, translate_cmov, reads(kFlagCf | kFlagZf)},
    {Mnemonic::CMOVAE, translate_cmov, reads(kFlagCf)},
    {Mnemonic::CMOVB, translate_cmov, reads(kFlagCf)},
    {Mnemonic::CMOVBE, translate_cmov, reads(kFlagCf | kFlagZf)},
    {Mnemonic::CMOVE, translate_cmov, reads(kFlagZf)},
    {Mnemonic::CMOVG, translate_cmov, reads(kFlagZf | kFlagSf | kFlagOf)},
    {Mnemonic::CMOVGE, translate_cmov, reads(kFlagSf | kFlagOf)},
    {Mnemonic::CMOVL, translate_cmov, reads(kFlagSf | kFlagOf)},
    {Mnemonic::CMOVLE, translate_cmov, reads(kFlagZf | kFlagSf | kFlagOf)},
    {Mnemonic::CMOVNE, translate_cmov, reads(kFlagZf)},
    {Mnemonic::CMOVNO, translate_cmov, reads(kFlagOf)},
    {Mnemonic::CMOVNP, translate_cmov, reads(kFlagPf)},
    {Mnemonic::CMOVNS, translate_cmov, reads(kFlagSf)},
    {Mnemonic::CMOVO, translate_cmov, reads(kFlagOf)},
    {Mnemonic::CMOVP, translate_cmov, reads(kFlagPf)},
    {Mnemonic::CMOVS, translate_cmov, reads(kFlagSf)},
    {Mnemonic::SETA, translate_setcc, reads(kFlagCf | kFlagZf)},
    {Mnemonic::SETAE, translate_setcc, reads(kFlagCf)},
    {Mnemonic::SETB, translate_setcc, reads(kFlagCf)},
    {Mnemonic::SETBE, translate_setcc, reads(kFlagCf | kFlagZf)},
    {Mnemonic::SETE, translate_setcc, reads(kFlagZf)},
    {Mnemonic::SETG, translate_setcc, reads(kFlagZf | kFlagSf | kFlagOf)},
    {Mnemonic::SETGE, translate_setcc, reads(kFlagSf | kFlagOf)},
    {Mnemonic::SETL, translate_setcc, reads(kFlagSf | kFlagOf)},
    {Mnemonic::SETLE, translate_setcc, reads(kFlagZf | kFlagSf | kFlagOf)},
    {Mnemonic::SETNE, translate_setcc, reads(kFlagZf)},
    {Mnemonic::SETNO, translate_setcc, reads(kFlagOf)},
    {Mnemonic::SETNP, translate_setcc, reads(kFlagPf)},
    {Mnemonic::SETNS, translate_setcc, reads(kFlagSf)},
    {Mnemonic::SETO, translate_setcc, reads(kFlagOf)},
    {Mnemonic::SETP, translate_setcc, reads(kFlagPf)},
    {Mnemonic::SETS, translate_setcc, reads(kFlagSf)},
    // Sign extension of the accumulator.
    fixed_text(Mnemonic::CBW, "    w16(&c->eax, (uint16_t)(int16_t)(int8_t)r8_lo(c->eax));\n"),
    fixed_text(Mnemonic::CWDE, "    c->eax = (uint32_t)(int32_t)(int16_t)r16(c->eax);\n"),
    fixed_text(Mnemonic::CWD, "    w16(&c->edx, ((int16_t)r16(c->eax) < 0) ? 0xFFFFu : 0u);\n"),
    fixed_text(Mnemonic::CDQ, "    c->edx = ((int32_t)c->eax < 0) ? 0xFFFFFFFFu : 0u;\n"),
};

}  // namespace

std::span<const FamilyEntry> integer_family() { return kIntegerFamily; }

}  // namespace umbra
