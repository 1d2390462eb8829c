// Differential test of the lifted code against Unicorn and, where Unicorn departs from it,
// against this processor. Every form of forms.cpp (the table,
// then the instructions of the sample program's compiler listings) sits in its own function
// of a real PE32 image; the lifter translated that image once and its chunk is linked into
// this program. Forms that the lifter left as stub lines are listed and fail the run. For
// each form and each of many random states (registers, flags, a random data page and stack
// page, and for x87 forms the register stack) the same bytes run in Unicorn and as lifted C;
// the registers, the pushed flags word and both memory pages must agree, and after an x87
// form also TOP, the control word and every x87 register in use.
//
// Where Unicorn differs from the Intel manual, the manual wins:
//   - FCOMI, FCOMIP, FUCOMI, FUCOMIP clear OF and SF (and AF); Unicorn keeps their old values.
//     After a form that ends in one of them the expected flags word has OF and SF clear, and
//     the run counts the states where Unicorn's differed.
//   - FSTP of a signalling NaN to a double stores it quiet; Unicorn stores it signalling. The
//     expected double has the quiet bit set (counted likewise).
//   - LOCK NEG: Unicorn computes the flags from the wrong operands. The form's expected
//     outcome is Unicorn's for NEG without the prefix.
//   - REP BSF (F3 0F BC): Unicorn runs TZCNT, a processor of the game's time BSF. Listed forms
//     draw a nonzero source and compare no flags.
// Where Unicorn departs from the processor, the reference is this processor: forms marked
// kCpuOracle run in cpu_oracle.exe under Wine32 (the transcendental instructions, FSCALE
// under precision control, the constants under rounding control, exception flags, stack
// overflow and underflow, FNSTENV and FNSAVE, whose instruction and operand pointers the
// forms clear).
//
// What is not compared, once for all forms:
//   - AF: not modelled by the lifted code.
//   - DIV and IDIV by zero or with a quotient that does not fit: the processor faults. Such
//     states are not compared with Unicorn; the lifted code must raise the divide error
//     there as well (recomp_divide_error), and nowhere else.
//   - CPUID: the lifted code gives fixed answers; it is not a form here.
//   - x87 (what is compared): registers bit for bit as 80-bit extended reals, and the registers
//     in use; stored values exactly; of the status word TOP, and C0, C2 and C3 after
//     compares (C1 too after FXAM and FPREM). Each state has a random precision and rounding
//     control. C1 as the round-up indicator after arithmetic is not modelled; forms that read
//     the status word after arithmetic clear it.
//   - Flags that x86 leaves undefined after an instruction (listed per form, and per state
//     for shift counts: OF is defined for a masked count of 1 only), also where a form's
//     live-flag readers store them.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu_oracle_host.h"
#include "forms.h"
#include "lifted_bridge.h"

using namespace umbra::diff;

namespace {

constexpr uint32_t kEndOffset = kTailOffset + 1;  // the RET after PUSHFD
const char* const kRegNames[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// The x87 registers as both sides see them: physical registers, TOP, and the control and
// status words. The tag word (two bits per physical register, 3 = empty) is the oracle's.
struct Fpu {
  uint8_t regs[8][10] = {};  // 80-bit extended reals
  uint32_t top = 0;
  uint16_t cw = 0x037F;
  uint16_t sw = 0;
  uint16_t tags = 0xFFFF;
};

// Registers in use (bit r: physical register r) of a tag word.
uint16_t in_use(uint16_t tags) {
  uint16_t bits = 0;
  for (int r = 0; r < 8; ++r) {
    if (((tags >> (2 * r)) & 3u) != 3u) bits = uint16_t(bits | (1u << r));
  }
  return bits;
}

// XMM0-7 and MXCSR, and MM0-7 (the significands of the x87 physical registers).
struct Vector {
  uint8_t xmm[8][16] = {};
  uint32_t mxcsr = 0x1F80;
  uint64_t mm[8] = {};
};

struct State {
  uint32_t gpr[8] = {};
  uint32_t eflags = 0;
  Fpu fpu;
  Vector vec;
  std::vector<uint8_t> data = std::vector<uint8_t>(kDataSize);
  std::vector<uint8_t> stack = std::vector<uint8_t>(kStackSize);
};

struct Outcome {
  uint32_t gpr[8] = {};
  uint32_t flags_word = 0;  // what the PUSHFD after the form stored
  Fpu fpu;
  Vector vec;
  std::vector<uint8_t> data, stack;
};

// ---- Image ----------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) return 0;
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (uint32_t(b[off + 3]) << 24);
}

struct TextSection {
  uint32_t va = 0;
  std::vector<uint8_t> bytes;
};

std::optional<TextSection> find_text(const std::vector<uint8_t>& pe) {
  const uint32_t nt = le32(pe, 0x3C);
  const uint32_t image_base = le32(pe, nt + 0x34);
  const uint32_t sections = le32(pe, nt + 4) >> 16;
  const uint32_t opt_size = le32(pe, nt + 0x14) & 0xFFFF;
  for (uint32_t k = 0; k < sections; ++k) {
    const size_t h = nt + 24 + opt_size + k * 40;
    if (h + 40 > pe.size()) break;
    if (std::memcmp(&pe[h], ".text", 6) != 0) continue;
    const uint32_t raw_size = le32(pe, h + 16), raw_ptr = le32(pe, h + 20);
    if (uint64_t(raw_ptr) + raw_size > pe.size()) return std::nullopt;
    return TextSection{image_base + le32(pe, h + 12),
                       std::vector<uint8_t>(pe.begin() + raw_ptr, pe.begin() + raw_ptr + raw_size)};
  }
  return std::nullopt;
}

// The 80-bit extended real of a double (exact): a 64-bit significand with an explicit
// integer bit, then sign and a 15-bit exponent biased by 16383. Registers travel through
// Unicorn and the lifted side in this format.
void to_extended(double d, uint8_t out[10]) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  const uint16_t sign = uint16_t(bits >> 63) << 15;
  const int exp = int(bits >> 52) & 0x7FF;
  const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  uint64_t significand = 0;
  uint16_t top = sign;
  if (exp == 0x7FF) {  // infinity or NaN
    significand = (uint64_t(1) << 63) | (frac << 11);
    top |= 0x7FFF;
  } else if (exp != 0 || frac != 0) {
    int e = exp == 0 ? -1022 : exp - 1023;
    significand = exp == 0 ? frac << 11 : (uint64_t(1) << 63) | (frac << 11);
    while (!(significand >> 63)) {  // a subnormal double is normal here
      significand <<= 1;
      --e;
    }
    top |= uint16_t(e + 16383);
  }
  std::memcpy(out, &significand, 8);
  std::memcpy(out + 8, &top, 2);
}

// ---- States ---------------------------------------------------------------------------

// splitmix64: fast, and seeded per form so that every form sees the same states on
// every run.
struct Rng {
  using result_type = uint32_t;
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  static constexpr uint32_t min() { return 0; }
  static constexpr uint32_t max() { return 0xFFFFFFFFu; }
  uint64_t next64() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t operator()() { return uint32_t(next64() >> 32); }
  void fill(std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 8) {
      const uint64_t v = next64();
      std::memcpy(&bytes[at], &v, std::min<size_t>(8, bytes.size() - at));
    }
  }
};

