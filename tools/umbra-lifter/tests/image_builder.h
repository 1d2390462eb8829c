// In-memory executable images for emission and generation tests: one executable
// section at RVA 0x1000 (file offset 0x400) holding the given bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/pe_image.h"

namespace umbra::test {

inline constexpr uint32_t IMAGE_BASE = 0x400000;
inline constexpr uint32_t CODE_VA = 0x401000;
inline constexpr uint32_t CODE_OFFSET = 0x400;

inline PeImage image_with_code(const std::vector<uint8_t>& code) {
  PeImage image;
  image.image_base = IMAGE_BASE;
  image.entry_va = CODE_VA;
  image.bytes.assign(CODE_OFFSET, 0);
  image.bytes.insert(image.bytes.end(), code.begin(), code.end());
  PeSection text;
  text.name = ".text";
  text.rva = CODE_VA - IMAGE_BASE;
  text.va = CODE_VA;
  text.virtual_size = static_cast<uint32_t>(code.size());
  text.raw_offset = CODE_OFFSET;
  text.raw_size = static_cast<uint32_t>(code.size());
  text.characteristics = 0x60000020u;
  image.sections.push_back(text);
  return image;
}

// Writes `value` little-endian at `va` of an image made by image_with_code.
inline void put_u32(std::vector<uint8_t>& code, uint32_t va, uint32_t value) {
  const size_t at = va - CODE_VA;
  if (code.size() < at + 4) code.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) code[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace umbra::test
