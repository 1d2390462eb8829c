// Shifts, rotates, double shifts and bit instructions. Shifts and rotates compute
// only the live flags (never OF); SHLD, SHRD and the bit instructions always
// write theirs.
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
    default:
      break;
  }
  return tail;
}

bool translate_shift_rotate(std::string& out, const Instruction& insn, const TranslateContext& ctx) {
  const auto parts = render_shift(insn);
  if (!parts) return false;
  const ShiftParts& p = *parts;
  const bool rotate = insn.mnemonic == Mnemonic::ROL || insn.mnemonic == Mnemonic::ROR;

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
  std::string body;
  switch (insn.mnemonic) {
    case Mnemonic::SHL:
    case Mnemonic::SAL:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = (%s) & 31u; uint32_t __r = __a; if (__n) "
              "{ __r = (__n < %uu) ? ((__a << __n) & %s) : 0u;%s%s }",
              p.a.c_str(), mask, p.n.c_str(), w, mask, carry.c_str(), result.c_str());
      break;
    case Mnemonic::SHR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = (%s) & 31u; uint32_t __r = __a; if (__n) "
              "{ __r = (__n < %uu) ? (__a >> __n) : 0u;%s%s }",
              p.a.c_str(), mask, p.n.c_str(), w, carry.c_str(), result.c_str());
      break;
    case Mnemonic::SAR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = (%s) & 31u; uint32_t __r = __a; if (__n) "
              "{ int32_t __sa = %s__a; uint32_t __sn = (__n >= %uu) ? (%uu - 1u) : __n; __r = "
              "((uint32_t)(__sa >> __sn)) & %s;%s%s }",
              p.a.c_str(), mask, p.n.c_str(), sign_cast(w), w, w, mask, carry.c_str(),
              result.c_str());
      break;
    case Mnemonic::ROL:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = ((%s) & 31u) %% %uu; uint32_t __r = __n ? "
              "(((__a << __n) | (__a >> (%uu - __n))) & %s) : __a;%s",
              p.a.c_str(), mask, p.n.c_str(), w, w, mask, carry.c_str());
      break;
    case Mnemonic::ROR:
      appendf(body,
              "uint32_t __a = (%s) & %s; uint32_t __n = ((%s) & 31u) %% %uu; uint32_t __r = __n ? "
              "(((__a >> __n) | (__a << (%uu - __n))) & %s) : __a;%s",
              p.a.c_str(), mask, p.n.c_str(), w, w, mask, carry.c_str());
      break;
    default:
      return false;
  }
  appendf(out, "    { %s %s; }\n", body.c_str(), p.write.c_str());
  return true;
}

bool translate_double_shift(std::string& out, const Instruction& insn, const TranslateContext&) {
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
  std::string body;
  if (insn.mnemonic == Mnemonic::SHLD) {
    appendf(body,
            "uint32_t __a = (%s) & %s; uint32_t __b = (%s) & %s; uint32_t __n = (%s) & 31u; "
            "uint32_t __r = __a; if (__n && __n %s %uu) { c->cf = (__a >> (%uu - __n)) & 1u; __r = "
            "((__a << __n) | (__b >> (%uu - __n))) & %s; c->zf = (__r == 0); c->sf = (__r >> (%uu "
            "- 1u)) & 1u; c->pf = calc_pf((uint8_t)__r); }",
            a->c_str(), mask, b->c_str(), mask, n->c_str(), below, w, w, w, mask, w);
  } else {
    appendf(body,
            "uint32_t __a = (%s) & %s; uint32_t __b = (%s) & %s; uint32_t __n = (%s) & 31u; "
            "uint32_t __r = __a; if (__n && __n %s %uu) { c->cf = (__a >> (__n - 1u)) & 1u; __r = "
            "((__a >> __n) | (__b << (%uu - __n))) & %s; c->zf = (__r == 0); c->sf = (__r >> (%uu "
            "- 1u)) & 1u; c->pf = calc_pf((uint8_t)__r); }",
            a->c_str(), mask, b->c_str(), mask, n->c_str(), below, w, w, mask, w);
  }
  appendf(out, "    { %s %s; }\n", body.c_str(), write->c_str());
  return true;
}

bool translate_bit_test(std::string& out, const Instruction& insn, const TranslateContext&) {
  if (insn.op_count < 2) return false;
  const auto width = operand_width(insn, 0);
  if (!width) return false;
  const unsigned k = *width == 16 ? 15u : 31u;
  const auto a = read_operand(insn, 0, *width);
  const auto b = read_operand(insn, 1, *width);
  if (!a || !b) return false;
  if (insn.mnemonic == Mnemonic::BT) {
    appendf(out, "    c->cf = ((uint32_t)(%s) >> ((uint32_t)(%s) & %uu)) & 1u;\n", a->c_str(),
            b->c_str(), k);
    return true;
  }
  const char* value = insn.mnemonic == Mnemonic::BTS   ? "__a | (1u << __b)"
                      : insn.mnemonic == Mnemonic::BTR ? "__a & ~(1u << __b)"
                                                       : "__a ^ (1u << __b)";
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
    {Mnemonic::SHL, translate_shift_rotate},  {Mnemonic::SAL, translate_shift_rotate},
    {Mnemonic::SHR, translate_shift_rotate},  {Mnemonic::SAR, translate_shift_rotate},
    {Mnemonic::ROL, translate_shift_rotate},  {Mnemonic::ROR, translate_shift_rotate},
    {Mnemonic::SHLD, translate_double_shift}, {Mnemonic::SHRD, translate_double_shift},
    {Mnemonic::BT, translate_bit_test},       {Mnemonic::BTS, translate_bit_test},
    {Mnemonic::BTR, translate_bit_test},      {Mnemonic::BTC, translate_bit_test},
    {Mnemonic::BSF, translate_bit_scan},      {Mnemonic::BSR, translate_bit_scan},
    {Mnemonic::BSWAP, translate_bswap},
};

}  // namespace

std::span<const FamilyEntry> shift_family() { return kShiftFamily; }

}  // namespace umbra