uint32_t draw_value(Rng& rng) {
  static const uint32_t kSpecial[] = {0,      1,          2,          0x7f,       0x80,
                                      0xff,   0x7fff,     0x8000,     0xffff,     0x10000,
                                      0x100,  0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe,
                                      0xff00, 0x80008080, 0x00ff00ff, 0x0000ff80, 0xffff7fff};
  switch (rng() % 8) {
    case 0: return kSpecial[rng() % std::size(kSpecial)];
    case 1: return rng() % 64;
    case 2: return uint32_t(0) - rng() % 64;
    case 3: return kSpecial[rng() % std::size(kSpecial)] ^ (1u << (rng() % 32));
    default: return rng();
  }
}

double unit_interval(Rng& rng) { return std::uniform_real_distribution<double>(0.5, 1.0)(rng); }

// Finite operands stay small (FSIN and friends); the others include NaNs, infinities,
// denormals and magnitudes beyond the 16-, 32- and 64-bit integer ranges.
double draw_double(Rng& rng, bool finite) {
  const double sign = (rng() & 1) ? -1.0 : 1.0;
  if (!finite) {
    switch (rng() % 16) {
      case 0: return (rng() & 1) ? NAN : sign * INFINITY;
      case 1: return sign * std::ldexp(unit_interval(rng), -1022 - int(rng() % 53));
      case 2: return sign * std::ldexp(unit_interval(rng), 15 + int(rng() % 52));
      default: break;
    }
  }
  switch (rng() % 6) {
    case 0: return (rng() & 1) ? 0.0 : -0.0;
    case 1: return sign * double(rng() % 100);
    case 2: return sign * (double(rng() % 100) + 0.5);
    case 3: return sign * std::ldexp(unit_interval(rng), int(rng() % 35) - 20);
    default: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
  }
}

template <typename T>
void put(std::vector<uint8_t>& page, uint32_t off, T v) {
  std::memcpy(page.data() + off, &v, sizeof v);
}

// An 80-bit extended real in every valid class: normals across and beyond the double range
// (and ties between two doubles), denormals, zeros, infinities, quiet and signalling NaNs.
void draw_extended(uint8_t out[10], Rng& rng) {
  const uint16_t sign = uint16_t((rng() & 1) << 15);
  uint64_t m = rng.next64() | (uint64_t(1) << 63);
  int exp = 16383 + int(rng() % 80) - 40;
  switch (rng() % 12) {
    case 0: exp = 16383 - 1022 - int(rng() % 70); break;         // double denormals and below
    case 1: exp = 16383 + 1020 + int(rng() % 8); break;          // near double overflow
    case 2: exp = 1 + int(rng() % 0x7FFD); break;                // anywhere
    case 3: m = (m & ~uint64_t(0x7FF)) | 0x400; break;           // a tie between two doubles
    case 4: m = (m & ~uint64_t(0x7FF)) | 0x3FF; break;
    case 5: exp = 0; m &= ~(uint64_t(1) << 63); break;           // denormal
    case 6: exp = 0; m = 0; break;                               // zero
    case 7: exp = 0x7FFF; m = uint64_t(1) << 63; break;          // infinity
    case 8: exp = 0x7FFF; if ((m << 1) == 0) m |= 1; break;      // NaN, quiet or signalling
    default: break;
  }
  const uint16_t top = uint16_t(sign | exp);
  std::memcpy(out, &m, 8);
  std::memcpy(out + 8, &top, 2);
}

void put_extended(std::vector<uint8_t>& page, uint32_t off, Rng& rng) {
  draw_extended(page.data() + off, rng);
}

// A control word with each precision control (24, 53 or 64 bits) and rounding control.
uint16_t draw_control_word(Rng& rng) {
  static const uint16_t kPrecision[] = {0x0000, 0x0200, 0x0300};
  return uint16_t(0x007F | kPrecision[rng() % 3] | (rng() % 4) << 10);
}

// 32 or 64 bits of a lane: quiet and signalling NaNs, infinities, denormals, zeros, the
// integer limits, values that round differently in each mode, or random bits.
uint64_t draw_lane(Rng& rng, bool wide) {
  const uint64_t sign = (rng() & 1) ? (wide ? uint64_t(1) << 63 : uint64_t(1) << 31) : 0;
  const uint64_t exp = wide ? 0x7FF0000000000000ull : 0x7F800000u;
  const uint64_t quiet = wide ? 0x0008000000000000ull : 0x00400000u;
  const uint64_t frac = wide ? 0x000FFFFFFFFFFFFFull : 0x007FFFFFu;
  const uint64_t bits = rng.next64();
  const double d = draw_double(rng, false);
  switch (rng() % 12) {
    case 0: return sign | exp | quiet | (bits & frac);                          // quiet NaN
    case 1: return sign | exp | ((bits & frac & ~quiet) | 1);                   // signalling NaN
    case 2: return sign | exp;                                                  // infinity
    case 3: return sign | ((bits & frac) | 1);                                  // denormal
    case 4: return sign;                                                        // zero
    case 5: {                                                                   // integer limits
      const double v = (rng() & 1) ? 2147483648.0 - (rng() % 3) * 0.5 : -2147483648.5 + (rng() % 3) * 0.5;
      if (wide) { uint64_t u; std::memcpy(&u, &v, 8); return u; }
      const float f = float(v); uint32_t u; std::memcpy(&u, &f, 4); return u;
    }
    case 6: return wide ? bits : uint32_t(bits);                                // any bits
    case 7: return wide ? uint64_t(int64_t(int32_t(draw_value(rng)))) : draw_value(rng);
    default: {
      if (wide) { uint64_t u; std::memcpy(&u, &d, 8); return u; }
      const float f = float(d); uint32_t u; std::memcpy(&u, &f, 4); return u;
    }
  }
}

void draw_lanes(Rng& rng, uint8_t* bytes, size_t size) {
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint64_t v;
    if (rng() & 1) {
      v = draw_lane(rng, true);
    } else {
      v = draw_lane(rng, false) | draw_lane(rng, false) << 32;
    }
    if (rng() % 8 == 0 && at >= 8) std::memcpy(&v, bytes + at - 8, 8);  // equal lanes
    std::memcpy(bytes + at, &v, 8);
  }
}

