// The one reading of control flow in decoded code, shared by discovery, planning and
// emission: the linear instruction walk, the end of a flow, table jumps, the bound in
// front of them and the reading of their tables. Planning's entry points are what
// emission cannot reach by goto because both ask these functions.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "decode/decode_cache.h"
#include "decode/decoder.h"
#include "image/pe_image.h"

namespace umbra {

// The most entries a table jump's table can have.
inline constexpr uint32_t kTableEntries = 256;

// The number of distinct bytes of the file that executable sections map (as the sweep
// reads them: each section's raw data up to its virtual size): the measure of how much
// code the image holds, sections that map the same bytes counted once.
uint64_t code_size(const PeImage& image);

// The bytes of [entry_va, end_va) inside the file, or none when the entry does not map
// to file data (cut short where the file ends).
std::span<const uint8_t> code_bytes(const PeImage& image, uint32_t entry_va, uint32_t end_va);

// The linear walk: decodes `bytes` (at `va`) from offset `from` to their end, each
// instruction where the previous one ended (an undecodable byte counts as one), handing
// each to `visit`. `decode(data, size, address)` gives the record with its `length`.
template <class Decode, class Visit>
void walk_code(std::span<const uint8_t> bytes, uint32_t va, size_t from, Decode&& decode, Visit&& visit) {
  for (size_t pos = from; pos < bytes.size();) {
    const auto insn = decode(bytes.data() + pos, bytes.size() - pos, va + static_cast<uint32_t>(pos));
    pos += insn.length > 0 ? insn.length : 1;
    visit(insn);
  }
}

// Decodes [entry_va, end_va) into `insns` with the walk. Instructions already in `insns`
// (from a decode of the same entry to an earlier end) are kept when they start more
// than 15 bytes before where that decode ended, `decoded_bytes` (an instruction that
// starts there read the same bytes then); the walk goes on after the last one kept.
// Returns the number of bytes decoded.
size_t decode_code(DecodeCache& cache, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                   std::vector<Instruction>& insns, size_t decoded_bytes = 0);

// NOP or INT3: the padding after a function's last instruction.
bool is_padding(const Instruction& insn);

// An unconditional or indirect branch, or a return: the flow does not go on to the next
// instruction.
bool ends_flow(FlowControl flow);
inline bool ends_flow(const Instruction& insn) { return ends_flow(insn.flow); }

// Does the flow of `insns` run on past the last of them: is the last instruction that is
// no padding one that does not end the flow (or is there none)?
bool falls_through(std::span<const Instruction> insns);

// A table jump: JMP [index*4 + table] (no base, scale 4, a displacement at or above the
// image base: the shape a compiler gives a switch), or the two-step shape that compilers give a
// computed goto (GCC's "goto *table[i]"), "mov r, [index*4 + table]" followed within
// a few plain instructions that leave r alone by "jmp r".
struct TableJump {
  uint32_t jump = 0;   // the address of the JMP
  uint32_t table = 0;  // the table's address
  uint32_t size = 0;   // the most entries the table can have
  Reg index = Reg::None;
  uint32_t load = 0;   // the instruction that reads the table (the JMP itself, or the MOV)

  bool operator==(const TableJump&) const = default;
};

// The table jumps of `insns` (ascending, as decoded) with the number of entries each
// table can have: the bound in front of the table read, "cmp index, n" and "ja default"
// (n + 1 entries) or "jae default" (n entries), or "and index, 2^k - 1" (2^k entries),
// within a few instructions; without one, kTableEntries. Without the bound a table is
// read on while its entries are code, which runs into the tables after it.
std::vector<TableJump> table_jumps(std::span<const Instruction> insns, uint32_t image_base);

// The table jump at `jump` in `jumps` (as table_jumps gives them), or null.
const TableJump* table_jump_at(std::span<const TableJump> jumps, uint32_t jump);

// The table at `table_va`: its little-endian entries in order, at most `size` (and at
// most kTableEntries), cut where the file ends, while `accept(entry, index)` holds.
template <class Accept>
std::vector<uint32_t> read_table(const PeImage& image, uint32_t table_va, uint32_t size, Accept&& accept) {
  std::vector<uint32_t> out;
  const uint32_t entries = size < kTableEntries ? size : kTableEntries;
  const auto table = image.file_bytes(table_va, entries * 4u);
  if (!table) return out;
  for (size_t k = 0; k + 4u <= table->size(); k += 4u) {
    const uint32_t e = load_u32_le(table->data() + k);
    if (!accept(e, out.size())) break;
    out.push_back(e);
  }
  return out;
}

// The leading entries of the table at `table_va` that lie in [entry_va, end_va), in table
// order, reading at most kTableEntries: the entries that the switch of a body over that
// range takes as its cases. Those of them that start an instruction of the body are
// reached by goto; every other entry of the table is reached through the runtime.
std::vector<uint32_t> switch_cases(const PeImage& image, uint32_t table_va, uint32_t entry_va, uint32_t end_va);

// The switch's cases ascending and without duplicates, as emission keeps them; empty
// when the table is outside the file or its first entry is outside the range.
std::vector<uint32_t> jump_table_targets(const PeImage& image, uint32_t table_va, uint32_t entry_va,
                                         uint32_t end_va);

}  // namespace umbra
