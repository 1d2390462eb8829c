// Helpers for the translation-family tests: decoding real encodings, translating
// one instruction, and compiling generated C with the runtime headers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/decoder.h"
#include "lifter/translate.h"
#include "support/process.h"

namespace umbra::families {

// Decodes one instruction from `bytes` at `address` with the lifter's decoder.
Instruction decode(std::initializer_list<uint8_t> bytes, uint32_t address = 0x00401000);

// A function [0x00401000, 0x00401100) whose instructions start at `insn_addrs`.
struct Scope {
  uint32_t entry_va = 0x00401000;
  uint32_t end_va = 0x00401100;
  AddrSet insn_addrs{0x00401000};
  AddrSet known_functions{};
  JumpTables jump_tables{};
  bool fault_calls = true;  // DIV, IDIV and INT3 call the runtime on their faults
  TranslateContext context(uint8_t live_flags) const;
};

// The statements for one instruction, or none when it is unsupported.
std::optional<std::string> translate(const Instruction& insn, uint8_t live_flags = kFlagAll,
                                     const Scope& scope = Scope{});

// A golden text: the statements one instruction must give, or nullptr when it is
// unsupported.
struct TextCase {
  const char* what;
  Instruction insn;
  const char* text;
};

// Checks every case with all flags live in `scope`, and that an empty live mask gives
// the same result (for the families whose translations never consult the mask).
void expect_texts_whatever_the_mask(std::span<const TextCase> cases, const Scope& scope = Scope{});

// The start of a C program over generated text: the runtime header and stub
// definitions of the runtime's out-of-line routines and hooks. The stubs record
// their calls in `g_hook_calls` / `g_last_camera` and recomp_call_indirect and
// recomp_unimplemented print what they were asked to do and exit with status 3.
std::string runtime_prologue();

using RunResult = test::ProcessResult;

// Writes `source` as <name>.c in the test's build folder, compiles it with
// `cc -std=c11 -I<runtime>`, runs it with the environment changes `env` (an empty value
// removes the variable) and returns its exit status and output. A failed compilation
// gives status -1 with the compiler's messages in `err`. `libraries` are extra linker
// arguments.
RunResult compile_and_run(const std::string& name, const std::string& source,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          const std::vector<std::string>& libraries = {});

}  // namespace umbra::families
