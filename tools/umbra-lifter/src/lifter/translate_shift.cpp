// Shifts, rotates, double shifts and bit instructions. Shifts and rotates compute
// only the live flags; SHLD, SHRD and the bit instructions always write CF, ZF, SF
// and PF. x86 defines OF only for a masked count of 1: it is computed, when live,
// for an immediate count of 1 and for a CL count that is 1 at run time.
#include <algorithm>

#include "lifter/render.h"
#include "common/text.h"
#include "lifter/translate.h"

namespace umbra {

namespace {

const char* sign_cast(unsigned width) {
  return width == 8 ? "(int8_t)" : width == 16 ? "(int16_t)" : "(int32_t)";
}

struct ShiftParts {
  unsigned width;
  std::string a;      // operand 0
  std::string n;      // the count, read at 8 bits
  std::string write;  // operand 0 <- __r
};

std::optional<ShiftParts> render_shift(const Instruction& insn) {
  if (insn.op_count < 2) return std::nullopt;
  const auto width = operand_width(insn, 0);
  if (!width) return std::nullopt;
  auto a = read_operand(insn, 0, *width);
  auto n = read_operand(insn, 1, 8);
  auto write = write_operand(insn, 0, *width, "__r");
  if (!a || !n || !write) return std::nullopt;
  return ShiftParts{*width, std::move(*a), std::move(*n), std::move(*write)};
}

// Flag-free form for an immediate count; false when the general form is needed.
bool append_short_shift(std::string& out, const Instruction& insn, const ShiftParts& p, uint32_t n) {
  const char* mask = width_mask(p.width);
  switch (insn.mnemonic) {
    case Mnemonic::SHL:
    case Mnemonic::SAL:
      if (n < p.width) {
        appendf(out, "    { uint32_t __r = ((uint32_t)(%s) << %uu) & %s; %s; }\n", p.a.c_str(), n,
                mask, p.write.c_str());
      } else {
        appendf(out, "    { uint32_t __r = 0u; %s; }\n", p.write.c_str());
      }
      return true;
    case Mnemonic::SHR:
      if (n < p.width) {
        appendf(out, "    { uint32_t __r = (((uint32_t)(%s) & %s) >> %uu); %s; }\n", p.a.c_str(),
                mask, n, p.write.c_str());
      } else {
        appendf(out, "    { uint32_t __r = 0u; %s; }\n", p.write.c_str());
      }
      return true;
    case Mnemonic::SAR:
      appendf(out, "    { uint32_t __r = ((uint32_t)(%s(%s) >> %uu)) & %s; %s; }\n",
              sign_cast(p.width), p.a.c_str(), std::min(n, p.width - 1u), mask, p.write.c_str());
      return true;
    default:
      return false;
  }
}

std::string result_tail(unsigned width, uint8_t live) {
  std::string tail;
  if (live & kFlagZf) tail += " c->zf = (__r == 0);";
  if (live & kFlagSf) appendf(tail, " c->sf = (__r >> (%uu - 1u)) & 1u;", width);
  if (live & kFlagPf) tail += " c->pf = calc_pf((uint8_t)__r);";
  return tail;
}

std::string carry_tail(const Instruction& insn, const ShiftParts& p, uint8_t live) {
  std::string tail;
  if (!(live & kFlagCf)) return tail;
  const unsigned w = p.width;
  switch (insn.mnemonic) {
    case Mnemonic::SHL:
    case Mnemonic::SAL:
      appendf(tail, " c->cf = (__n <= %uu) ? ((__a >> (%uu - __n)) & 1u) : 0u;", w, w);
      break;
    case Mnemonic::SHR:
      appendf(tail, " c->cf = (__n <= %uu) ? ((__a >> (__n - 1u)) & 1u) : 0u;", w);
      break;
    case Mnemonic::SAR:
      // The last bit shifted out is bit n-1 of the sign-extended value; for byte
      // and word operands a count of W or more shifts out copies of the sign, so
      // the clamped shift of the result cannot serve for the carry there.
      if (w == 32) {
        tail += " c->cf = ((uint32_t)(__sa >> (__sn - 1u))) & 1u;";
      } else {
        tail += " c->cf = ((uint32_t)(__sa >> (__n - 1u))) & 1u;";
      }
      break;
    case Mnemonic::ROL:
      // Byte and word rotates by a multiple of W rotate nothing but still set CF
      // from the result, since the masked count is not zero.
      if (w == 32) {
        tail += " if (__n) c->cf = __r & 1u;";
      } else {
        appendf(tail, " if ((%s) & 31u) c->cf = __r & 1u;", p.n.c_str());
      }
      break;
    case Mnemonic::ROR:
      if (w == 32) {
        appendf(tail, " if (__n) c->cf = (__r >> (%uu - 1u)) & 1u;", w);
      } else {
        appendf(tail, " if ((%s) & 31u) c->cf = (__r >> (%uu - 1u)) & 1u;", p.n.c_str(), w);
      }
      break;
    case Mnemonic::RCL:
    case Mnemonic::RCR:
      appendf(tail, " c->cf = (uint32_t)(__v >> %uu) & 1u;", w);
      break;
    default:
      break;
  }
  return tail;
}

// OF after a count of 1, computed from __a (the operand), __r (the result) and, for RCL,
// __v (the rotated value with the carry above the result). Empty when OF is not live or
// the immediate count is not 1.
std::string overflow_tail(const Instruction& insn, unsigned w, uint8_t live, int count_operand) {
  std::string tail;
  if (!(live & kFlagOf)) return tail;
  std::string expr;
  switch (insn.mnemonic) {
    case Mnemonic::SHL:
    case Mnemonic::SAL:
    case Mnemonic::SHLD:
    case Mnemonic::SHRD:  // the sign changed
      expr = formatf("((__r ^ __a) >> (%uu - 1u)) & 1u", w);
      break;
    case Mnemonic::SHR:  // the sign of the operand
      expr = formatf("(__a >> (%uu - 1u)) & 1u", w);
      break;
    case Mnemonic::SAR:
      expr = "0u";
      break;
    case Mnemonic::ROL:  // the new sign against the new carry
      expr = formatf("((__r >> (%uu - 1u)) ^ __r) & 1u", w);
      break;
    case Mnemonic::RCL:
      expr = formatf("((__r >> (%uu - 1u)) ^ (uint32_t)(__v >> %uu)) & 1u", w, w);
      break;
    case Mnemonic::ROR:  // the two top bits of the result
    case Mnemonic::RCR:
      expr = formatf("((__r >> (%uu - 1u)) ^ (__r >> (%uu - 2u))) & 1u", w, w);
      break;
    default:
      return tail;
  }
  const auto count = immediate_value(insn.ops[static_cast<size_t>(count_operand)].kind, insn.immediate);
  if (!count) {
    appendf(tail, " if (__n == 1u) c->of = %s;", expr.c_str());
  } else if ((*count & 31u) == 1u) {
    appendf(tail, " c->of = %s;", expr.c_str());
  }
  return tail;
}

bool translate_shift_rotate(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const auto parts = render_shift(insn);
  if (!parts) return false;
  const ShiftParts& p = *parts;
  const bool rotate = insn.mnemonic == Mnemonic::ROL || insn.mnemonic == Mnemonic::ROR ||
                      insn.mnemonic == Mnemonic::RCL || insn.mnemonic == Mnemonic::RCR;

  if (ctx.live_flags == 0 && !rotate) {
    if (const auto count = immediate_value(insn.ops[1].kind, insn.immediate)) {
      const uint32_t n = *count & 31u;
      if (n == 0) return true;  // nothing changes
      if (append_short_shift(out, insn, p, n)) return true;
    }
  }

  const unsigned w = p.width;
  const char* mask = width_mask(w);
  const std::string carry = carry_tail(insn, p, ctx.live_flags);
  const std::string result = rotate ? std::string() : result_tail(w, ctx.live_flags);
  const std::string overflow = overflow_tail(insn, w, ctx.live_flags, 1);
  std::string body;
  switch (insn.mnemonic) {
    case Mnemonic::SHL:
    case Mnemonic::SAL:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = (%s) & 31u; uint32_t __r = __a; if (__n) "
              "{ __r = (__n < %uu) ? ((__a << __n) & %s) : 0u;%s%s%s }",
              p.a.c_str(), mask, p.n.c_str(), w, mask, carry.c_str(), result.c_str(),
              overflow.c_str());
      break;
    case Mnemonic::SHR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = (%s) & 31u; uint32_t __r = __a; if (__n) "
              "{ __r = (__n < %uu) ? (__a >> __n) : 0u;%s%s%s }",
              p.a.c_str(), mask, p.n.c_str(), w, carry.c_str(), result.c_str(), overflow.c_str());
      break;
    case Mnemonic::SAR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = (%s) & 31u; uint32_t __r = __a; if (__n) "
              "{ int32_t __sa = %s__a; uint32_t __sn = (__n >= %uu) ? (%uu - 1u) : __n; __r = "
              "((uint32_t)(__sa >> __sn)) & %s;%s%s%s }",
              p.a.c_str(), mask, p.n.c_str(), sign_cast(w), w, w, mask, carry.c_str(),
              result.c_str(), overflow.c_str());
      break;
    case Mnemonic::ROL:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = ((%s) & 31u) %% %uu; uint32_t __r = __n ? "
              "(((__a << __n) | (__a >> (%uu - __n))) & %s) : __a;%s%s",
              p.a.c_str(), mask, p.n.c_str(), w, w, mask, carry.c_str(), overflow.c_str());
      break;
    case Mnemonic::ROR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = ((%s) & 31u) %% %uu; uint32_t __r = __n ? "
              "(((__a >> __n) | (__a << (%uu - __n))) & %s) : __a;%s%s",
              p.a.c_str(), mask, p.n.c_str(), w, w, mask, carry.c_str(), overflow.c_str());
      break;
    // Rotates through the carry: the operand and CF form a value of W + 1 bits, so the
    // count (masked to 5 bits) is taken modulo W + 1; a remainder of 0 changes nothing.
    case Mnemonic::RCL:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = ((%s) & 31u) %% %uu; uint32_t __r = __a; if "
              "(__n) { uint64_t __v = ((uint64_t)c->cf << %uu) | __a; __v = ((__v << __n) | (__v >> "
              "(%uu - __n))) & ((2ull << %uu) - 1u); __r = (uint32_t)__v & %s;%s%s }",
              p.a.c_str(), mask, p.n.c_str(), w + 1, w, w + 1, w, mask, carry.c_str(),
              overflow.c_str());
      break;
    case Mnemonic::RCR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = ((%s) & 31u) %% %uu; uint32_t __r = __a; if "
              "(__n) { uint64_t __v = ((uint64_t)c->cf << %uu) | __a; __v = ((__v >> __n) | (__v << "
              "(%uu - __n))) & ((2ull << %uu) - 1u); __r = (uint32_t)__v & %s;%s%s }",
              p.a.c_str(), mask, p.n.c_str(), w + 1, w, w + 1, w, mask, carry.c_str(),
              overflow.c_str());
      break;
    default:
      return false;
  }
  appendf(out, "    { %s %s; }\n", body.c_str(), p.write.c_str());
  return true;
}

