// Function emission: one discovered function becomes one C function text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/code_scan.h"
#include "decode/decode_cache.h"
#include "patches/patches.h"
#include "image/pe_image.h"
#include "lifter/locals_form.h"
#include "lifter/translate.h"

namespace umbra {

struct LiftStats {
  uint64_t functions = 0;
  uint64_t instructions = 0;
  uint64_t lifted = 0;
  uint64_t stubs = 0;
  uint64_t unlifted = 0;  // functions left out by the output bound (counted in `functions` too)
};

std::string emit_function(const PeImage& image, uint32_t entry_va, uint32_t end_va,
                          const AddrSet& known_functions, LiftStats& stats);

// The translations of the instructions of the last function emitted from decoded
// instructions it was given: a group body that runs over the same instructions takes
// the text of each one that does not transfer control and has the same live flags,
// since such an instruction is translated from itself and its live flags alone.
struct BodyTexts {
  struct Piece {
    uint32_t offset = 0, length = 0;  // in `text`
    uint8_t live_flags = 0;
    bool lifted = false;  // a translation, not a stub line
  };
  std::span<const Instruction> insns;  // empty: nothing to take
  uint32_t end_va = 0;
  std::vector<Piece> pieces;  // per instruction of `insns`
  std::string text;
};

// Working lists of one emission, kept by a caller that emits many functions so that
// their storage is reused; apart from `decode_cache` and `texts` no list carries over
// from one function to the next.
struct EmitScratch {
  DecodeCache decode_cache;  // carries over: it only remembers how bytes decode
  BodyTexts texts;           // carries over from a function to the group body after it
  std::vector<Instruction> insns;
  std::vector<uint32_t> labels;
  std::vector<PatchText> patches;
  std::vector<uint32_t> resume_points;
  // Calls check where their callee came back to, and bodies that call get a block that
  // resumes a non-local transfer (a longjmp, a thrown exception) in their frame.
  bool resume_checks = true;
  // The faster form: each body keeps the guest registers and flags it uses in locals.
  bool registers_in_locals = false;
  std::vector<BodySegment> segments;
  // Divide errors and reached INT3 instructions call the runtime.
  bool fault_calls = true;
  // The form's other choices, as EmitOptions gives them.
  bool annotate = false;
  const ConfigTables* config = nullptr;
};

// emit_function appending its text to `out`.
// With `loops` (the looping bodies of the whole program), a function that is one of
// them becomes "body_%08x", which its "sub_%08x" runs in the runtime's dispatch loop.
// `decoded`, when not empty, holds the instructions of [entry_va, end_va) exactly as
// decoding that range gives them (as planning decoded them), and nothing is decoded.
void append_function(std::string& out, const PeImage& image, uint32_t entry_va, uint32_t end_va,
                     const AddrSet& known_functions, LiftStats& stats, EmitScratch& scratch,
                     const LoopBodies* loops = nullptr, std::span<const Instruction> decoded = {});

// The functions of entries that lie inside one function (ascending, the first one
// lowest): one shared body from the first entry to `end_va`, entered at the label of the
// entry it is given, and one "sub_" function per entry that enters it there. Each entry
// counts as a function. A looping body is run in the dispatch loop. `decoded` as above,
// for [entries.front(), end_va).
void append_entry_group(std::string& out, const PeImage& image, std::span<const uint32_t> entries,
                        uint32_t end_va, const AddrSet& known_functions, LiftStats& stats,
                        EmitScratch& scratch, const LoopBodies* loops = nullptr,
                        std::span<const Instruction> decoded = {});

// The forms of a function and of a group of entries that the output bound leaves out:
// the same names as append_function and append_entry_group define (a looping body
// included), each ending the run through recomp_unimplemented with the reason. Each
// entry counts as a function and as unlifted.
void append_unlifted_function(std::string& out, uint32_t entry_va, LiftStats& stats,
                              const LoopBodies* loops = nullptr);
void append_unlifted_group(std::string& out, std::span<const uint32_t> entries, LiftStats& stats,
                           const LoopBodies* loops = nullptr);

// Of `code`, the decoded instructions of [code_entry, code_end), those from `entry_va` on
// when they are what decoding [entry_va, end_va) gives: the same end, `entry_va` starts
// one of them and its bytes in the file follow on from those of `code_entry`. Otherwise
// empty.
std::span<const Instruction> decoded_from(const PeImage& image, std::span<const Instruction> code,
                                          uint32_t code_entry, uint32_t code_end, uint32_t entry_va,
                                          uint32_t end_va);

}  // namespace umbra
