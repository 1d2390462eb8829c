// In-memory executable images for emission and generation tests: one executable
// section at RVA 0x1000 (file offset 0x400) holding the given bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/pe_image.h"

namespace umbra::test {

inline constexpr uint32_t kImageBase = 0x400000;
inline constexpr uint32_t kCodeVa = 0x401000;
inline constexpr uint32_t kCodeOffset = 0x400;

inline PeImage image_with_code(const std::vector<uint8_t>& code) {
  PeImage image;
  image.image_base = kImageBase;
  image.entry_va = kCodeVa;
  image.bytes.assign(kCodeOffset, 0);
  image.bytes.insert(image.bytes.end(), code.begin(), code.end());
  PeSection text;
  text.name = ".text";
  text.rva = kCodeVa - kImageBase;
  text.va = kCodeVa;
  text.virtual_size = static_cast<uint32_t>(code.size());
  text.raw_offset = kCodeOffset;
  text.raw_size = static_cast<uint32_t>(code.size());
  text.characteristics = 0x60000020u;
  image.sections.push_back(text);
  image.index_sections();
  return image;
}

// Writes `value` little-endian at `va` of an image made by image_with_code.
inline void put_u32(std::vector<uint8_t>& code, uint32_t va, uint32_t value) {
  const size_t at = va - kCodeVa;
  if (code.size() < at + 4) code.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) code[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace umbra::test