bool translate_double_shift(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  if (insn.op_count < 3) return false;
  const auto width = operand_width(insn, 0);
  if (!width || (*width != 16 && *width != 32)) return false;
  const unsigned w = *width;
  const auto a = read_operand(insn, 0, w);
  const auto b = read_operand(insn, 1, w);
  const auto n = read_operand(insn, 2, 8);
  const auto write = write_operand(insn, 0, w, "__r");
  if (!a || !b || !n || !write) return false;
  const char* mask = width_mask(w);
  // A count of exactly 16 is still defined for word operands (the whole source comes
  // in, CF is the last bit shifted out), and the shift expressions below give just that;
  // only greater counts leave the destination and the flags alone.
  const char* below = w == 16 ? "<=" : "<";
  const std::string overflow = overflow_tail(insn, w, ctx.live_flags, 2);
  std::string body;
  if (insn.mnemonic == Mnemonic::SHLD) {
    appendf(body,
            "uint32_t __a = (%s) & %s; uint32_t __b = (%s) & %s; uint32_t __n = (%s) & 31u; "
            "uint32_t __r = __a; if (__n && __n %s %uu) { c->cf = (__a >> (%uu - __n)) & 1u; __r = "
            "((__a << __n) | (__b >> (%uu - __n))) & %s; c->zf = (__r == 0); c->sf = (__r >> (%uu "
            "- 1u)) & 1u; c->pf = calc_pf((uint8_t)__r);%s }",
            a->c_str(), mask, b->c_str(), mask, n->c_str(), below, w, w, w, mask, w,
            overflow.c_str());
  } else {
    appendf(body,
            "uint32_t __a = (%s) & %s; uint32_t __b = (%s) & %s; uint32_t __n = (%s) & 31u; "
            "uint32_t __r = __a; if (__n && __n %s %uu) { c->cf = (__a >> (__n - 1u)) & 1u; __r = "
            "((__a >> __n) | (__b << (%uu - __n))) & %s; c->zf = (__r == 0); c->sf = (__r >> (%uu "
            "- 1u)) & 1u; c->pf = calc_pf((uint8_t)__r);%s }",
            a->c_str(), mask, b->c_str(), mask, n->c_str(), below, w, w, mask, w, overflow.c_str());
  }
  appendf(out, "    { %s %s; }\n", body.c_str(), write->c_str());
  return true;
}

