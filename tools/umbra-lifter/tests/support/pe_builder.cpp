/*
 * Assembles small 32-bit PE files from a list of sections and a set of header fields. add_section
 * and add_imports collect the sections, build lays out the headers followed by the raw data, and
 * write_file saves that result. Optional fields override computed header values, so a test can
 * make headers that disagree with the contents. iat_slot_va depends on the slots recorded by the
 * latest add_imports call, so that call has to come first.
 */
#include "support/pe_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace umbra::test {

// Writes little-endian and grows the buffer when needed, so a field may lie beyond the current
// end.
void put_u16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  if (b.size() < off + 4) b.resize(off + 4);
  for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

PeBuilderSection& PeBuilder::add_section(const std::string& name, uint32_t rva,
                                         std::vector<uint8_t> bytes, uint32_t characteristics,
                                         uint32_t virtual_size) {
  PeBuilderSection s;
  s.name = name;
  s.rva = rva;
  // Zero means "same as the data". The size has to be read before the next statement moves the
  // bytes away.
  s.virtual_size = virtual_size != 0 ? virtual_size : static_cast<uint32_t>(bytes.size());
  s.bytes = std::move(bytes);
  s.characteristics = characteristics;
  sections.push_back(std::move(s));
  return sections.back();
}

PeBuilderSection& PeBuilder::add_imports(uint32_t rva, const std::vector<ImportDll>& dlls) {
  // Layout: descriptors, then per DLL its lookup table and address table, then the names.
  std::vector<uint8_t> b;
  // Descriptors take 20 bytes each, plus a zero one that ends the list. With one DLL and two
  // functions they fill 40 bytes, the lookup table starts at 40, the address table at 52 and the
  // names at 64.
  const size_t descriptors = (dlls.size() + 1) * 20;
  size_t pos = descriptors;
  std::vector<size_t> lookup_at, address_at;
  for (const ImportDll& d : dlls) {
    lookup_at.push_back(pos);
    pos += (d.functions.size() + 1) * 4;
    address_at.push_back(pos);
    pos += (d.functions.size() + 1) * 4;
  }
  // All table positions are fixed before any name is appended, and the zero fill already supplies
  // the terminating entries.
  b.resize(pos);
  iat_rvas_.clear();
  for (size_t i = 0; i < dlls.size(); ++i) {
    const ImportDll& d = dlls[i];
    iat_rvas_.emplace_back();
    for (size_t k = 0; k < d.functions.size(); ++k) {
      const std::string& f = d.functions[k];
      uint32_t entry;
      if (!f.empty() && f[0] == '#') {
        // The top bit marks an import by ordinal: "#17" is stored as 0x80000011. Other entries
        // hold the RVA of a hint and name.
        entry = 0x80000000u | static_cast<uint32_t>(std::stoul(f.substr(1)));
      } else {
        entry = rva + static_cast<uint32_t>(b.size());
        b.push_back(0);  // hint
        b.push_back(0);
        b.insert(b.end(), f.begin(), f.end());
        b.push_back(0);
      }
      // Both tables start out identical. A loader later replaces the address table's entries with
      // function addresses, while the lookup table keeps the originals.
      put_u32(b, lookup_at[i] + 4 * k, entry);
      put_u32(b, address_at[i] + 4 * k, entry);
      iat_rvas_.back().push_back(rva + static_cast<uint32_t>(address_at[i] + 4 * k));
    }
    const uint32_t name_rva = rva + static_cast<uint32_t>(b.size());
    b.insert(b.end(), d.dll.begin(), d.dll.end());
    b.push_back(0);
    put_u32(b, i * 20 + 0, rva + static_cast<uint32_t>(lookup_at[i]));
    put_u32(b, i * 20 + 12, name_rva);
    put_u32(b, i * 20 + 16, rva + static_cast<uint32_t>(address_at[i]));
  }
  import_directory_rva = rva;
  return add_section(".idata", rva, std::move(b), kDataSection);
}

// Unknown indexes throw std::out_of_range through at().
uint32_t PeBuilder::iat_slot_va(size_t dll, size_t k) const {
  return image_base + iat_rvas_.at(dll).at(k);
}

