// Game-specific hand-written function bodies and instruction patches (data tables).
#pragma once

#include <cstdint>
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

// Complete text of a hand-written function body, or none.
std::optional<std::string_view> handwritten_body(uint32_t entry_va);

// Replacement text of a screen-dimension load inside the function, or none.
std::optional<std::string> screen_dimension_replacement(uint32_t entry_va, const Instruction& insn);

// False when no instruction of the function [entry_va, end_va) can take a screen-dimension
// replacement or a patch, so that its instructions need not be tried one by one.
bool may_patch_function(uint32_t entry_va, uint32_t end_va);

// Appends the patches that match (function, instruction), in trigger order.
void matching_patches(uint32_t entry_va, const Instruction& insn, std::vector<PatchText>& out);

}  // namespace umbra