State draw_state(const Form& form, Rng& rng) {
  State s;
  rng.fill(s.data);
  rng.fill(s.stack);
  if ((form.options & kSmallEcx) && (rng() & 1)) {
    for (auto& b : s.data) b &= 1;  // long runs of equal elements for the repeated compares
  }
  for (int r : {0, 1, 2, 3, 5, 6, 7}) {
    s.gpr[r] = (form.pointers >> r) & 1 ? kDataBase + 0x800 + rng() % 0x1000
               : (form.small >> r) & 1  ? rng() % 64
                                        : draw_value(rng);
  }
  s.gpr[4] = kStackTop + (rng() % 64) * 4;
  s.eflags = 0x202 | (rng() & kModelledFlags);

  for (int r = 0; r < 8; ++r) {
    if (((form.nonzero >> r) & 1) && s.gpr[r] == 0) s.gpr[r] = 1;
  }
  if (form.options & kSmallEcx) s.gpr[1] = rng() % 17;
  if (form.options & kBitIndex) s.gpr[1] = uint32_t(int32_t(rng() % 512) - 256);
  if (form.options & kEbpFrame) s.gpr[5] = s.gpr[4] + (rng() % 16) * 4;
  if (form.options & kFlagsWordOnStack) {
    put<uint32_t>(s.stack, s.gpr[4] - kStackBase, 0x202 | (rng() & kModelledFlags));
  }
  if ((form.options & kDivide) && rng() % 4 != 0) {
    s.gpr[2] = rng() % 4;
    s.gpr[0] = (s.gpr[0] & 0xFFFF00FFu) | ((rng() % 4) << 8);
  }
  if (form.options & kFpu) {
    const bool finite = form.options & kFpuFinite;
    const uint32_t at = s.gpr[6] - kDataBase;
    for (uint32_t k = 0; k < 4; ++k) put<double>(s.data, at + 8 * k, draw_double(rng, finite));
    if (rng() % 4 == 0) std::memcpy(&s.data[at + 8], &s.data[at], 8);  // equal operands
    for (uint32_t k = 0; k < 4; ++k) put<float>(s.data, at + 32 + 4 * k, float(draw_double(rng, finite)));
    for (uint32_t k = 0; k < 4; ++k) {
      put<int32_t>(s.data, at + 48 + 4 * k, int32_t(rng() % 200001) - 100000);
    }
    for (uint32_t k = 0; k < 4; ++k) put<int16_t>(s.data, at + 64 + 2 * k, int16_t(rng()));
    put<int16_t>(s.data, at + 68, int16_t(int(rng() % 41) - 20));  // an FSCALE exponent
    // A qword integer near zero, or anywhere in the 64-bit range (beyond 2^53 no double
    // holds it).
    put<int64_t>(s.data, at + 72, (rng() & 1) ? int64_t(rng.next64())
                                              : int64_t(uint64_t(rng()) << 20 | rng()) - (int64_t(1) << 40));
    put<uint16_t>(s.data, at + 80, draw_control_word(rng));
    s.fpu.cw = draw_control_word(rng);
    // A scale beyond the int range, or an infinite one.
    const double huge = std::ldexp(unit_interval(rng), 32 + int(rng() % 990));
    put<double>(s.data, at + 88,
                ((rng() & 1) ? -1.0 : 1.0) * (rng() % 8 == 0 && !finite ? INFINITY : huge));
    put_extended(s.data, at + 96, rng);
    put_extended(s.data, at + 112, rng);
  }
  if (form.options & kFpuStack) {
    // Every register but the one below TOP is in use, so that one push is legal.
    const bool finite = form.options & kFpuFinite;
    for (auto& r : s.fpu.regs) {
      if (!finite && rng() % 3 == 0) {
        draw_extended(r, rng);  // values no double holds; a NaN quiet, as loads leave it
        uint64_t m;
        std::memcpy(&m, r, 8);
        if ((r[9] & 0x7F) == 0x7F && r[8] == 0xFF && (m << 1) != 0) r[7] |= 0x40;
      } else {
        to_extended(draw_double(rng, finite), r);
      }
    }
    s.fpu.top = rng() % 8;
    s.fpu.sw = uint16_t(s.fpu.top << 11);
    s.fpu.tags = uint16_t(3u << (2 * ((s.fpu.top + 7) % 8)));
  }
  if (form.options & kSse) {
    for (auto& x : s.vec.xmm) draw_lanes(rng, x, 16);
    draw_lanes(rng, s.data.data(), s.data.size());
    // Every rounding mode, every exception masked, no flags (Unicorn sets none), no FTZ
    // and no DAZ (Unicorn ignores FTZ): flags, FTZ and DAZ are checked on this CPU.
    s.vec.mxcsr = 0x1F80u | (rng() % 4) << 13;
    const uint32_t at = s.gpr[6] - kDataBase + 32;  // an MXCSR image for LDMXCSR
    if (at <= kDataSize - 4) put<uint32_t>(s.data, at, 0x1F80u | (rng() % 4) << 13);
  }
  if (form.options & kMmx) {
    for (auto& m : s.vec.mm) m = uint64_t(draw_value(rng)) << 32 | draw_value(rng);
    s.fpu.top = rng() % 8;  // an MMX instruction sets it to 0
    s.fpu.sw = uint16_t(s.fpu.top << 11);
  }
  if (form.aligned_base >= 0) {
    uint32_t& base = s.gpr[form.aligned_base];
    base -= (base + uint32_t(form.aligned_disp)) & 15u;
  }
  return s;
}

// Flags that x86 leaves undefined in this state, and whether the state is skipped.
struct Judgement {
  uint32_t undefined = 0;
  bool skip = false;
};

Judgement judge(const Form& form, const State& s) {
  Judgement j{form.undefined, false};
  if (form.shift == Shift::none) return j;
  const uint32_t n = uint32_t(form.count >= 0 ? form.count : s.gpr[1] & 0xFF) & 31u;
  if (n == 0) return j;  // nothing changes
  if (n != 1) j.undefined |= kOF;
  switch (form.shift) {
    case Shift::shl:
    case Shift::shr:
      if (n >= form.width) j.undefined |= kCF;
      break;
    case Shift::shld:
    case Shift::shrd:
      if (n > form.width) j.skip = true;  // result and flags undefined
      break;
    default:
      break;
  }
  return j;
}

// ---- Unicorn ----------------------------------------------------------------------------

const int kUcRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

struct Oracle {
  uc_engine* uc = nullptr;
  int interrupt = -1;
  const TextSection* text = nullptr;
};

void on_interrupt(uc_engine* uc, uint32_t intno, void* user) {
  static_cast<Oracle*>(user)->interrupt = int(intno);
  uc_emu_stop(uc);
}

// A descriptor table with flat code and data segments and a data segment based at kFsBase.
// SS, DS and ES are loaded with the flat one as well: Unicorn keeps its memory consistent
// only when all data segments come from the table. It lives on a page only the oracle sees.
constexpr uint32_t kGdtBase = 0x30000;

uint64_t descriptor(uint64_t base, uint64_t access) {
  const uint64_t limit = 0xFFFFF;  // 4 GiB in pages
  return (limit & 0xFFFF) | ((base & 0xFFFFFF) << 16) | (access << 40) |
         (((limit >> 16) & 0xF) << 48) | (uint64_t(0xC) << 52) | ((base >> 24) << 56);
}

bool load_segments(uc_engine* uc) {
  const uint64_t gdt[4] = {0, descriptor(0, 0x9A), descriptor(0, 0x92), descriptor(kFsBase, 0x92)};
  uc_x86_mmr gdtr{0, kGdtBase, sizeof gdt - 1, 0};
  const uint32_t flat = 0x10, fs = 0x18;
  return uc_mem_write(uc, kGdtBase, gdt, sizeof gdt) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_SS, &flat) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_DS, &flat) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_ES, &flat) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_FS, &fs) == UC_ERR_OK;
}

