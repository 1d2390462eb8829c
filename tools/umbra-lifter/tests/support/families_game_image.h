// An executable image laid out like the game's code: one section from 0x00401000
// to 0x00640000 (image base 0x00400000) filled with INT3, and functions placed at
// the game's entry addresses whose bodies are NOP runs with chosen instructions
// at chosen addresses and a final RET.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pe_image.h"

namespace umbra::families {

struct PlacedInsn {
  uint32_t va;
  std::vector<uint8_t> bytes;
};

struct PlacedFunction {
  uint32_t entry_va;
  uint32_t end_va;  // exclusive; the last byte is the RET
  std::vector<PlacedInsn> insns;
};

inline constexpr uint32_t kGameImageBase = 0x00400000;
inline constexpr uint32_t kGameCodeVa = 0x00401000;
inline constexpr uint32_t kGameCodeEnd = 0x00640000;

PeImage game_image(const std::vector<PlacedFunction>& functions);

// Number of instructions a linear decode of the function meets.
uint64_t placed_instruction_count(const PlacedFunction& f);

}  // namespace umbra::families
