// The faster form of a body's text: the eight guest registers and the five arithmetic
// flags it uses live in host locals ("__g_eax", ..., "__gf.cf", ...), which the host
// compiler keeps in host registers. The body is first written in the plain form (every
// statement over `c->`); this pass then rewrites it. An instruction whose text only
// reads and writes registers, flags and guest memory is rewritten to the locals. Any
// other (a call of a lifted function, of an import or of a runtime routine that may
// read or write the state, a return, a stub) is a point where the state must be whole:
// the locals it changed are stored into `CpuState` before it, its text keeps the plain
// form, and every local is loaded again after it and before each of its gotos. The
// resumption block of a body is entered from such a point with the state whole, and
// loads the locals again before it goes to a label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace umbra {

enum class SegmentKind {
  Instruction,  // the text of one instruction, a patch or the fall-through call
  Verbatim,     // a label line: copied as it is
  Resume,       // the resumption block: plain form, the locals loaded before its gotos
  Exit,         // the end of the body's flow: the locals stored (no text of its own)
};

// Where one piece of a body's text starts in the output; it ends where the next starts.
struct BodySegment {
  size_t offset = 0;
  SegmentKind kind = SegmentKind::Instruction;
  // The flags (a mask as liveness has them) that the piece reads or that are live after
  // it: only those are stored before it and loaded again after it.
  uint8_t flags = 0x1F;
};

// Rewrites the text of one body from `body_start` (just after its header lines, where the
// locals are declared) to the end of `out`, cut into `segments` (ascending, the first one
// at or after `body_start`; the text before it is kept as it is after the declarations).
// A body whose rewritable text names no register or flag is left as it is.
void keep_registers_in_locals(std::string& out, size_t body_start, std::span<const BodySegment> segments);

// The faster form's guest-memory accesses at a register (or a register sum) plus a
// displacement below 64 KiB, in the text of a body from `body_start`: "mem_r32(c,
// (uint32_t)(X + 0x0000abcdu))" becomes "mem_r32_off(c, (uint32_t)(X), 0x0000abcdu)", whose
// sum is formed in 64 bits, so that the host folds the displacement into its addressing.
// The two differ only where X + displacement passes 4 GiB, which the 32-bit sum wraps
// into the never-mapped first 64 KiB and the 64-bit one takes into the guard after the
// space: an access fault either way.
void fold_displacements(std::string& out, size_t body_start);

}  // namespace umbra