bool open_oracle(Oracle& o, const TextSection& text) {
  o.text = &text;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &o.uc) != UC_ERR_OK) return false;
  const uint32_t size = (uint32_t(text.bytes.size()) + 0xFFF) & ~0xFFFu;
  uc_hook hook;
  return uc_mem_map(o.uc, text.va, size, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
         uc_mem_write(o.uc, text.va, text.bytes.data(), text.bytes.size()) == UC_ERR_OK &&
         uc_mem_map(o.uc, kDataBase, kDataSize, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
         uc_mem_map(o.uc, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
         uc_mem_map(o.uc, kGdtBase, 0x1000, UC_PROT_READ) == UC_ERR_OK &&
         uc_hook_add(o.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &o, 1,
                     0) == UC_ERR_OK &&
         load_segments(o.uc);
}

void write_fpu(uc_engine* uc, const Fpu& f) {
  for (int r = 0; r < 8; ++r) {
    uint8_t bytes[16] = {};
    std::memcpy(bytes, f.regs[r], 10);
    uc_reg_write(uc, UC_X86_REG_FP0 + r, bytes);
  }
  uint32_t cw = f.cw, sw = f.sw, tags = f.tags;
  uc_reg_write(uc, UC_X86_REG_FPCW, &cw);
  uc_reg_write(uc, UC_X86_REG_FPSW, &sw);
  uc_reg_write(uc, UC_X86_REG_FPTAG, &tags);
}

Fpu read_fpu(uc_engine* uc) {
  Fpu f;
  for (int r = 0; r < 8; ++r) {
    uint8_t bytes[16] = {};
    uc_reg_read(uc, UC_X86_REG_FP0 + r, bytes);
    std::memcpy(f.regs[r], bytes, 10);
  }
  uint32_t cw = 0, sw = 0, tags = 0;
  uc_reg_read(uc, UC_X86_REG_FPCW, &cw);
  uc_reg_read(uc, UC_X86_REG_FPSW, &sw);
  uc_reg_read(uc, UC_X86_REG_FPTAG, &tags);
  f.cw = uint16_t(cw);
  f.sw = uint16_t(sw);
  f.top = (sw >> 11) & 7u;
  f.tags = uint16_t(tags);
  return f;
}

void write_vector(uc_engine* uc, const Vector& v, bool mmx) {
  for (int r = 0; r < 8; ++r) uc_reg_write(uc, UC_X86_REG_XMM0 + r, v.xmm[r]);
  uint32_t mxcsr = v.mxcsr;
  uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);
  if (!mmx) return;
  for (int r = 0; r < 8; ++r) {
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &v.mm[r], 8);
    bytes[8] = bytes[9] = 0xFF;  // as an MMX write leaves the register
    uc_reg_write(uc, UC_X86_REG_FP0 + r, bytes);
  }
}

Vector read_vector(uc_engine* uc) {
  Vector v;
  for (int r = 0; r < 8; ++r) uc_reg_read(uc, UC_X86_REG_XMM0 + r, v.xmm[r]);
  uc_reg_read(uc, UC_X86_REG_MXCSR, &v.mxcsr);
  for (int r = 0; r < 8; ++r) {
    uint8_t bytes[16] = {};
    uc_reg_read(uc, UC_X86_REG_FP0 + r, bytes);
    std::memcpy(&v.mm[r], bytes, 8);
  }
  return v;
}

// Runs the form in Unicorn. Returns an error text, "" on success, or nullopt when the
// processor raised a divide error.
std::optional<std::string> run_oracle(Oracle& o, const Form& form, uint32_t va, const State& s,
                                      Outcome& out) {
  uc_engine* uc = o.uc;
  uc_mem_write(uc, kDataBase, s.data.data(), kDataSize);
  uc_mem_write(uc, kStackBase, s.stack.data(), kStackSize);
  for (int r = 0; r < 8; ++r) uc_reg_write(uc, kUcRegs[r], &s.gpr[r]);
  uint32_t eflags = s.eflags;
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
  write_fpu(uc, s.fpu);
  if (form.options & (kSse | kMmx)) write_vector(uc, s.vec, form.options & kMmx);
  o.interrupt = -1;
  const uc_err err = uc_emu_start(uc, va, va + kEndOffset, 0, 100000);
  if (o.interrupt >= 0) {
    // Without a descriptor table the exception leaves the engine unusable: start afresh.
    uc_close(uc);
    const int interrupt = o.interrupt;
    if (!open_oracle(o, *o.text)) return "cannot set up Unicorn again";
    o.interrupt = interrupt;
  }
  if (o.interrupt == 0 && (form.options & kDivide)) return std::nullopt;
  if (o.interrupt >= 0) return "oracle raised interrupt " + std::to_string(o.interrupt);
  if (err != UC_ERR_OK) return std::string("oracle failed: ") + uc_strerror(err);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  if (eip != va + kEndOffset) return "oracle stopped before the end of the form";
  for (int r = 0; r < 8; ++r) uc_reg_read(uc, kUcRegs[r], &out.gpr[r]);
  out.fpu = read_fpu(uc);
  if (form.options & (kSse | kMmx)) out.vec = read_vector(uc);
  out.data.resize(kDataSize);
  out.stack.resize(kStackSize);
  uc_mem_read(uc, kDataBase, out.data.data(), kDataSize);
  uc_mem_read(uc, kStackBase, out.stack.data(), kStackSize);
  const uint32_t esp = out.gpr[4];
  if (esp < kStackBase || esp + 4 > kStackBase + kStackSize) return "oracle ESP left the stack";
  std::memcpy(&out.flags_word, &out.stack[esp - kStackBase], 4);
  std::memset(&out.stack[esp - kStackBase], 0, 4);  // compared as flags, not as memory
  out.gpr[4] = esp + 4;  // as after the RET that the lifted code executed
  return std::string();
}

// ---- This processor (the CPU oracle under Wine32) ----------------------------------------

static_assert(kTailOffset + 1 == ORACLE_CODE_BYTES, "the oracle copies each form up to its PUSHFD");
static_assert(kDataBase == ORACLE_DATA_BASE && kStackBase == ORACLE_STACK_BASE &&
                  kDataSize == ORACLE_PAGE_SIZE && kStackSize == ORACLE_PAGE_SIZE,
              "the oracle's pages are the harness's");

// The FNSAVE image of an x87 state: environment, then ST(0) to ST(7).
void to_image(const Fpu& f, uint8_t img[ORACLE_FPU_IMAGE]) {
  std::memset(img, 0, ORACLE_FPU_IMAGE);
  uint16_t tw = 0;
  for (int r = 0; r < 8; ++r) {
    if (((f.tags >> (2 * r)) & 3u) == 3u) tw = uint16_t(tw | 3u << (2 * r));
  }
  const uint16_t sw = uint16_t((f.sw & ~0x3800u) | (f.top & 7u) << 11);
  std::memcpy(img + 0, &f.cw, 2);
  std::memcpy(img + 4, &sw, 2);
  std::memcpy(img + 8, &tw, 2);
  for (uint32_t i = 0; i < 8; ++i) std::memcpy(img + 28 + 10 * i, f.regs[(f.top + i) & 7u], 10);
}