const char* bit_update(Mnemonic m) {
  return m == Mnemonic::BTS   ? "__a | (1u << __b)"
         : m == Mnemonic::BTR ? "__a & ~(1u << __b)"
                              : "__a ^ (1u << __b)";
}

// A memory operand with a register offset addresses a bit string: the offset is signed
// and reaches the word or doubleword at address + size * (offset >> log2(bits)).
bool translate_bit_string(std::string& out, const Instruction& insn, unsigned width) {
  const auto addr = address_expr(insn);
  const auto offset = read_operand(insn, 1, width);
  if (!addr || !offset) return false;
  const bool word = width == 16;
  const char* cast = word ? "(uint32_t)(int32_t)(int16_t)" : "(uint32_t)";
  const unsigned shift = word ? 4u : 5u;
  const unsigned bytes = word ? 2u : 4u;
  const unsigned k = word ? 15u : 31u;
  const char* load = word ? "mem_r16" : "mem_r32";
  if (insn.mnemonic == Mnemonic::BT) {
    appendf(out,
            "    { uint32_t __o = %s(%s); uint32_t __p = %s + (uint32_t)((int32_t)__o >> %u) * %uu; "
            "c->cf = ((uint32_t)%s(c, __p) >> (__o & %uu)) & 1u; }\n",
            cast, offset->c_str(), addr->c_str(), shift, bytes, load, k);
    return true;
  }
  appendf(out,
          "    { uint32_t __o = %s(%s); uint32_t __p = %s + (uint32_t)((int32_t)__o >> %u) * %uu; "
          "uint32_t __a = %s(c, __p); uint32_t __b = __o & %uu; c->cf = (__a >> __b) & 1u; %s(c, __p, "
          "(%s)(%s)); }\n",
          cast, offset->c_str(), addr->c_str(), shift, bytes, load, k, word ? "mem_w16" : "mem_w32",
          word ? "uint16_t" : "uint32_t", bit_update(insn.mnemonic));
  return true;
}

