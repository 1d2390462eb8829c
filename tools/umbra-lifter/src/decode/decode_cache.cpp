#include "decode/decode_cache.h"

#include <array>
#include <cstring>

namespace umbra {

namespace {

// How an opcode continues after its opcode byte(s).
enum Form : uint8_t {
  UNKNOWN,   // not guessed
  NONE,      // nothing follows
  IB,        // an 8-bit immediate
  IW,        // a 16-bit immediate
  IZ,        // a 16- or 32-bit immediate, by operand size
  REL8,      // a near branch's 8-bit displacement
  RELZ,      // a near branch's 16- or 32-bit displacement, by operand size
  IW_IB,     // ENTER
  MODRM,     // ModRM (with SIB and displacement)
  MODRM_IB,  // ModRM and an 8-bit immediate
  MODRM_IZ,  // ModRM and a 16- or 32-bit immediate
  MOFFS,     // a 32-bit address
  GROUP3B,   // F6: ModRM, and an 8-bit immediate for TEST
  GROUP3Z,   // F7: ModRM, and a 16- or 32-bit immediate for TEST
};

struct OpcodeRange {
  uint8_t first, last;
  Form form;
};

// One-byte opcodes of 32-bit code. Prefixes, 0F, the WAIT byte and the rarely met or
// mode-dependent forms (far pointers, VEX-capable C4/C5, XBEGIN, ...) are left unknown.
constexpr OpcodeRange kOneByte[] = {
    {0x00, 0x03, MODRM}, {0x04, 0x04, IB},    {0x05, 0x05, IZ},    {0x08, 0x0B, MODRM},
    {0x0C, 0x0C, IB},    {0x0D, 0x0D, IZ},    {0x10, 0x13, MODRM}, {0x14, 0x14, IB},
    {0x15, 0x15, IZ},    {0x18, 0x1B, MODRM}, {0x1C, 0x1C, IB},    {0x1D, 0x1D, IZ},
    {0x20, 0x23, MODRM}, {0x24, 0x24, IB},    {0x25, 0x25, IZ},    {0x28, 0x2B, MODRM},
    {0x2C, 0x2C, IB},    {0x2D, 0x2D, IZ},    {0x30, 0x33, MODRM}, {0x34, 0x34, IB},
    {0x35, 0x35, IZ},    {0x38, 0x3B, MODRM}, {0x3C, 0x3C, IB},    {0x3D, 0x3D, IZ},
    {0x40, 0x61, NONE},  {0x68, 0x68, IZ},    {0x69, 0x69, MODRM_IZ}, {0x6A, 0x6A, IB},
    {0x6B, 0x6B, MODRM_IB}, {0x70, 0x7F, REL8}, {0x80, 0x80, MODRM_IB}, {0x81, 0x81, MODRM_IZ},
    {0x83, 0x83, MODRM_IB}, {0x84, 0x8F, MODRM}, {0x90, 0x99, NONE}, {0x9C, 0x9F, NONE},
    {0xA0, 0xA3, MOFFS}, {0xA4, 0xA7, NONE},  {0xA8, 0xA8, IB},    {0xA9, 0xA9, IZ},
    {0xAA, 0xAF, NONE},  {0xB0, 0xB7, IB},    {0xB8, 0xBF, IZ},    {0xC0, 0xC1, MODRM_IB},
    {0xC2, 0xC2, IW},    {0xC3, 0xC3, NONE},  {0xC6, 0xC6, MODRM_IB}, {0xC7, 0xC7, MODRM_IZ},
    {0xC8, 0xC8, IW_IB}, {0xC9, 0xC9, NONE},  {0xCA, 0xCA, IW},    {0xCB, 0xCC, NONE},
    {0xCD, 0xCD, IB},    {0xD0, 0xD3, MODRM}, {0xD8, 0xDF, MODRM}, {0xE0, 0xE3, REL8},
    {0xE4, 0xE7, IB},    {0xE8, 0xE9, RELZ},  {0xEB, 0xEB, REL8},    {0xEC, 0xEF, NONE},  {0xF4, 0xF5, NONE},
    {0xF6, 0xF6, GROUP3B}, {0xF7, 0xF7, GROUP3Z}, {0xF8, 0xFD, NONE}, {0xFE, 0xFF, MODRM},
};

// Two-byte opcodes (after 0F) that compiled integer and x87 code uses.
constexpr OpcodeRange kTwoByte[] = {
    {0x1F, 0x1F, MODRM}, {0x31, 0x31, NONE},  {0x40, 0x4F, MODRM}, {0x80, 0x8F, RELZ},
    {0x90, 0x9F, MODRM}, {0xA2, 0xA2, NONE},  {0xA3, 0xA3, MODRM}, {0xA4, 0xA4, MODRM_IB},
    {0xA5, 0xA5, MODRM}, {0xAB, 0xAB, MODRM}, {0xAC, 0xAC, MODRM_IB}, {0xAD, 0xAD, MODRM},
    {0xAF, 0xAF, MODRM}, {0xB0, 0xB1, MODRM}, {0xB3, 0xB3, MODRM}, {0xB6, 0xB7, MODRM},
    {0xBA, 0xBA, MODRM_IB}, {0xBB, 0xBF, MODRM}, {0xC0, 0xC1, MODRM}, {0xC8, 0xCF, NONE},
};

using FormTable = std::array<Form, 256>;

template <size_t N>
constexpr FormTable make_forms(const OpcodeRange (&ranges)[N]) {
  FormTable t{};
  for (const OpcodeRange& r : ranges) {
    for (unsigned op = r.first; op <= r.last; ++op) t[op] = r.form;
  }
  return t;
}

constexpr FormTable kOneByteForms = make_forms(kOneByte);
constexpr FormTable kTwoByteForms = make_forms(kTwoByte);

bool is_prefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

// Bytes of ModRM, SIB and displacement (32-bit addressing) starting at `p`; 0 when
// they run past `end`.
size_t modrm_bytes(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return 0;
  const unsigned mod = *p >> 6, rm = *p & 7u;
  size_t n = 1;
  if (mod != 3 && rm == 4) {
    if (p + 1 >= end) return 0;
    ++n;
    if (mod == 0 && (p[1] & 7u) == 5) n += 4;
  }
  if (mod == 0 && rm == 5) n += 4;
  if (mod == 1) n += 1;
  if (mod == 2) n += 4;
  return n;
}

// A guessed length, and for a near branch that the cache remembers by form (no
// operand-size prefix) the bytes of its displacement at the end.
struct Guess {
  size_t length = 0;
  size_t displacement = 0;
};

Guess guess_encoding(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] == 0x9B) return {};
  const uint8_t* end = data + std::min<size_t>(size, 15);
  const uint8_t* p = data;
  bool operand16 = false;
  while (p < end && is_prefix(*p)) {
    operand16 = operand16 || *p == 0x66;
    ++p;
  }
  if (p >= end) return {};
  Form form;
  if (*p == 0x0F) {
    if (++p >= end) return {};
    form = kTwoByteForms[*p];
  } else {
    form = kOneByteForms[*p];
  }
  ++p;
  const size_t z = operand16 ? 2 : 4;
  size_t rest = 0;
  switch (form) {
    case UNKNOWN: return {};
    case NONE: break;
    case IB: case REL8: rest = 1; break;
    case IW: rest = 2; break;
    case IZ: case RELZ: rest = z; break;
    case IW_IB: rest = 3; break;
    case MOFFS: rest = 4; break;
    case MODRM:
    case MODRM_IB:
    case MODRM_IZ:
    case GROUP3B:
    case GROUP3Z: {
      const size_t m = modrm_bytes(p, end);
      if (m == 0) return {};
      const unsigned reg = (*p >> 3) & 7u;
      rest = m;
      if (form == MODRM_IB || (form == GROUP3B && reg < 2)) rest += 1;
      if (form == MODRM_IZ || (form == GROUP3Z && reg < 2)) rest += z;
      break;
    }
  }
  const size_t length = static_cast<size_t>(p - data) + rest;
  if (length > static_cast<size_t>(end - data)) return {};
  // An operand-size prefix cuts a branch target to 16 bits: such branches always decode.
  const bool by_form = (form == REL8 || form == RELZ) && !operand16;
  return {length, by_form ? rest : 0};
}

}  // namespace