Fpu from_image(const uint8_t img[ORACLE_FPU_IMAGE]) {
  Fpu f;
  std::memcpy(&f.cw, img + 0, 2);
  std::memcpy(&f.sw, img + 4, 2);
  std::memcpy(&f.tags, img + 8, 2);
  f.top = (f.sw >> 11) & 7u;
  for (uint32_t i = 0; i < 8; ++i) std::memcpy(f.regs[(f.top + i) & 7u], img + 28 + 10 * i, 10);
  return f;
}

OracleRequest cpu_request(const Form& form, uint32_t va, const State& s) {
  OracleRequest r{};
  r.slot_va = va;
  r.pointers = uint32_t(form.pointers) | (1u << 4) | ((form.options & kEbpFrame) ? 1u << 5 : 0u);
  std::copy(std::begin(s.gpr), std::end(s.gpr), r.gpr);
  r.eflags = s.eflags;
  to_image(s.fpu, r.fpu);
  std::memcpy(r.data, s.data.data(), kDataSize);
  std::memcpy(r.stack, s.stack.data(), kStackSize);
  return r;
}

std::string cpu_outcome(const OracleOutcome& o, Outcome& out) {
  std::copy(std::begin(o.gpr), std::end(o.gpr), out.gpr);
  out.fpu = from_image(o.fpu);
  out.data.assign(o.data, o.data + kDataSize);
  out.stack.assign(o.stack, o.stack + kStackSize);
  const uint32_t esp = out.gpr[4];
  if (esp < kStackBase || esp + 4 > kStackBase + kStackSize) return "CPU oracle: ESP left the stack";
  std::memcpy(&out.flags_word, &out.stack[esp - kStackBase], 4);
  std::memset(&out.stack[esp - kStackBase], 0, 4);
  out.gpr[4] = esp + 4;
  return std::string();
}

// ---- Lifted side -------------------------------------------------------------------------

struct GuestSpace {
  uint8_t* base = nullptr;
  uint64_t size = 0;
};