bool translate_bit_test(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 2) return false;
  const auto width = operand_width(insn, 0);
  if (!width) return false;
  if (insn.ops[0].kind == OpKind::Memory && insn.ops[1].kind == OpKind::Register) {
    return translate_bit_string(out, insn, *width);
  }
  const unsigned k = *width == 16 ? 15u : 31u;
  const auto a = read_operand(insn, 0, *width);
  const auto b = read_operand(insn, 1, *width);
  if (!a || !b) return false;
  if (insn.mnemonic == Mnemonic::BT) {
    appendf(out, "    c->cf = ((uint32_t)(%s) >> ((uint32_t)(%s) & %uu)) & 1u;\n", a->c_str(),
            b->c_str(), k);
    return true;
  }
  const char* value = bit_update(insn.mnemonic);
  const auto write = write_operand(insn, 0, *width, "__r");
  if (!write) return false;
  appendf(out,
          "    { uint32_t __a = (uint32_t)(%s); uint32_t __b = (uint32_t)(%s) & %uu; c->cf = (__a "
          ">> __b) & 1u; uint32_t __r = %s; %s; }\n",
          a->c_str(), b->c_str(), k, value, write->c_str());
  return true;
}

bool translate_bit_scan(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 2) return false;
  const auto width = operand_width(insn, 0);
  if (!width) return false;
  const auto s = read_operand(insn, 1, *width);
  const auto write = write_operand(insn, 0, *width, "__idx");
  if (!s || !write) return false;
  const char* index = insn.mnemonic == Mnemonic::BSF ? "(uint32_t)__builtin_ctz(__v)"
                                                     : "31u - (uint32_t)__builtin_clz(__v)";
  appendf(out,
          "    { uint32_t __v = (uint32_t)(%s) & %s; c->zf = (__v == 0); if (__v) { uint32_t __idx "
          "= %s; %s; } }\n",
          s->c_str(), *width == 16 ? "0xFFFFu" : "0xFFFFFFFFu", index, write->c_str());
  return true;
}

