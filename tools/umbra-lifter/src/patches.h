// Game-specific hand-written function bodies and instruction patches (data tables).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"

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

// Appends the patches that match (function, instruction), in trigger order.
void matching_patches(uint32_t entry_va, const Instruction& insn, std::vector<PatchText>& out);

}  // namespace umbra