// The whole 32-bit space is reserved and only the two pages are accessible, so that a
// wrong address in lifted code stops the run instead of reading host memory.
std::optional<GuestSpace> reserve_guest_space() {
  const uint64_t size = (uint64_t(1) << 32) + 0x10000;
  void* p = mmap(nullptr, DIFF_STATE_SPAN + size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return std::nullopt;
  // The processor state lives in front of guest address 0.
  if (mprotect(p, DIFF_STATE_SPAN, PROT_READ | PROT_WRITE) != 0) return std::nullopt;
  auto* base = static_cast<uint8_t*>(p) + DIFF_STATE_SPAN;
  if (mprotect(base + kDataBase, kDataSize, PROT_READ | PROT_WRITE) != 0 ||
      mprotect(base + kStackBase, kStackSize, PROT_READ | PROT_WRITE) != 0) {
    return std::nullopt;
  }
  return GuestSpace{base, size};
}

const char* g_current_form = "";
int g_current_state = -1;

void on_fault(int sig) {
  char line[256];
  const int n = std::snprintf(line, sizeof line,
                              "FAULT: lifted form '%s' state %d crashed (signal %d: a guest "
                              "access outside its pages or a trapping division)\n",
                              g_current_form, g_current_state, sig);
  if (n > 0) (void)!write(2, line, size_t(n));
  _exit(1);
}

std::string run_lifted(const GuestSpace& g, const Form& form, uint32_t va, const State& s, Outcome& out) {
  std::memcpy(g.base + kDataBase, s.data.data(), kDataSize);
  std::memcpy(g.base + kStackBase, s.stack.data(), kStackSize);
  DiffRegs regs{};
  std::copy(std::begin(s.gpr), std::end(s.gpr), regs.gpr);
  regs.eflags = s.eflags;
  regs.fs_base = kFsBase;
  std::memcpy(regs.fpu_regs, s.fpu.regs, sizeof regs.fpu_regs);
  regs.fpu_top = s.fpu.top;
  regs.fpu_cw = s.fpu.cw;
  regs.fpu_sw = s.fpu.sw;
  regs.fpu_tags = in_use(s.fpu.tags);
  std::memcpy(regs.xmm, s.vec.xmm, sizeof regs.xmm);
  regs.mxcsr = s.vec.mxcsr;
  if (form.options & kMmx) {
    // MMi is the significand of physical register i; an MMX write sets its exponent and sign.
    for (int r = 0; r < 8; ++r) {
      std::memcpy(regs.fpu_regs[r], &s.vec.mm[r], 8);
      regs.fpu_regs[r][8] = regs.fpu_regs[r][9] = 0xFF;
    }
  }
  char msg[256] = "";
  if (diff_run_lifted(va, &regs, g.base, g.size, msg, sizeof msg) != 0) return msg;
  std::copy(std::begin(regs.gpr), std::end(regs.gpr), out.gpr);
  out.flags_word = regs.eip;  // the RET popped the pushed flags word into EIP
  std::memcpy(out.fpu.regs, regs.fpu_regs, sizeof out.fpu.regs);
  out.fpu.top = regs.fpu_top & 7u;
  out.fpu.cw = regs.fpu_cw;
  out.fpu.sw = regs.fpu_sw;
  out.fpu.tags = 0;
  for (int r = 0; r < 8; ++r) {
    if (!((regs.fpu_tags >> r) & 1u)) out.fpu.tags = uint16_t(out.fpu.tags | 3u << (2 * r));
  }
  std::memcpy(out.vec.xmm, regs.xmm, sizeof regs.xmm);
  out.vec.mxcsr = regs.mxcsr;
  for (int r = 0; r < 8; ++r) std::memcpy(&out.vec.mm[r], regs.fpu_regs[r], 8);
  out.data.assign(g.base + kDataBase, g.base + kDataBase + kDataSize);
  out.stack.assign(g.base + kStackBase, g.base + kStackBase + kStackSize);
  const uint32_t slot = regs.gpr[4] - 4;
  if (slot >= kStackBase && slot - kStackBase + 4 <= kStackSize) {
    std::memset(&out.stack[slot - kStackBase], 0, 4);
  }
  return std::string();
}

// ---- Comparison --------------------------------------------------------------------------

// An extended real as sign and exponent, then significand, in hexadecimal.
std::string extended_text(const uint8_t v[10]) {
  uint64_t m;
  uint16_t top;
  std::memcpy(&m, v, 8);
  std::memcpy(&top, v + 8, 2);
  char b[40];
  std::snprintf(b, sizeof b, "%04x:%016llx", top, static_cast<unsigned long long>(m));
  return b;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Differences between the oracle's outcome and the lifted one, one text each.
// The readers' bytes of live flags that are undefined in this state hold nothing to compare.
void forget_undefined_readers(const Form& form, const Judgement& j, Outcome& out) {
  if (form.live == kAllLive) return;
  for (const FlagReader& r : kFlagReaders) {
    if (!(form.live & j.undefined & r.flag)) continue;
    const uint32_t at = out.gpr[4] + uint32_t(r.offset);
    if (at >= kStackBase && at < kStackBase + kStackSize) out.stack[at - kStackBase] = 0;
  }
}

std::vector<std::string> compare(const Form& form, const State& s, const Judgement& j,
                                 Outcome& want, Outcome& got) {
  forget_undefined_readers(form, j, want);
  forget_undefined_readers(form, j, got);
  std::vector<std::string> diffs;
  for (int r = 0; r < 8; ++r) {
    if (want.gpr[r] != got.gpr[r]) {
      diffs.push_back(std::string(kRegNames[r]) + " expected " + hex(want.gpr[r]) + " got " +
                      hex(got.gpr[r]));
    }
  }
  const uint32_t mask = kModelledFlags & ~j.undefined;
  if ((want.flags_word ^ got.flags_word) & mask) {
    diffs.push_back("flags expected " + hex(want.flags_word & mask) + " got " +
                    hex(got.flags_word & mask) + " (compared " + hex(mask) + ")");
  }
  if (form.options & kSse) {
    for (int r = 0; r < 8; ++r) {
      if (std::memcmp(want.vec.xmm[r], got.vec.xmm[r], 16) == 0) continue;
      std::string t = "xmm" + std::to_string(r) + " expected ";
      char b[8];
      for (int k = 15; k >= 0; --k) { std::snprintf(b, sizeof b, "%02x", want.vec.xmm[r][k]); t += b; }
      t += " got ";
      for (int k = 15; k >= 0; --k) { std::snprintf(b, sizeof b, "%02x", got.vec.xmm[r][k]); t += b; }
      diffs.push_back(t);
    }
    // The control bits; the flags are this CPU's to check.
    if ((want.vec.mxcsr ^ got.vec.mxcsr) & ~0x3Fu) {
      diffs.push_back("MXCSR expected " + hex(want.vec.mxcsr) + " got " + hex(got.vec.mxcsr));
    }
  }
  if (form.options & kMmx) {
    for (int r = 0; r < 8; ++r) {
      if (want.vec.mm[r] == got.vec.mm[r]) continue;
      char b[96];
      std::snprintf(b, sizeof b, "mm%d expected %016llx got %016llx", r, (unsigned long long)want.vec.mm[r],
                    (unsigned long long)got.vec.mm[r]);
      diffs.push_back(b);
    }
    if (want.fpu.top != got.fpu.top) diffs.push_back("x87 TOP after MMX expected " + std::to_string(want.fpu.top) +
                                                      " got " + std::to_string(got.fpu.top));
  }
  if (form.options & (kFpu | kFpuStack)) {
    char b[160];
    if (want.fpu.top != got.fpu.top) {
      std::snprintf(b, sizeof b, "x87 TOP expected %u got %u", want.fpu.top, got.fpu.top);
      diffs.push_back(b);
    }
    if (want.fpu.cw != got.fpu.cw) {
      std::snprintf(b, sizeof b, "x87 control word expected 0x%04x got 0x%04x", want.fpu.cw,
                    got.fpu.cw);
      diffs.push_back(b);
    }
    // C3, C2, C0, and C1 after FXAM
    const uint16_t kConditionBits = (form.options & kFpuExamine) ? 0x4700 : 0x4500;
    if ((form.options & kFpuConditions) && ((want.fpu.sw ^ got.fpu.sw) & kConditionBits)) {
      std::snprintf(b, sizeof b, "x87 condition bits expected 0x%04x got 0x%04x",
                    want.fpu.sw & kConditionBits, got.fpu.sw & kConditionBits);
      diffs.push_back(b);
    }
    if (in_use(want.fpu.tags) != in_use(got.fpu.tags)) {
      std::snprintf(b, sizeof b, "x87 registers in use expected 0x%02x got 0x%02x",
                    in_use(want.fpu.tags), in_use(got.fpu.tags));
      diffs.push_back(b);
    }
    for (int r = 0; r < 8; ++r) {
      if (((want.fpu.tags >> (2 * r)) & 3u) == 3u) continue;  // empty
      if (std::memcmp(want.fpu.regs[r], got.fpu.regs[r], 10) != 0) {
        std::snprintf(b, sizeof b, "x87 R%d (ST(%u)) expected %s got %s", r,
                      (unsigned(r) - want.fpu.top) & 7u, extended_text(want.fpu.regs[r]).c_str(),
                      extended_text(got.fpu.regs[r]).c_str());
        diffs.push_back(b);
      }
    }
  }
  for (uint32_t at = 0; at < kDataSize && want.data != got.data; ++at) {
    if (want.data[at] != got.data[at]) {
      char b[96];
      std::snprintf(b, sizeof b, "memory %s expected 0x%02x got 0x%02x",
                    hex(kDataBase + at).c_str(), want.data[at], got.data[at]);
      diffs.push_back(b);
      break;
    }
  }
  for (uint32_t at = 0; at < kStackSize && want.stack != got.stack; ++at) {
    if (want.stack[at] != got.stack[at]) {
      char b[96];
      std::snprintf(b, sizeof b, "stack %s expected 0x%02x got 0x%02x",
                    hex(kStackBase + at).c_str(), want.stack[at], got.stack[at]);
      diffs.push_back(b);
      break;
    }
  }
  return diffs;
}

// True when the form is one DIV or IDIV whose divisor is 0 in this state.
bool zero_divisor(const Form& form, const State& s) {
  const auto d = divisor_operand(form.text);
  if (!d) return false;
  uint32_t v = 0;
  if (d->memory) {
    const uint32_t at = s.gpr[d->number] + uint32_t(d->disp) - kDataBase;
    if (at >= kDataSize - 4) return false;
    std::memcpy(&v, &s.data[at], 4);
  } else {
    v = s.gpr[d->number] >> (d->high ? 8 : 0);
  }
  const uint32_t mask = d->width == 32 ? 0xFFFFFFFFu : (1u << d->width) - 1u;
  return (v & mask) == 0;
}

// The source operand of an SSE arithmetic form "<op> xmmD, xmmS" or "<op> xmmD, <size> ptr
// [reg+disp]" as the state holds it: 16 bytes, of which the form reads its lanes.
std::optional<std::array<uint8_t, 16>> sse_source(const std::string& src, const State& s) {
  std::array<uint8_t, 16> v{};
  if (src.rfind("xmm", 0) == 0 && src.size() == 4) {
    std::memcpy(v.data(), s.vec.xmm[src[3] - '0'], 16);
    return v;
  }
  const size_t open = src.find('['), close = src.find(']');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  const std::string inside = src.substr(open + 1, close - open - 1);
  const size_t sign = inside.find_first_of("+-");
  const std::string reg = inside.substr(0, sign);
  const int32_t disp = sign == std::string::npos ? 0 : int32_t(std::strtol(inside.c_str() + sign, nullptr, 0));
  for (int r = 0; r < 8; ++r) {
    if (reg != kRegNames[r]) continue;
    const uint32_t at = s.gpr[r] + uint32_t(disp);
    const std::vector<uint8_t>& page = at - kDataBase < kDataSize ? s.data : s.stack;
    const uint32_t off = at - (at - kDataBase < kDataSize ? kDataBase : kStackBase);
    if (off + 16 > page.size()) return std::nullopt;
    std::memcpy(v.data(), &page[off], 16);
    return v;
  }
  return std::nullopt;
}

// Unicorn gives a lane whose two operands are both NaNs the NaN with the larger
// significand, the x87's rule; SSE gives the first operand's, quiet (the Intel manual,
// and this CPU). Puts the manual's result into such lanes of an add, subtract, multiply
// or divide form; returns 1 when it changed one.
int sse_nan_pairs(const Form& form, const State& s, Outcome& want) {
  std::string lower = form.text;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const size_t space = lower.find(' '), comma = lower.find(',');
  if (space == std::string::npos || comma == std::string::npos || lower.find(';') != std::string::npos) return 0;
  const std::string mnem = lower.substr(0, space);
  if (mnem.size() != 5) return 0;
  const std::string op = mnem.substr(0, 3), kind = mnem.substr(3);
  if (op != "add" && op != "sub" && op != "mul" && op != "div") return 0;
  const unsigned width = kind[1] == 's' ? 4 : kind[1] == 'd' ? 8 : 0;
  const unsigned lanes = kind[0] == 's' ? 1 : 16 / std::max(width, 1u);
  const std::string dst = lower.substr(space + 1, comma - space - 1);
  if (width == 0 || (kind[0] != 's' && kind[0] != 'p') || dst.size() != 4 || dst.rfind("xmm", 0) != 0) return 0;
  size_t from = comma + 1;
  while (from < lower.size() && lower[from] == ' ') ++from;
  const auto b = sse_source(lower.substr(from), s);
  if (!b) return 0;
  const int d = dst[3] - '0';
  int changed = 0;
  for (unsigned i = 0; i < lanes; ++i) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, s.vec.xmm[d] + i * width, width);
    std::memcpy(&y, b->data() + i * width, width);
    const uint64_t exp = width == 8 ? 0x7FF0000000000000ull : 0x7F800000u;
    const uint64_t frac = width == 8 ? 0x000FFFFFFFFFFFFFull : 0x007FFFFFu;
    const uint64_t quiet = width == 8 ? 0x0008000000000000ull : 0x00400000u;
    const auto nan = [&](uint64_t v) { return (v & exp) == exp && (v & frac) != 0; };
    if (!nan(x) || !nan(y)) continue;
    const uint64_t r = x | quiet;
    if (std::memcmp(want.vec.xmm[d] + i * width, &r, width) != 0) {
      std::memcpy(want.vec.xmm[d] + i * width, &r, width);
      changed = 1;
    }
  }
  return changed;
}