bool translate_bswap(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 1) return false;
  const auto s = read_operand(insn, 0, 32);
  const auto write = write_operand(insn, 0, 32, "__builtin_bswap32(__v)");
  if (!s || !write) return false;
  appendf(out, "    { uint32_t __v = %s; %s; }\n", s->c_str(), write->c_str());
  return true;
}

constexpr FamilyEntry kShiftFamily[] = {
    {Mnemonic::SHL, translate_shift_rotate, writes_by_count(kFlagCf | kFlagZf | kFlagSf | kFlagPf)},
    {Mnemonic::SAL, translate_shift_rotate, writes_by_count(kFlagCf | kFlagZf | kFlagSf | kFlagPf)},
    {Mnemonic::SHR, translate_shift_rotate, writes_by_count(kFlagCf | kFlagZf | kFlagSf | kFlagPf)},
    {Mnemonic::SAR, translate_shift_rotate, writes_by_count(kFlagCf | kFlagZf | kFlagSf | kFlagPf)},
    {Mnemonic::ROL, translate_shift_rotate, writes_by_count(0)},
    {Mnemonic::ROR, translate_shift_rotate, writes_by_count(0)},
    {Mnemonic::RCL, translate_shift_rotate, reads_writes_by_count(kFlagCf, kFlagCf)},
    {Mnemonic::RCR, translate_shift_rotate, reads_writes_by_count(kFlagCf, kFlagCf)},
    {Mnemonic::SHLD, translate_double_shift},
    {Mnemonic::SHRD, translate_double_shift},
    {Mnemonic::BT, translate_bit_test, writes(kFlagCf)},
    {Mnemonic::BTS, translate_bit_test, writes(kFlagCf)},
    {Mnemonic::BTR, translate_bit_test, writes(kFlagCf)},
    {Mnemonic::BTC, translate_bit_test, writes(kFlagCf)},
    {Mnemonic::BSF, translate_bit_scan, writes(kFlagZf)},
    {Mnemonic::BSR, translate_bit_scan, writes(kFlagZf)},
    {Mnemonic::BSWAP, translate_bswap},
};

}  // namespace

std::span<const FamilyEntry> shift_family() { return kShiftFamily; }

}  // namespace umbra
