#include "support/hostile_images.h"

#include "support/pe_builder.h"

namespace umbra::test {

namespace {

constexpr uint32_t kBase = 0x400000;
constexpr uint32_t kCodeRva = 0x1000;
constexpr uint32_t kStep = 16;  // bytes from one function to the next

// push ebp; mov ebp, esp; jmp [eax*4+table], padded with int3.
void put_switch(std::vector<uint8_t>& code, size_t at, uint32_t table_va) {
  const uint8_t head[] = {0x55, 0x8B, 0xEC, 0xFF, 0x24, 0x85};
  for (size_t k = 0; k < sizeof head; ++k) code[at + k] = head[k];
  put_u32(code, at + sizeof head, table_va);
}

// The functions and their tables; `target(j)` is the function that table j names.
template <class Target>
std::vector<uint8_t> switches_image(uint32_t count, Target target) {
  std::vector<uint8_t> code((count + 1) * kStep, 0xCC);
  const uint32_t tables_rva = kCodeRva + ((static_cast<uint32_t>(code.size()) + 0xFFFu) & ~0xFFFu);
  std::vector<uint8_t> tables(4 * count);
  for (uint32_t j = 0; j < count; ++j) {
    put_switch(code, j * kStep, kBase + tables_rva + 4 * j);
    put_u32(tables, 4 * j, kBase + kCodeRva + target(j) * kStep);
  }
  code[count * kStep] = 0xC3;  // the last function named: ret
  PeBuilder pe;
  pe.add_section(".text", kCodeRva, code, kCodeSection);
  pe.add_section(".rdata", tables_rva, tables, kRdataSection);
  return pe.build();
}

}  // namespace

std::vector<uint8_t> switch_chain_image(uint32_t count) {
  return switches_image(count, [](uint32_t j) { return j + 1; });
}

std::vector<uint8_t> shared_case_image(uint32_t count) {
  return switches_image(count, [count](uint32_t) { return count; });
}

std::vector<uint8_t> overlapping_sections_image(uint32_t count, uint32_t code_bytes) {
  std::vector<uint8_t> code(code_bytes, 0xCC);
  for (uint32_t at = 0; at + kStep <= code_bytes; at += kStep) {
    const uint8_t body[] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x01, 0xC0, 0x5D, 0xC3};  // add eax, eax
    for (size_t k = 0; k < sizeof body; ++k) code[at + k] = body[k];
  }
  PeBuilder pe;
  const uint32_t span = (code_bytes + 0xFFFu) & ~0xFFFu;
  // Past the headers and the section table, whatever the count.
  const uint32_t offset = (0x1000 + 40 * count + 0x1FFu) & ~0x1FFu;
  pe.add_section(".text", kCodeRva, code, kCodeSection).raw_offset = offset;
  for (uint32_t k = 1; k < count; ++k) {
    PeBuilderSection& s = pe.add_section(".text", kCodeRva + k * span, {}, kCodeSection, code_bytes);
    s.raw_offset = offset;
    s.raw_size = code_bytes;
  }
  return pe.build();
}

std::vector<uint8_t> backward_jumps_image(uint32_t count) {
  std::vector<uint8_t> code = {0x11, 0xC0};  // adc eax, eax
  for (uint32_t k = 0; k < count; ++k) code.insert(code.end(), {0xEB, 0xFC});  // jmp $-2
  code.push_back(0xC3);
  PeBuilder pe;
  pe.add_section(".text", kCodeRva, code, kCodeSection);
  return pe.build();
}

}  // namespace umbra::test