// Puts the Intel manual's outcome where Unicorn's differs from it; returns 1 when it did.
int follow_manual(const Form& form, const State& s, Outcome& want) {
  int changed = 0;
  if (form.options & kSse) changed |= sse_nan_pairs(form, s, want);
  if ((form.options & kFlagsAfterFcomi) && (want.flags_word & (kOF | kSF))) {
    want.flags_word &= ~(kOF | kSF);
    changed = 1;
  }
  if (form.options & kQuietNanStores) {
    constexpr uint64_t kQuiet = uint64_t(1) << 51;
    for (uint32_t at = s.gpr[7] - kDataBase; at < s.gpr[7] - kDataBase + 16; at += 8) {
      uint64_t bits;
      std::memcpy(&bits, &want.data[at], 8);
      const bool nan = ((bits >> 52) & 0x7FF) == 0x7FF && (bits << 12) != 0;
      if (nan && !(bits & kQuiet)) {
        bits |= kQuiet;
        std::memcpy(&want.data[at], &bits, 8);
        changed = 1;
      }
    }
  }
  return changed;
}

std::string describe(const Form& form, const State& s) {
  std::string t;
  for (int r = 0; r < 8; ++r) t += std::string(kRegNames[r]) + "=" + hex(s.gpr[r]) + " ";
  t += "eflags=" + hex(s.eflags);
  if (form.options & (kFpu | kFpuStack)) {
    char b[64];
    std::snprintf(b, sizeof b, " cw=0x%04x", s.fpu.cw);
    t += b;
  }
  if (form.options & kFpuStack) {
    char b[64];
    std::snprintf(b, sizeof b, " top=%u", s.fpu.top);
    t += b;
    for (unsigned i = 0; i < 7; ++i) {
      std::snprintf(b, sizeof b, " st%u=%s", i, extended_text(s.fpu.regs[(s.fpu.top + i) & 7u]).c_str());
      t += b;
    }
  }
  return t;
}

