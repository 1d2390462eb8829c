// Game-specific hand-written function bodies and instruction patches (data tables).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoder.h"

namespace umbra {

enum class PatchKind : uint8_t { Before, Instead };

struct PatchText {
  PatchKind kind;
  std::string_view text;
};

// What an instruction must look like for a patch to apply. Every field that is
// set must match: the address (one of up to two), the mnemonic, the register of
// operand 0, and the displacement of the memory operand (which, for MOV, must be
// operand 1).
struct Trigger {
  std::array<uint32_t, 2> addresses{};  // 0: any address
  Mnemonic mnemonic = Mnemonic::INVALID;  // INVALID: any mnemonic
  Reg reg0 = Reg::None;                  // None: any operand 0
  std::optional<uint32_t> displacement{};
};

struct PatchEntry {
  uint32_t entry_va;
  Trigger trigger;
  PatchKind kind;
  std::string_view text;
};

bool trigger_matches(const Trigger& t, const Instruction& insn);

// The bodies, patches and names of a lift configuration, as emission uses them. Each
// wins over the built-in one at its address: a body over the built-in body of its entry,
// and the patches that match an instruction over every built-in text for it.
struct ConfigTables {
  std::map<uint32_t, std::string> bodies;  // entry -> the function's complete text
  std::vector<PatchEntry> patches;  // their texts point into `patch_texts`
  std::vector<std::unique_ptr<std::string>> patch_texts;
  std::map<uint32_t, std::string> names;   // entry -> the name its comments give it
  std::string digest;  // of the file's whole content, recorded in recomp_tables.c
};

// Complete text of a hand-written function body (the configuration's first), or none.
std::optional<std::string_view> handwritten_body(uint32_t entry_va, const ConfigTables* config = nullptr);

// The configuration's patches that match (function, instruction), in file order, appended
// to `out`; true when there is one (the built-in texts then do not apply).
bool matching_config_patches(const ConfigTables* config, uint32_t entry_va, const Instruction& insn,
                             std::vector<PatchText>& out);

// True when the configuration has a patch for the function.
bool config_patches_function(const ConfigTables* config, uint32_t entry_va);

// Replacement text of a screen-dimension load inside the function, or none.
std::optional<std::string> screen_dimension_replacement(uint32_t entry_va, const Instruction& insn);

// False when no instruction of the function [entry_va, end_va) can take a screen-dimension
// replacement or a patch, so that its instructions need not be tried one by one.
bool may_patch_function(uint32_t entry_va, uint32_t end_va);

// Appends the patches that match (function, instruction), in trigger order.
void matching_patches(uint32_t entry_va, const Instruction& insn, std::vector<PatchText>& out);

}  // namespace umbra
