// Instruction translation: one decoded instruction becomes C statements over
// `CpuState *c`. The translation is chosen by mnemonic alone; each instruction
// family lives in its own unit and exports a table of (mnemonic, translator).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/addr_set.h"
#include "decode/code_scan.h"
#include "decode/decoder.h"

namespace umbra {

// Flag masks used by liveness and translation.
inline constexpr uint8_t kFlagCf = 0x01;
inline constexpr uint8_t kFlagZf = 0x02;
inline constexpr uint8_t kFlagSf = 0x04;
inline constexpr uint8_t kFlagOf = 0x08;
inline constexpr uint8_t kFlagPf = 0x10;
inline constexpr uint8_t kFlagAll = 0x1F;

struct ConfigTables;

using JumpTables = std::map<uint32_t, std::vector<uint32_t>>;

// The body that runs an entry whose jumps by name can come back to it through other
// lifted functions: "body_%08x" of a discovered function or "entries_%08x" of a group
// of added entries, both `void (CpuState *c, uint32_t entry)`. A jump from one such
// body to another hands the body to the runtime's dispatch loop instead of nesting a
// C call, so that such a loop runs in constant host stack.
struct LoopBody {
  uint32_t body = 0;
  bool group = false;
};
using LoopBodies = std::map<uint32_t, LoopBody>;  // entry -> its looping body

// "body_%08x" or "entries_%08x".
std::string loop_body_name(const LoopBody& body);

// "recomp_jump(c, <body>, <target>); return;": the jump to `target` run by `body`.
void append_loop_jump(std::string& out, const LoopBody& body, uint32_t target);

// Choices about the form of the generated text that the command line makes.
struct EmitOptions {
  // Resumption of non-local transfers: calls check where their callee came back to,
  // bodies that call get a resumption block, and the landing pads of the image's
  // exception tables become entries. Off: the text as it was without them.
  bool resume_points = true;
  // The faster form: each lifted body keeps the guest registers and flags it uses in
  // host locals, and stores them into the state wherever code outside it may look.
  bool registers_in_locals = false;
  // Divide errors and reached INT3 instructions call the runtime, which reports them (or
  // hands them to the guest's exception handlers). Off: the text as it was without them.
  bool fault_calls = true;
  // "--annotate": a comment with the address, the bytes and the Intel text above each
  // instruction's statements, and a map of where each function's text lies.
  bool annotate = false;
  // The bodies, patches and names of the lift configuration ("--config"), or none.
  const ConfigTables* config = nullptr;
};

struct TranslateContext {
  uint32_t entry_va = 0;
  uint32_t end_va = 0;  // exclusive
  const AddrSet* insn_addrs = nullptr;
  const AddrSet* known_functions = nullptr;
  const JumpTables* jump_tables = nullptr;
  // The faster form only: each table's entries in the table's own order (as far as they
  // lie in the function), so that a table jump switches on its index.
  const JumpTables* table_order = nullptr;
  // The table jumps that have a switch (those in `jump_tables`), ascending.
  std::span<const TableJump> table_jumps;
  const LoopBodies* loop_bodies = nullptr;  // set in a looping body only
  uint8_t live_flags = kFlagAll;
  // Calls check that the callee came back to their return address, and go to the
  // function's resumption block ("__resume") when it did not.
  bool resume_checks = false;
  // DIV and IDIV call recomp_divide_error on a divide error, INT3 calls recomp_breakpoint.
  bool fault_calls = true;
  // The instructions after this one in the function, in address order (x87 control-word
  // loads look ahead at them).
  std::span<const Instruction> following;
};

// Appends the statements for `insn` and returns true, or returns false having
// appended nothing when the instruction cannot be translated.
bool translate_instruction(std::string& out, const Instruction& insn, const TranslateContext& ctx);

using TranslateFn = bool (*)(std::string& out, const Instruction& insn, const TranslateContext& ctx);

// What an instruction does to the five modelled flags, as flag liveness reads it.
struct FlagEffect {
  uint8_t read = 0;     // flags it may read
  uint8_t written = 0;  // flags it always overwrites
  // Shifts and rotates: `written`, and OF for a masked count of 1, only when the count is
  // an immediate whose low five bits are not 0.
  bool by_count = false;
};

constexpr FlagEffect reads(uint8_t flags) { return FlagEffect{flags, 0, false}; }
constexpr FlagEffect writes(uint8_t flags) { return FlagEffect{0, flags, false}; }
constexpr FlagEffect reads_writes(uint8_t read, uint8_t written) { return FlagEffect{read, written, false}; }
constexpr FlagEffect writes_by_count(uint8_t flags) { return FlagEffect{0, flags, true}; }
constexpr FlagEffect reads_writes_by_count(uint8_t read, uint8_t written) {
  return FlagEffect{read, written, true};
}

// The one row of a mnemonic: its translator, or a fixed text that is the whole
// translation whatever the operands, or neither (it becomes a stub), and its effect on
// the flags. Translation and flag liveness both read these rows, so a new form is its
// row and its template.
struct FamilyEntry {
  Mnemonic mnemonic;
  TranslateFn fn = nullptr;
  FlagEffect flags = {};
  const char* text = nullptr;
};

constexpr FamilyEntry fixed_text(Mnemonic mnemonic, const char* text) {
  return FamilyEntry{mnemonic, nullptr, {}, text};
}
constexpr FamilyEntry fixed_text(Mnemonic mnemonic, FlagEffect flags, const char* text) {
  return FamilyEntry{mnemonic, nullptr, flags, text};
}
// A mnemonic the lifter does not translate whose effect on the flags liveness needs.
constexpr FamilyEntry flags_only(Mnemonic mnemonic, FlagEffect flags) {
  return FamilyEntry{mnemonic, nullptr, flags, nullptr};
}

// The row of `m`, or none when no family lists it.
const FamilyEntry* mnemonic_row(Mnemonic m);

// Per-family tables (one unit each), each mnemonic listed once. A translator must
// leave `out` untouched when it returns false.
std::span<const FamilyEntry> integer_family();  // data movement, arithmetic, logic, mul/div
std::span<const FamilyEntry> control_family();  // jumps, calls, returns, loops, switches
std::span<const FamilyEntry> shift_family();    // shifts, rotates, bit tests and scans
std::span<const FamilyEntry> x87_family();      // x87 floating point
std::span<const FamilyEntry> string_family();   // string, flag, stack and system
// SSE, SSE2 and MMX (translate_sse_*.cpp).
std::span<const FamilyEntry> sse_move_family();     // moves, loads, stores, sign masks
std::span<const FamilyEntry> sse_float_family();    // float and double arithmetic
std::span<const FamilyEntry> sse_compare_family();  // compares into masks and into EFLAGS
std::span<const FamilyEntry> sse_convert_family();  // conversions
std::span<const FamilyEntry> sse_integer_family();  // packed integer, logic, shuffles
std::span<const FamilyEntry> sse_control_family();  // MXCSR, FXSAVE, hints and fences

}  // namespace umbra
