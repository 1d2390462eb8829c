// Function emission: one discovered function becomes one C function text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_cache.h"
#include "patches/patches.h"
#include "image/pe_image.h"
#include "lifter/translate.h"

namespace umbra {

struct LiftStats {
  uint64_t functions = 0;
  uint64_t instructions = 0;
  uint64_t lifted = 0;
  uint64_t stubs = 0;
};

// Targets of the jump table at `table_va` of a table jump in [entry_va, end_va): the
// little-endian entries read in order (at most 256) while each lies in the function,
// ascending and without duplicates; empty when the table is outside the file or its
// first entry is outside the function.
std::vector<uint32_t> jump_table_targets(const PeImage& image, uint32_t table_va, uint32_t entry_va,
                                         uint32_t end_va);

std::string emit_function(const PeImage& image, uint32_t entry_va, uint32_t end_va,
                          const AddrSet& known_functions, LiftStats& stats);

// Working lists of one emission, kept by a caller that emits many functions so that
// their storage is reused; no list carries over from one function to the next.
struct EmitScratch {
  DecodeCache decode_cache;  // carries over: it only remembers how bytes decode
  std::vector<Instruction> insns;
  std::vector<uint32_t> labels;
  std::vector<PatchText> patches;
};

// emit_function appending its text to `out`.
// With `loops` (the looping bodies of the whole program), a function that is one of
// them becomes "body_%08x", which its "sub_%08x" runs in the runtime's dispatch loop.
void append_function(std::string& out, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                     const AddrSet& known_functions, LiftStats& stats, EmitScratch& scratch,
                     const LoopBodies* loops = nullptr);

// The functions of entries that lie inside one function (ascending, the first one
// lowest): one shared body from the first entry to `end_va`, entered at the label of the
// entry it is given, and one "sub_" function per entry that enters it there. Each entry
// counts as a function. A looping body is run in the dispatch loop.
void append_entry_group(std::string& out, const PeImage& image, std::span<const uint32_t> entries,
                        uint32_t end_va, const AddrSet& known_functions, LiftStats& stats,
                        EmitScratch& scratch, const LoopBodies* loops = nullptr);

}  // namespace umbra
