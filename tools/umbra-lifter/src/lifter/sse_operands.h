// Operands of the SSE, SSE2 and MMX forms: XMM and MMX registers and their memory
// operands as C text over `CpuState *c` (the routines of the runtime's recomp_sse.h).
// A vector value is a RecompXmm; an MMX one has its high eight bytes zero.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "lifter/translate.h"

namespace umbra {

// The helper prefix of the instruction's register file: "mmx" when its first vector
// register operand is an MMX register, else "sse".
const char* vector_prefix(const Instruction& insn);

bool is_vector_operand(const Instruction& insn, int i);   // an XMM or MMX register
bool is_memory_operand(const Instruction& insn, int i);

// Whether a 16-byte memory operand of the form must be aligned: every legacy SSE form
// except the unaligned moves.
enum class Alignment { Required, Free };

// Operand i as a RecompXmm: "c->xmm[%u]", "mmx_get(c, %u)", a general register or a
// memory operand zero-extended ("xmm_zx32(...)", "xmm_zx64(mem_r64(c, A))"), or a
// 16-byte load ("mem_r128(c, A)", aligned "mem_r128a(c, A, <insn address>)").
std::optional<std::string> vector_source(const Instruction& insn, int i, Alignment alignment);

// Statement (no indentation, no ';') that writes `value` into vector register operand i:
// "c->xmm[%u] = %s" or "mmx_set(c, %u, %s)".
std::optional<std::string> vector_write(const Instruction& insn, int i, const std::string& value);

// The low `bits` (32 or 64) of operand i as an integer: a vector register's lane 0
// ("c->xmm[1].u64[0]"), a general register or a memory load.
std::optional<std::string> vector_scalar(const Instruction& insn, int i, unsigned bits);

// The immediate's low byte, "0x%02xu".
std::string vector_immediate(const Instruction& insn);

}  // namespace umbra

namespace umbra {

// Appends "    <write of value into operand 0>;\n"; false when operand 0 is no vector register.
bool append_vector_result(std::string& out, const Instruction& insn, const std::string& value);

// The family table of one SSE unit: every row's mnemonic with the unit's translator.
template <typename Row, size_t N>
std::vector<FamilyEntry> family_of(const Row (&rows)[N], TranslateFn fn) {
  std::vector<FamilyEntry> entries;
  entries.reserve(N);
  for (const Row& row : rows) entries.push_back(FamilyEntry{row.mnemonic, fn, {}, nullptr});
  return entries;
}

// The row of `rows` for mnemonic m, or nullptr.
template <typename Row, size_t N>
const Row* row_of(const Row (&rows)[N], Mnemonic m) {
  for (const Row& row : rows) {
    if (row.mnemonic == m) return &row;
  }
  return nullptr;
}

}  // namespace umbra
