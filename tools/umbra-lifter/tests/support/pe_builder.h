// A small PE32 image writer for tests: headers, a section table and section data laid out
// byte by byte, with an optional import directory. Every header field can be overridden so
// a test can craft exactly the fault it needs.
//
//   PeBuilder pe;                                   // image base 0x00400000, entry RVA 0x1000
//   pe.add_section(".text", 0x1000, code, kCodeSection);
//   pe.add_section(".data", 0x2000, data, kDataSection);
//   pe.add_imports(0x3000, {{"KERNEL32.dll", {"ExitProcess", "#17"}}});
//   pe.write_file(path);                            // or pe.build() for the bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace umbra::test {

inline constexpr uint32_t kCodeSection = 0x60000020;   // code, execute, read
inline constexpr uint32_t kDataSection = 0xC0000040;   // initialized data, read, write
inline constexpr uint32_t kRdataSection = 0x40000040;  // initialized data, read

struct PeBuilderSection {
  std::string name;  // up to 8 bytes are written; longer names are cut
  uint32_t rva = 0;
  std::vector<uint8_t> bytes;
  uint32_t characteristics = 0;
  uint32_t virtual_size = 0;
  std::optional<uint32_t> raw_offset;  // default: laid out after the previous section
  std::optional<uint32_t> raw_size;    // default: bytes.size()
};

struct ImportDll {
  std::string dll;
  // Function names; "#17" imports ordinal 17.
  std::vector<std::string> functions;
};

struct PeBuilder {
  uint32_t pe_offset = 0x80;  // e_lfanew
  uint16_t machine = 0x014C;
  uint16_t magic = 0x010B;
  uint32_t image_base = 0x00400000;
  uint32_t entry_rva = 0x1000;
  uint32_t data_dir_count = 16;
  std::optional<uint16_t> section_count;         // default: sections.size()
  std::optional<uint16_t> optional_header_size;  // default: 96 + 8 * data_dir_count
  uint32_t import_directory_rva = 0;
  uint32_t file_alignment = 0x200;
  std::vector<PeBuilderSection> sections;

  // Adds a section; a virtual size of 0 means bytes.size(). Returns the section for tweaks.
  PeBuilderSection& add_section(const std::string& name, uint32_t rva, std::vector<uint8_t> bytes,
                                uint32_t characteristics, uint32_t virtual_size = 0);

  // Adds an ".idata" section at `rva` holding the descriptors (with terminator), lookup
  // tables, address tables and names, and points the import directory at it.
  PeBuilderSection& add_imports(uint32_t rva, const std::vector<ImportDll>& dlls);

  // VA of the address-table slot of function `k` of DLL `dll` added by add_imports.
  uint32_t iat_slot_va(size_t dll, size_t k) const;

  std::vector<uint8_t> build() const;
  void write_file(const std::string& path) const;

 private:
  std::vector<std::vector<uint32_t>> iat_rvas_;
};

// Little-endian stores into a byte vector, growing it as needed.
void put_u16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void put_u32(std::vector<uint8_t>& b, size_t off, uint32_t v);

}  // namespace umbra::test
