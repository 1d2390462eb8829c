#include "support/many_sections.h"

#include "support/pe_builder.h"

namespace umbra::test {

std::vector<uint8_t> many_sections_image(uint16_t count) {
  PeBuilder pe;
  pe.entry_rva = kManySectionsEntryRva;
  pe.file_alignment = 0;  // section bytes packed one after another
  const std::vector<uint8_t> function = {
      0x55,              // push ebp
      0x89, 0xE5,        // mov ebp, esp
      0x8B, 0x45, 0x08,  // mov eax, [ebp + 8]
      0x83, 0xC0, 0x01,  // add eax, 1
      0x8B, 0x4D, 0x0C,  // mov ecx, [ebp + 12]
      0x01, 0xC8,        // add eax, ecx
      0x31, 0xD2,        // xor edx, edx
      0x89, 0xD1,        // mov ecx, edx
      0x40,              // inc eax
      0x5D,              // pop ebp
      0xC3,              // ret
  };
  pe.add_section(".text", kManySectionsEntryRva, function, kCodeSection);
  constexpr uint32_t kFirstTiny = 0x2000, kTinySize = 16;
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t rva = kFirstTiny + (i - 1) * kTinySize;
    if (i % 2 == 1) {
      pe.add_section(".c", rva, std::vector<uint8_t>(kTinySize, 0xCC), kCodeSection);
    } else {
      pe.add_section(".d", rva, std::vector<uint8_t>(kTinySize, 0x00), kDataSection);
    }
  }
  return pe.build();
}

}  // namespace umbra::test
