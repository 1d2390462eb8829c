// Executable image reader: PE32 headers, section table, import directory,
// and the address rules shared by discovery and emission.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/interval_index.h"

namespace umbra {

// The little-endian u32 at p (no alignment needed).
inline uint32_t load_u32_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline constexpr uint64_t kU32Max = 0xFFFFFFFFull;

// start + size, saturated to 0xFFFFFFFF: the end of an extent that would pass the top
// of the address space.
inline uint64_t saturated_end(uint32_t start, uint32_t size) {
  return std::min<uint64_t>(static_cast<uint64_t>(start) + size, kU32Max);
}

struct PeSection {
  std::string name;
  uint32_t rva = 0;
  uint32_t va = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool executable() const { return (characteristics & 0x20000000u) != 0; }
};

struct PeImport {
  std::string dll;
  std::string name;               // function name, or "ord_%u"
  std::optional<uint16_t> ordinal;
  uint32_t iat_slot_va = 0;
};

struct PeImage {
  std::vector<uint8_t> bytes;  // the whole file
  std::vector<PeSection> sections;
  std::vector<PeImport> imports;
  uint32_t image_base = 0;
  uint32_t entry_va = 0;

  // Builds the section lookups below from `sections`, in O(n log n); each lookup is then
  // a binary search, however many sections the table holds. parse_pe calls it; whoever
  // fills or changes `sections` by hand calls it afterwards.
  void index_sections();

  // First section (table order) with rva <= x < rva + raw size (end saturated).
  const PeSection* section_by_rva_raw(uint32_t rva) const;
  // x - rva + raw offset of the section found above, in 64 bits; none when unmapped.
  std::optional<uint64_t> rva_to_offset(uint32_t rva) const;
  // File offset of a VA (VA >= image base, RVA mapped); the offset may lie beyond
  // the end of the file, callers check it.
  std::optional<uint64_t> va_to_offset(uint32_t va) const;
  // File bytes from the VA's offset, at most `limit`, cut at the end of the file; none
  // when the VA has no offset or its offset lies beyond the end of the file.
  std::optional<std::span<const uint8_t>> file_bytes(uint32_t va, uint64_t limit) const;
  // VA inside the virtual extent va .. va + max(virtual size, raw size) (saturated)
  // of any executable section.
  bool in_executable_section(uint32_t va) const;
  // First executable section (table order) whose virtual extent holds va.
  const PeSection* executable_section_of(uint32_t va) const;
  std::string read_c_string(uint32_t rva) const;

 private:
  FirstIntervalIndex<> raw_extents_;         // by RVA: rva .. rva + raw size
  FirstIntervalIndex<> executable_extents_;  // by VA: the virtual extents of executable sections
};

struct ParseError {
  std::string message;
};

// Parses a PE32 i386 image; takes ownership of the bytes.
std::variant<PeImage, ParseError> parse_pe(std::vector<uint8_t> bytes);

// Lossy UTF-8 decode: invalid sequences become U+FFFD.
std::string utf8_lossy(const uint8_t* data, size_t size);

}  // namespace umbra