size_t guess_length(const uint8_t* data, size_t size) { return guess_encoding(data, size).length; }

EncodingKey encoding_key(const uint8_t* data, size_t length) {
  uint8_t padded[16] = {};
  std::memcpy(padded, data, length);
  EncodingKey key;
  std::memcpy(&key.lo, padded, 8);
  std::memcpy(&key.hi, padded + 8, 8);
  key.length = static_cast<uint8_t>(length);
  return key;
}

namespace {

bool has_near_branch(const Instruction& insn) {
  for (size_t i = 0; i < insn.op_count && i < insn.ops.size(); ++i) {
    if (is_near_branch(insn.ops[i].kind)) return true;
  }
  return false;
}
bool has_near_branch(const SweepInstruction& insn) { return insn.near_branch.has_value(); }

uint32_t near_target(const Instruction& insn) { return insn.near_branch; }
uint32_t near_target(const SweepInstruction& insn) { return insn.near_branch.value_or(0); }

// A form's record placed at `address` with these bytes and this target.
void place(Instruction& insn, const uint8_t* data, size_t length, uint32_t address, uint32_t target) {
  insn.address = address;
  insn.near_branch = target;
  std::memcpy(insn.bytes.data(), data, length);
}
void place(SweepInstruction& insn, const uint8_t*, size_t, uint32_t address, uint32_t target) {
  insn.address = address;
  insn.near_branch = target;
}

// A near branch of `length` bytes whose last `displacement` bytes are its displacement:
// answered from the record of its form. A fresh decode is remembered for the form when
// its target is the one the form's rule gives.
template <typename Record, typename Table>
Record cached_branch(Table& forms, Record (*decode)(const uint8_t*, size_t, uint32_t), const uint8_t* data,
                     size_t size, uint32_t address, size_t length, size_t displacement) {
  uint8_t form[16] = {};
  std::memcpy(form, data, length - displacement);
  const EncodingKey key = encoding_key(form, length);
  const uint8_t* d = data + length - displacement;
  const int32_t distance = displacement == 1   ? static_cast<int8_t>(d[0])
                           : displacement == 2 ? static_cast<int16_t>(d[0] | d[1] << 8)
                                               : static_cast<int32_t>(d[0] | d[1] << 8 | d[2] << 16 |
                                                                      static_cast<uint32_t>(d[3]) << 24);
  const uint32_t target = address + static_cast<uint32_t>(length) + static_cast<uint32_t>(distance);
  if (const Record* known = forms.find(key)) {
    Record insn = *known;
    place(insn, data, length, address, target);
    return insn;
  }
  Record insn = decode(data, size, address);
  if (insn.valid && insn.length == length && has_near_branch(insn) && near_target(insn) == target) {
    forms.insert(key, insn);
  }
  return insn;
}

// A record from `table` when these bytes decoded before, else a fresh decode that is
// remembered when it can be reused elsewhere: a valid instruction whose length the guess
// got right and that holds no address-relative target.
template <typename Record, typename Table>
Record cached_decode(Table& table, Table& branch_forms, Record (*decode)(const uint8_t*, size_t, uint32_t),
                     const uint8_t* data, size_t size, uint32_t address) {
  const Guess g = data == nullptr ? Guess{} : guess_encoding(data, size);
  const size_t guess = g.length;
  if (guess == 0) return decode(data, size, address);
  if (g.displacement != 0) return cached_branch(branch_forms, decode, data, size, address, guess, g.displacement);
  const EncodingKey key = encoding_key(data, guess);
  if (const Record* known = table.find(key)) {
    Record insn = *known;
    insn.address = address;
    return insn;
  }
  Record insn = decode(data, size, address);
  if (insn.valid && insn.length == guess && !has_near_branch(insn)) table.insert(key, insn);
  return insn;
}

}  // namespace

Instruction decode_one(DecodeCache& cache, const uint8_t* data, size_t size, uint32_t address) {
  return cached_decode<Instruction>(cache.full, cache.full_branches, &decode_one, data, size, address);
}

SweepInstruction decode_for_sweep(DecodeCache& cache, const uint8_t* data, size_t size, uint32_t address) {
  return cached_decode<SweepInstruction>(cache.sweep, cache.sweep_branches, &decode_for_sweep, data, size, address);
}

}  // namespace umbra
