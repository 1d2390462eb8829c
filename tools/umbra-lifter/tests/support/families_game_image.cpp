#include "support/families_game_image.h"

namespace umbra::families {

namespace {
constexpr uint32_t kFileOffset = 0x400;
}

PeImage game_image(const std::vector<PlacedFunction>& functions) {
  const uint32_t size = kGameCodeEnd - kGameCodeVa;
  PeImage image;
  image.image_base = kGameImageBase;
  image.entry_va = kGameCodeVa;
  image.bytes.assign(kFileOffset, 0);
  image.bytes.resize(kFileOffset + size, 0xCC);
  auto at = [&](uint32_t va) -> uint8_t& { return image.bytes[kFileOffset + (va - kGameCodeVa)]; };
  for (const PlacedFunction& f : functions) {
    for (uint32_t va = f.entry_va; va + 1 < f.end_va; ++va) at(va) = 0x90;
    at(f.end_va - 1) = 0xC3;
    for (const PlacedInsn& insn : f.insns) {
      for (size_t i = 0; i < insn.bytes.size(); ++i) at(insn.va + static_cast<uint32_t>(i)) = insn.bytes[i];
    }
  }
  PeSection text;
  text.name = ".text";
  text.rva = kGameCodeVa - kGameImageBase;
  text.va = kGameCodeVa;
  text.virtual_size = size;
  text.raw_offset = kFileOffset;
  text.raw_size = size;
  text.characteristics = 0x60000020u;
  image.sections.push_back(text);
  image.index_sections();
  return image;
}

uint64_t placed_instruction_count(const PlacedFunction& f) {
  uint64_t count = 0;
  uint32_t va = f.entry_va;
  while (va < f.end_va) {
    uint32_t length = 1;  // NOP or the final RET
    for (const PlacedInsn& insn : f.insns) {
      // Placed instructions need at least one byte, otherwise va would stop advancing.
      if (insn.va == va) length = static_cast<uint32_t>(insn.bytes.size());
    }
    ++count;
    va += length;
  }
  return count;
}

}  // namespace umbra::families