// Forms whose functions the lifter left with a stub line.
std::set<size_t> stubbed_forms(const std::string& chunk, uint32_t first_slot_va, size_t count,
                               std::vector<std::string>& lines) {
  std::set<size_t> stubbed;
  const std::string key = "recomp_unimplemented(c, 0x";
  for (size_t at = chunk.find(key); at != std::string::npos; at = chunk.find(key, at + 1)) {
    const uint32_t addr = uint32_t(std::strtoul(chunk.c_str() + at + key.size(), nullptr, 16));
    if (addr < first_slot_va) continue;
    const size_t k = (addr - first_slot_va) / kSlotSize;
    if (k >= count) continue;
    stubbed.insert(k);
    const size_t line_start = chunk.rfind('\n', at) + 1;
    lines.push_back(chunk.substr(line_start, chunk.find('\n', at) - line_start));
  }
  return stubbed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: umbra_differential FORMS.EXE CHUNK.c [--cpu-oracle ORACLE.EXE WINE-COMMAND "
                 "--] [LISTING.s...]\n");
    return 2;
  }
  int next = 3;
  CpuOracle cpu;
  if (next < argc && std::string(argv[next]) == "--cpu-oracle") {
    if (next + 1 >= argc) {
      std::fprintf(stderr, "--cpu-oracle needs the oracle program and a Wine command\n");
      return 2;
    }
    cpu.program = argv[next + 1];
    for (next += 2; next < argc && std::string(argv[next]) != "--"; ++next) cpu.wine.push_back(argv[next]);
    if (next < argc) ++next;
    cpu.forms_exe = argv[1];
    const std::string exe = argv[1];
    cpu.work_dir = exe.find('/') == std::string::npos ? "." : exe.substr(0, exe.rfind('/'));
  }
  const std::vector<Form> forms = all_forms(std::vector<std::string>(argv + next, argv + argc));
  const auto image = read_file(argv[1]);
  const auto chunk_bytes = read_file(argv[2]);
  if (!image || !chunk_bytes) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  const auto text = find_text(*image);
  if (!text) {
    std::fprintf(stderr, "%s has no .text section\n", argv[1]);
    return 2;
  }
  const uint32_t first_slot_va = text->va + kFirstSlot;
  int failures = 0;

  std::vector<std::string> stub_lines;
  const std::string chunk(chunk_bytes->begin(), chunk_bytes->end());
  const auto stubbed = stubbed_forms(chunk, first_slot_va, forms.size(), stub_lines);
  for (size_t k : stubbed) std::printf("STUB: form '%s' was not translated\n", forms[k].text.c_str());
  for (const auto& line : stub_lines) std::printf("  %s\n", line.c_str());
  failures += int(stubbed.size());

  Oracle oracle;
  if (!open_oracle(oracle, *text)) {
    std::fprintf(stderr, "cannot set up Unicorn\n");
    return 2;
  }
  const auto guest = reserve_guest_space();
  if (!guest) {
    std::fprintf(stderr, "cannot reserve the guest address space\n");
    return 2;
  }
  signal(SIGSEGV, on_fault);
  signal(SIGBUS, on_fault);
  signal(SIGFPE, on_fault);

  // Forms whose expected outcome is that of another form of the table.
  std::vector<uint32_t> oracle_va(forms.size());
  for (size_t k = 0; k < forms.size(); ++k) {
    oracle_va[k] = first_slot_va + uint32_t(k) * kSlotSize;
    if (forms[k].oracle_text.empty()) continue;
    const auto twin = std::find_if(forms.begin(), forms.end(),
                                   [&](const Form& f) { return f.text == forms[k].oracle_text; });
    if (twin == forms.end()) {
      std::printf("NO TWIN: form '%s' names '%s', which is not in the table\n", forms[k].text.c_str(),
                  forms[k].oracle_text.c_str());
      ++failures;
      continue;
    }
    oracle_va[k] = first_slot_va + uint32_t(twin - forms.begin()) * kSlotSize;
  }
  // The states of the forms whose reference is this processor, run in one go.
  std::vector<std::vector<OracleOutcome>> on_cpu(forms.size());
  long cpu_states = 0;
  {
    std::vector<OracleRequest> requests;
    std::vector<std::pair<size_t, size_t>> spans(forms.size());  // first request, count
    for (size_t k = 0; k < forms.size(); ++k) {
      if (!(forms[k].options & kCpuOracle) || stubbed.count(k)) continue;
      Rng rng(0x5eed0000u + k);
      spans[k].first = requests.size();
      for (int n = 0; n < forms[k].states; ++n) {
        requests.push_back(cpu_request(forms[k], first_slot_va + uint32_t(k) * kSlotSize,
                                       draw_state(forms[k], rng)));
      }
      spans[k].second = requests.size() - spans[k].first;
    }
    if (!requests.empty()) {
      std::string error = "no CPU oracle given (--cpu-oracle)";
      std::optional<std::vector<OracleOutcome>> outcomes;
      if (!cpu.program.empty()) outcomes = run_on_cpu(cpu, requests, error);
      if (!outcomes) {
        std::printf("CPU ORACLE: %s; the %zu states of its forms are not compared\n", error.c_str(),
                    requests.size());
        ++failures;
      } else {
        cpu_states = long(requests.size());
        for (size_t k = 0; k < forms.size(); ++k) {
          on_cpu[k].assign(outcomes->begin() + long(spans[k].first),
                           outcomes->begin() + long(spans[k].first + spans[k].second));
        }
      }
    }
  }
  long compared = 0, skipped_faults = 0, skipped_undefined = 0, manual_over_oracle = 0, zero_divisors = 0;
  int mismatched_forms = 0;
  long mismatches = 0;
  for (size_t k = 0; k < forms.size(); ++k) {
    const Form& form = forms[k];
    const uint32_t va = first_slot_va + uint32_t(k) * kSlotSize;
    if (stubbed.count(k)) continue;
    if ((form.options & kCpuOracle) && on_cpu[k].size() != size_t(form.states)) continue;
    if (!diff_has_lifted(va)) {
      std::printf("MISSING: form '%s' has no lifted function at %s\n", form.text.c_str(),
                  hex(va).c_str());
      ++failures;
      continue;
    }
    g_current_form = form.text.c_str();
    Rng rng(0x5eed0000u + k);
    int shown = 0, form_compared = 0;
    long form_mismatches = 0;
    for (int n = 0; n < form.states; ++n) {
      g_current_state = n;
      const State s = draw_state(form, rng);
      const Judgement j = judge(form, s);
      if (j.skip) {
        ++skipped_undefined;
        continue;
      }
      Outcome want, got;
      // Unicorn's own division traps on the quotient overflow of these forms: the lifted
      // code alone runs.
      const bool by_cpu = form.options & kCpuOracle;
      const auto oracle_error = (form.options & kDivideFaults) ? std::nullopt
                                : by_cpu ? std::optional<std::string>(cpu_outcome(on_cpu[k][size_t(n)], want))
                                         : run_oracle(oracle, form, oracle_va[k], s, want);
      std::vector<std::string> diffs;
      if (!oracle_error) {
        // The processor raised a divide error: the lifted code must raise it too (a host
        // division that traps ends the program here).
        ++skipped_faults;
        if (zero_divisor(form, s)) ++zero_divisors;
        const std::string err = run_lifted(*guest, form, va, s, got);
        if (err.rfind(DIFF_DIVIDE_ERROR, 0) != 0) {
          diffs.push_back(err.empty() ? "the lifted code ran through a divide error" : err);
        }
        if (diffs.empty()) continue;
      } else if (!oracle_error->empty()) {
        diffs.push_back(*oracle_error);
      } else if (const std::string err = run_lifted(*guest, form, va, s, got); !err.empty()) {
        diffs.push_back(err);
      } else {
        if (!by_cpu) manual_over_oracle += follow_manual(form, s, want);
        diffs = compare(form, s, j, want, got);
      }
      ++compared;
      ++form_compared;
      if (diffs.empty()) continue;
      ++form_mismatches;
      if (shown++ < 3) {
        std::printf("MISMATCH: form '%s' state %d: %s\n", form.text.c_str(), n, describe(form, s).c_str());
        for (const auto& d : diffs) std::printf("    %s\n", d.c_str());
      }
    }
    if (form_mismatches) {
      std::printf("  form '%s': %ld of %d states differ\n", form.text.c_str(), form_mismatches,
                  form_compared);
      ++mismatched_forms;
      mismatches += form_mismatches;
    }
    if (!(form.options & kDivideFaults) && form_compared < form.states / 4) {
      std::printf("TOO FEW STATES: form '%s' compared only %d states\n", form.text.c_str(),
                  form_compared);
      ++failures;
    }
  }
  uc_close(oracle.uc);

  std::printf("\nforms tested: %zu (%zu of the table, %zu from listings), states per form: %d "
              "(%d for listed ones), states compared: %ld\n",
              forms.size() - stubbed.size(), table_form_count(), forms.size() - table_form_count(),
              forms.empty() ? 0 : forms.front().states, forms.empty() ? 0 : forms.back().states,
              compared);
  std::printf("states skipped: %ld with a divide error (%ld by zero; each raised by the lifted code too), %ld with an "
              "undefined result\n",
              skipped_faults, zero_divisors, skipped_undefined);
  std::printf("states where the Intel manual's outcome replaced Unicorn's (FCOMI flags, quiet "
              "NaN stores): %ld\n", manual_over_oracle);
  std::printf("states whose reference is this processor (under Wine32): %ld\n", cpu_states);
  std::printf("stubs: %zu, mismatches: %ld states in %d forms\n", stubbed.size(), mismatches,
              mismatched_forms);
  return (failures || mismatches) ? 1 : 0;
}