std::vector<uint8_t> PeBuilder::build() const {
  // The fixed part is 96 bytes and each data directory adds 8, so 16 directories give 224. The
  // section table follows the 4-byte signature, the 20-byte file header and this block.
  const uint16_t opt_size =
      optional_header_size.value_or(static_cast<uint16_t>(96 + 8 * data_dir_count));
  const size_t table = pe_offset + 24 + opt_size;
  const size_t headers_end = table + 40 * sections.size();
  std::vector<uint8_t> b(std::max<size_t>(headers_end, 64), 0);

  b[0] = 'M';
  b[1] = 'Z';
  put_u32(b, 0x3C, pe_offset);
  const size_t l = pe_offset;
  b[l] = 'P';
  b[l + 1] = 'E';
  put_u16(b, l + 4, machine);
  put_u16(b, l + 6, section_count.value_or(static_cast<uint16_t>(sections.size())));
  put_u16(b, l + 20, opt_size);
  put_u16(b, l + 22, 0x0102);  // executable, 32-bit machine
  put_u16(b, l + 24, magic);
  put_u32(b, l + 24 + 16, entry_rva);
  put_u32(b, l + 24 + 28, image_base);
  put_u32(b, l + 24 + 32, 0x1000);  // section alignment
  put_u32(b, l + 24 + 36, file_alignment);
  uint32_t image_size = 0x1000;
  for (const PeBuilderSection& s : sections) {
    // Covers the furthest section end. An empty section still counts as one byte.
    image_size = std::max<uint32_t>(image_size, s.rva + std::max<uint32_t>(s.virtual_size, 1));
  }
  put_u32(b, l + 24 + 56, image_size);
  put_u32(b, l + 24 + 60, static_cast<uint32_t>(headers_end));
  put_u16(b, l + 24 + 68, 3);  // console subsystem
  put_u32(b, l + 24 + 92, data_dir_count);
  // The import entry is the second directory, at offset 96 + 8 = 104, and is written only if the
  // declared optional header reaches its end at 112.
  if (data_dir_count >= 2 && opt_size >= 112) put_u32(b, l + 24 + 104, import_directory_rva);
  b.resize(std::max(b.size(), headers_end));

  auto align = [&](size_t v) {
    // Rounds up, for example 0x210 to 0x400 with an alignment of 0x200. Zero alignment packs the
    // data and avoids dividing by zero.
    return file_alignment == 0 ? v : (v + file_alignment - 1) / file_alignment * file_alignment;
  };
  size_t raw_pos = align(headers_end);
  for (size_t i = 0; i < sections.size(); ++i) {
    const PeBuilderSection& s = sections[i];
    const size_t h = table + 40 * i;
    char name[8] = {};
    // Names over eight characters are cut, and one of exactly eight has no terminator.
    std::memcpy(name, s.name.data(), std::min<size_t>(8, s.name.size()));
    std::memcpy(b.data() + h, name, 8);
    const uint32_t raw_size = s.raw_size.value_or(static_cast<uint32_t>(s.bytes.size()));
    const uint32_t raw_offset =
        s.raw_offset.value_or(s.bytes.empty() ? 0 : static_cast<uint32_t>(raw_pos));
    put_u32(b, h + 8, s.virtual_size);
    put_u32(b, h + 12, s.rva);
    put_u32(b, h + 16, raw_size);
    put_u32(b, h + 20, raw_offset);
    put_u32(b, h + 36, s.characteristics);
    if (!s.bytes.empty()) {
      if (b.size() < raw_offset + s.bytes.size()) b.resize(raw_offset + s.bytes.size());
      std::copy(s.bytes.begin(), s.bytes.end(), b.begin() + raw_offset);
      // A section with an explicit offset does not move the running position, so the next
      // automatic one continues after the last automatic one.
      if (!s.raw_offset) raw_pos = align(raw_offset + s.bytes.size());
    }
  }
  return b;
}

void PeBuilder::write_file(const std::string& path) const {
  const std::vector<uint8_t> b = build();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // A failed open is caught here too, because the stream stays in its failed state through the
  // write.
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace umbra::test
