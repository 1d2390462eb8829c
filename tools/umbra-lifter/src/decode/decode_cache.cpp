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
    {0x6B, 0x6B, MODRM_IB}, {0x70, 0x7F, IB}, {0x80, 0x80, MODRM_IB}, {0x81, 0x81, MODRM_IZ},
    {0x83, 0x83, MODRM_IB}, {0x84, 0x8F, MODRM}, {0x90, 0x99, NONE}, {0x9C, 0x9F, NONE},
    {0xA0, 0xA3, MOFFS}, {0xA4, 0xA7, NONE},  {0xA8, 0xA8, IB},    {0xA9, 0xA9, IZ},
    {0xAA, 0xAF, NONE},  {0xB0, 0xB7, IB},    {0xB8, 0xBF, IZ},    {0xC0, 0xC1, MODRM_IB},
    {0xC2, 0xC2, IW},    {0xC3, 0xC3, NONE},  {0xC6, 0xC6, MODRM_IB}, {0xC7, 0xC7, MODRM_IZ},
    {0xC8, 0xC8, IW_IB}, {0xC9, 0xC9, NONE},  {0xCA, 0xCA, IW},    {0xCB, 0xCC, NONE},
    {0xCD, 0xCD, IB},    {0xD0, 0xD3, MODRM}, {0xD8, 0xDF, MODRM}, {0xE0, 0xE7, IB},
    {0xE8, 0xE9, IZ},    {0xEB, 0xEB, IB},    {0xEC, 0xEF, NONE},  {0xF4, 0xF5, NONE},
    {0xF6, 0xF6, GROUP3B}, {0xF7, 0xF7, GROUP3Z}, {0xF8, 0xFD, NONE}, {0xFE, 0xFF, MODRM},
};

// Two-byte opcodes (after 0F) that compiled integer and x87 code uses.
constexpr OpcodeRange kTwoByte[] = {
    {0x1F, 0x1F, MODRM}, {0x31, 0x31, NONE},  {0x40, 0x4F, MODRM}, {0x80, 0x8F, IZ},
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

}  // namespace

size_t guess_length(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] == 0x9B) return 0;
  const uint8_t* end = data + std::min<size_t>(size, 15);
  const uint8_t* p = data;
  bool operand16 = false;
  while (p < end && is_prefix(*p)) {
    operand16 = operand16 || *p == 0x66;
    ++p;
  }
  if (p >= end) return 0;
  Form form;
  if (*p == 0x0F) {
    if (++p >= end) return 0;
    form = kTwoByteForms[*p];
  } else {
    form = kOneByteForms[*p];
  }
  ++p;
  const size_t z = operand16 ? 2 : 4;
  size_t rest = 0;
  switch (form) {
    case UNKNOWN: return 0;
    case NONE: break;
    case IB: rest = 1; break;
    case IW: rest = 2; break;
    case IZ: rest = z; break;
    case IW_IB: rest = 3; break;
    case MOFFS: rest = 4; break;
    case MODRM:
    case MODRM_IB:
    case MODRM_IZ:
    case GROUP3B:
    case GROUP3Z: {
      const size_t m = modrm_bytes(p, end);
      if (m == 0) return 0;
      const unsigned reg = (*p >> 3) & 7u;
      rest = m;
      if (form == MODRM_IB || (form == GROUP3B && reg < 2)) rest += 1;
      if (form == MODRM_IZ || (form == GROUP3Z && reg < 2)) rest += z;
      break;
    }
  }
  const size_t length = static_cast<size_t>(p - data) + rest;
  return length <= static_cast<size_t>(end - data) ? length : 0;
}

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

// A record from `table` when these bytes decoded before, else a fresh decode that is
// remembered when it can be reused elsewhere: a valid instruction whose length the guess
// got right and that holds no address-relative target.
template <typename Record, typename Table>
Record cached_decode(Table& table, Record (*decode)(const uint8_t*, size_t, uint32_t),
                     const uint8_t* data, size_t size, uint32_t address) {
  const size_t guess = data == nullptr ? 0 : guess_length(data, size);
  if (guess == 0) return decode(data, size, address);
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
  return cached_decode<Instruction>(cache.full, &decode_one, data, size, address);
}

SweepInstruction decode_for_sweep(DecodeCache& cache, const uint8_t* data, size_t size, uint32_t address) {
  return cached_decode<SweepInstruction>(cache.sweep, &decode_for_sweep, data, size, address);
}

}  // namespace umbra
