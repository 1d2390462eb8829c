// The executable image reader on crafted PE32 files: header checks and their messages,
// the section table, import reading with its stop rules, and the address rules.
#include "image/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "discover/discover.h"
#include "support/many_sections.h"
#include "support/pe_builder.h"

namespace umbra {
namespace {

using test::ImportDll;
using test::kCodeSection;
using test::kDataSection;
using test::PeBuilder;
using test::put_u16;
using test::put_u32;

std::string parse_message(std::vector<uint8_t> bytes) {
  auto r = parse_pe(std::move(bytes));
  if (const auto* e = std::get_if<ParseError>(&r)) return e->message;
  return "";
}

PeImage parse_ok(std::vector<uint8_t> bytes) {
  auto r = parse_pe(std::move(bytes));
  if (const auto* e = std::get_if<ParseError>(&r)) ADD_FAILURE() << e->message;
  return std::get_if<PeImage>(&r) ? std::move(std::get<PeImage>(r)) : PeImage{};
}

PeBuilder sample_image() {
  PeBuilder pe;
  pe.add_section(".text", 0x1000, std::vector<uint8_t>(0x40, 0xC3), kCodeSection);
  pe.add_section(".data", 0x2000, std::vector<uint8_t>(0x20, 0x00), kDataSection);
  pe.add_imports(0x3000, {{"KERNEL32.dll", {"ExitProcess", "#17", "GetTickCount"}},
                          {"USER32.dll", {"MessageBoxA"}}});
  return pe;
}

TEST(PeImage, HeaderChecksGiveTheirMessages) {
  const std::vector<uint8_t> good = sample_image().build();
  const uint32_t l = 0x80;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"63 bytes", [](auto& b) { b.resize(63); }, "Not a valid MZ/PE file"},
      {"no MZ", [](auto& b) { b[0] = 'Z'; b[1] = 'M'; }, "Not a valid MZ/PE file"},
      {"empty", [](auto& b) { b.clear(); }, "Not a valid MZ/PE file"},
      {"bad signature", [&](auto& b) { b[l + 3] = 1; }, "Missing PE\\0\\0 signature"},
      {"e_lfanew beyond the file", [](auto& b) { put_u32(b, 0x3C, 0xFFFFFFF0u); },
       "Missing PE\\0\\0 signature"},
      {"e_lfanew at the end", [](auto& b) { put_u32(b, 0x3C, static_cast<uint32_t>(b.size() - 2)); },
       "Missing PE\\0\\0 signature"},
      {"AMD64", [&](auto& b) { put_u16(b, l + 4, 0x8664); },
       "Unsupported machine 0x8664, expected i386 (0x014c)"},
      {"machine 0", [&](auto& b) { put_u16(b, l + 4, 0); },
       "Unsupported machine 0x0000, expected i386 (0x014c)"},
      {"PE32+", [&](auto& b) { put_u16(b, l + 24, 0x020B); }, "Expected PE32 (0x010b), got 0x020b"},
      {"huge section count", [&](auto& b) { put_u16(b, l + 6, 0xFFFF); }, "Truncated section header"},
      {"optional header past the end", [&](auto& b) { put_u16(b, l + 20, 0xFFFF); },
       "Truncated section header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.mutate(b);
    EXPECT_EQ(parse_message(b), c.message) << c.what;
  }
}

// Cutting a valid file at every length up to the end of its section table gives the
// message of the first field that no longer fits, and never reads past the end.
TEST(PeImage, TruncatedAtEveryHeaderOffset) {
  PeBuilder pe = sample_image();
  const std::vector<uint8_t> full = pe.build();
  const size_t l = pe.pe_offset;
  const size_t table_end = l + 24 + 96 + 8 * 16 + 40 * pe.sections.size();
  const std::vector<std::pair<size_t, std::string>> limits = {
      {64, "Not a valid MZ/PE file"},   {l + 4, "Missing PE\\0\\0 signature"},
      {l + 6, "Missing machine"},       {l + 8, "Missing num_sections"},
      {l + 22, "Missing opt_size"},     {l + 26, "Missing optional magic"},
      {l + 44, "Missing entry RVA"},    {l + 56, "Missing image base"},
      {l + 84, "Missing size of image"}, {l + 120, "Missing num data dirs"},
      {table_end, "Truncated section header"},
  };
  for (size_t n = 0; n <= table_end + 8; ++n) {
    std::string expected;
    for (const auto& [need, message] : limits) {
      if (n < need) {
        expected = message;
        break;
      }
    }
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(parse_message(cut), expected) << "length " << n;
  }
}

TEST(PeImage, ReadsHeadersSectionsAndImports) {
  PeBuilder pe = sample_image();
  pe.entry_rva = 0x1010;
  pe.sections[0].virtual_size = 0x80;
  const PeImage img = parse_ok(pe.build());
  EXPECT_EQ(img.image_base, 0x00400000u);
  EXPECT_EQ(img.entry_va, 0x00401010u);
  ASSERT_EQ(img.sections.size(), 3u);
  const PeSection& text = img.sections[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.rva, 0x1000u);
  EXPECT_EQ(text.va, 0x00401000u);
  EXPECT_EQ(text.virtual_size, 0x80u);
  EXPECT_EQ(text.raw_size, 0x40u);
  EXPECT_EQ(text.raw_offset, 0x200u);
  EXPECT_EQ(text.characteristics, kCodeSection);
  EXPECT_TRUE(text.executable());
  EXPECT_FALSE(img.sections[1].executable());
  EXPECT_EQ(img.sections[2].name, ".idata");

  ASSERT_EQ(img.imports.size(), 4u);
  const std::vector<std::tuple<std::string, std::string, std::optional<uint16_t>>> expected = {
      {"KERNEL32.dll", "ExitProcess", std::nullopt},
      {"KERNEL32.dll", "ord_17", 17},
      {"KERNEL32.dll", "GetTickCount", std::nullopt},
      {"USER32.dll", "MessageBoxA", std::nullopt},
  };
  const std::vector<uint32_t> slots = {pe.iat_slot_va(0, 0), pe.iat_slot_va(0, 1),
                                       pe.iat_slot_va(0, 2), pe.iat_slot_va(1, 0)};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(img.imports[i].dll, std::get<0>(expected[i]));
    EXPECT_EQ(img.imports[i].name, std::get<1>(expected[i]));
    EXPECT_EQ(img.imports[i].ordinal, std::get<2>(expected[i]));
    EXPECT_EQ(img.imports[i].iat_slot_va, slots[i]);
  }
}

TEST(PeImage, SectionNames) {
  PeBuilder pe;
  pe.add_section(".textbss", 0x1000, {0xC3}, kCodeSection);
  pe.add_section("a\xFF" "b", 0x2000, {0}, kDataSection);
  pe.add_section("\xC3\xA9t\xC3", 0x3000, {0}, kDataSection);
  pe.add_section("", 0x4000, {0}, kDataSection);
  const PeImage img = parse_ok(pe.build());
  ASSERT_EQ(img.sections.size(), 4u);
  EXPECT_EQ(img.sections[0].name, ".textbss");
  EXPECT_EQ(img.sections[1].name, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(img.sections[2].name, "\xC3\xA9t\xEF\xBF\xBD");
  EXPECT_EQ(img.sections[3].name, "");
}

TEST(PeImage, ImportDirectoryNeedsTwoDataDirectories) {
  for (const uint32_t dirs : {0u, 1u}) {
    PeBuilder pe = sample_image();
    pe.data_dir_count = dirs;
    pe.optional_header_size = 96 + 8 * 16;  // the import slot is still written
    std::vector<uint8_t> b = pe.build();
    put_u32(b, pe.pe_offset + 128, 0x3000);
    const PeImage img = parse_ok(b);
    EXPECT_EQ(img.sections.size(), 3u);
    EXPECT_TRUE(img.imports.empty()) << dirs;
  }
}

// Descriptor lists without an all-zero terminator end where the next descriptor can no
// longer be read.
TEST(PeImage, ImportStopRules) {
  // Names and thunks live in .rdata; the descriptors alone make up .idata.
  std::vector<uint8_t> rdata(0x100, 0);
  put_u32(rdata, 0x00, 0x2080);  // lookup table of DLL 1: one name entry
  put_u32(rdata, 0x10, 0x80000011u);  // lookup table of DLL 2: ordinal 17
  put_u16(rdata, 0x80, 0x0010);  // hint, then the name
  const std::string exit_process = "ExitProcess";
  std::copy(exit_process.begin(), exit_process.end(), rdata.begin() + 0x82);
  const std::string k32 = "KERNEL32.dll", ws = "WS2_32.dll";
  std::copy(k32.begin(), k32.end(), rdata.begin() + 0xC0);
  std::copy(ws.begin(), ws.end(), rdata.begin() + 0xE0);

  std::vector<uint8_t> idata;
  // Descriptor 1: OriginalFirstThunk, Name, FirstThunk.
  put_u32(idata, 0, 0x2000);
  put_u32(idata, 12, 0x20C0);
  put_u32(idata, 16, 0x2040);
  // Descriptor 2: no OriginalFirstThunk, so the names come from FirstThunk.
  put_u32(idata, 20 + 12, 0x20E0);
  put_u32(idata, 20 + 16, 0x2010);

  struct Case {
    const char* what;
    std::function<void(PeBuilder&)> tweak;
    size_t imports;
  };
  const std::vector<Case> cases = {
      {"list ends with the section", [](PeBuilder&) {}, 2},
      {"descriptor beyond the end of the file",
       [](PeBuilder& pe) { pe.sections[1].raw_size = 0x1000; }, 2},
      {"directory outside every section", [](PeBuilder& pe) { pe.import_directory_rva = 0x9000; },
       0},
      {"directory in the unmapped tail of a section",
       [](PeBuilder& pe) { pe.import_directory_rva = 0x3000 + 40; }, 0},
  };
  for (const Case& c : cases) {
    PeBuilder pe;
    pe.add_section(".rdata", 0x2000, rdata, test::kRdataSection);
    pe.add_section(".idata", 0x3000, idata, kDataSection, 0x1000);
    pe.import_directory_rva = 0x3000;
    c.tweak(pe);
    const PeImage img = parse_ok(pe.build());
    ASSERT_EQ(img.imports.size(), c.imports) << c.what;
    if (c.imports == 0) continue;
    EXPECT_EQ(img.imports[0].dll, "KERNEL32.dll");
    EXPECT_EQ(img.imports[0].name, "ExitProcess");
    EXPECT_FALSE(img.imports[0].ordinal.has_value());
    EXPECT_EQ(img.imports[0].iat_slot_va, 0x00402040u);
    EXPECT_EQ(img.imports[1].dll, "WS2_32.dll");
    EXPECT_EQ(img.imports[1].name, "ord_17");
    EXPECT_EQ(img.imports[1].ordinal, std::optional<uint16_t>(17));
    EXPECT_EQ(img.imports[1].iat_slot_va, 0x00402010u);
  }
}

// Descriptors and lookup tables that run up to the top of the 32-bit RVA space end there:
// the walk never wraps around to RVA 0, where it could circle through the same tables
// for ever. .low at RVA 0 holds what a wrapped walk would read next.
TEST(PeImage, ImportWalkEndsAtTheTopOfTheAddressSpace) {
  std::vector<uint8_t> mid(0x20, 0);  // RVA 0x1000: two lookup tables and a DLL name
  put_u32(mid, 0x00, 0x80000001u);
  put_u32(mid, 0x08, 0x80000002u);
  mid[0x10] = 'a';
  std::vector<uint8_t> low(0x20, 0);  // RVA 0: a descriptor, then a lookup table
  put_u32(low, 0, 0x00000014u);
  put_u32(low, 12, 0x1010);
  put_u32(low, 16, 0x00000014u);
  put_u32(low, 0x14, 0x80000003u);

  struct Case {
    const char* what;
    uint32_t top_rva;
    std::vector<uint32_t> top;  // dwords of the section that ends at 4 GiB
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"descriptors", 0xFFFFFFD8u,
       {0x1000, 0, 0, 0x1010, 0x1000, 0x1008, 0, 0, 0x1010, 0x1008},
       {"ord_1", "ord_2"}},
      {"a lookup table", 0xFFFFFFE8u, {0xFFFFFFFCu, 0, 0, 0x1010, 0x1000, 0x80000004u},
       {"ord_4"}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> top;
    for (size_t i = 0; i < c.top.size(); ++i) put_u32(top, 4 * i, c.top[i]);
    PeBuilder pe;
    pe.add_section(".low", 0, low, kDataSection);
    pe.add_section(".mid", 0x1000, mid, kDataSection);
    pe.add_section(".top", c.top_rva, top, kDataSection);
    pe.import_directory_rva = c.top_rva;
    const PeImage img = parse_ok(pe.build());
    std::vector<std::string> names;
    for (const PeImport& imp : img.imports) names.push_back(imp.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

// Overlapping descriptors: one section filled with a single dword that points back into
// it makes every 20-byte step a descriptor, every dword of the lookup table an import and
// (without a zero byte anywhere) every name run to the end of the file. What the walk
// keeps stays within a small multiple of the file's size, and a name searched to the end
// of the file pays for every byte searched, so a large file cannot make the walk search
// it once per import.
TEST(PeImage, OverlappingImportTablesStayBoundedByTheFileSize) {
  struct Case {
    const char* what;
    uint32_t rva;    // of the filled section, which is also the import directory
    uint32_t fill;   // the dword repeated through it
    size_t size;     // of the filled section
    size_t fewest;   // imports the walk reads at least
    size_t most;     // and at most
  };
  const Case cases[] = {
      {"names end at a zero byte", 0x1000, 0x00001010u, 0x1000, 1000, 100000},
      {"no zero byte: names run to the end of the file", 0x01010100u, 0x01010110u, 0x1000, 10, 90},
      // Each name searches about the whole file (263 KB): 64 per byte of the file buys 65
      // such searches; counting only the 256 bytes kept, it bought 31,898.
      {"no zero byte in a large file", 0x01010100u, 0x01010110u, 0x40000, 10, 66},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> fill;
    for (size_t i = 0; i < c.size; i += 4) put_u32(fill, i, c.fill);
    PeBuilder pe;
    pe.add_section(".text", 0x1000 == c.rva ? c.size + 0x2000 : 0x1000, std::vector<uint8_t>(0x10, 0xC3), kCodeSection);
    pe.add_section(".idata", c.rva, fill, kDataSection);
    pe.import_directory_rva = c.rva;
    const std::vector<uint8_t> bytes = pe.build();
    const PeImage img = parse_ok(bytes);
    uint64_t held = 0;  // the bytes the kept imports describe, with a word of overhead each
    for (const PeImport& imp : img.imports) held += 16 + imp.dll.size() + imp.name.size();
    EXPECT_GE(img.imports.size(), c.fewest) << c.what;  // the walk does read what it can
    EXPECT_LE(img.imports.size(), c.most) << c.what;
    EXPECT_LE(held, 64 * bytes.size()) << c.what << ": " << img.imports.size() << " imports";
  }
}

TEST(PeImage, ImportNamesAtTheEdges) {
  // One descriptor whose DLL name cannot be mapped and whose function names run to the
  // end of the file without a NUL byte, or point nowhere.
  const std::string long_name(300, 'x');
  std::vector<uint8_t> idata(0x40, 0);
  put_u32(idata, 0, 0x3028);    // lookup table
  put_u32(idata, 12, 0x9000);   // DLL name outside every section
  put_u32(idata, 16, 0x3028);
  put_u32(idata, 0x28, 0x9000);  // a name that cannot be mapped
  put_u32(idata, 0x2C, 0x3040);  // the name at the end of the file (after a two-byte hint)
  idata.resize(0x42);
  idata.insert(idata.end(), long_name.begin(), long_name.end());
  PeBuilder pe;
  pe.add_section(".idata", 0x3000, idata, kDataSection);
  pe.import_directory_rva = 0x3000;
  const PeImage img = parse_ok(pe.build());
  ASSERT_EQ(img.imports.size(), 2u);
  EXPECT_EQ(img.imports[0].dll, "");
  EXPECT_EQ(img.imports[0].name, "");
  EXPECT_EQ(img.imports[1].name, long_name.substr(0, 256));
  EXPECT_EQ(img.imports[1].iat_slot_va, 0x0040302Cu);
}

TEST(PeImage, AddressesWrapAroundFourGigabytes) {
  PeBuilder pe;
  pe.image_base = 0xFFFF0000u;
  pe.entry_rva = 0x00020000;
  pe.add_section(".text", 0x00018000, {0xC3}, kCodeSection);
  const PeImage img = parse_ok(pe.build());
  EXPECT_EQ(img.entry_va, 0x00010000u);
  EXPECT_EQ(img.sections[0].va, 0x00008000u);
}

TEST(PeImage, AddressRules) {
  PeBuilder pe;
  // .a and .b overlap; the first in table order wins every lookup.
  auto& a = pe.add_section(".a", 0x1000, std::vector<uint8_t>(0x100, 0x11), kCodeSection, 0x80);
  auto& b = pe.add_section(".b", 0x1080, std::vector<uint8_t>(0x100, 0x22), kCodeSection, 0x200);
  (void)a;
  (void)b;
  // A section near the top of the address space with a raw offset near 4 GiB.
  auto& top = pe.add_section(".top", 0xFFFFF000u, {}, kDataSection, 0x10);
  top.raw_size = 0x2000;
  top.raw_offset = 0xFFFFFF00u;
  // Code whose virtual extent runs past 4 GiB.
  pe.add_section(".hi", 0x7FFF0000u, std::vector<uint8_t>(0x10, 0x90), kCodeSection, 0xFFFFFFFFu);
  const PeImage img = parse_ok(pe.build());

  // Raw extent: .a covers its raw bytes 0x1000..0x10ff although its virtual size is 0x80.
  ASSERT_NE(img.section_by_rva_raw(0x10F0), nullptr);
  EXPECT_EQ(img.section_by_rva_raw(0x10F0)->name, ".a");
  EXPECT_EQ(img.section_by_rva_raw(0x1100)->name, ".b");
  EXPECT_EQ(img.section_by_rva_raw(0x1180), nullptr);
  EXPECT_EQ(img.section_by_rva_raw(0x0FFF), nullptr);
  // The raw end of .top saturates at 0xFFFFFFFF, which is itself outside.
  EXPECT_EQ(img.section_by_rva_raw(0xFFFFFFFEu)->name, ".top");
  EXPECT_EQ(img.section_by_rva_raw(0xFFFFFFFFu), nullptr);
  // Offsets are computed in 64 bits.
  EXPECT_EQ(img.rva_to_offset(0xFFFFF200u), std::optional<uint64_t>(0x100000100ull));
  EXPECT_EQ(img.rva_to_offset(0x1010), std::optional<uint64_t>(img.sections[0].raw_offset + 0x10));
  EXPECT_EQ(img.va_to_offset(0x00401010), img.rva_to_offset(0x1010));
  EXPECT_EQ(img.va_to_offset(0x003FFFFF), std::nullopt);
  EXPECT_EQ(img.va_to_offset(0x00409000), std::nullopt);

  // Executable extents use max(virtual size, raw size), saturated.
  EXPECT_TRUE(img.in_executable_section(0x004010FF));  // raw part of .a beyond its vsize
  EXPECT_TRUE(img.in_executable_section(0x0040127F));  // virtual part of .b beyond its raw
  EXPECT_FALSE(img.in_executable_section(0x00401280));
  EXPECT_EQ(img.executable_section_of(0x004010A0)->name, ".a");
  EXPECT_FALSE(img.in_executable_section(0x003FF008));  // .top (wrapped VA) holds data
  EXPECT_TRUE(img.in_executable_section(0xFFFFFFFEu));  // .hi runs to the top
  EXPECT_FALSE(img.in_executable_section(0xFFFFFFFFu));

  // read_c_string: no section or an offset beyond the file gives the empty text.
  EXPECT_EQ(img.read_c_string(0x9000), "");
  EXPECT_EQ(img.read_c_string(0xFFFFF000u), "");
  EXPECT_EQ(img.read_c_string(0x1000), std::string(0x100, '\x11'));
}

// The longest section table the format allows: every section is found at its first and
// last byte, its raw bytes map to its own file offset, and code is told from data.
TEST(PeImage, EverySectionOfTheLongestTableIsFound) {
  const PeImage img = parse_ok(test::many_sections_image(65535));
  ASSERT_EQ(img.sections.size(), 65535u);
  for (const PeSection& s : img.sections) {
    const uint32_t last = s.raw_size - 1;
    ASSERT_EQ(img.section_by_rva_raw(s.rva), &s);
    ASSERT_EQ(img.section_by_rva_raw(s.rva + last), &s);
    ASSERT_EQ(img.rva_to_offset(s.rva + last), std::optional<uint64_t>(uint64_t{s.raw_offset} + last));
    ASSERT_EQ(img.executable_section_of(s.va + last), s.executable() ? &s : nullptr) << s.name;
  }
  const PeSection& final_section = img.sections.back();
  EXPECT_EQ(img.section_by_rva_raw(final_section.rva + final_section.raw_size), nullptr);
  EXPECT_EQ(img.section_by_rva_raw(test::kManySectionsEntryRva - 1), nullptr);
}

TEST(PeImage, CStringsEndAtNulOrAreCutAtTheEndOfTheFile) {
  std::vector<uint8_t> data(300, 'a');
  data.push_back(0);  // a NUL-terminated 300-byte string is kept whole
  data.insert(data.end(), 20, 'b');
  PeBuilder pe;
  pe.add_section(".data", 0x2000, data, kDataSection);
  const PeImage img = parse_ok(pe.build());
  EXPECT_EQ(img.read_c_string(0x2000), std::string(300, 'a'));
  EXPECT_EQ(img.read_c_string(0x2000 + 301), std::string(20, 'b'));  // runs to the file's end
  EXPECT_EQ(img.read_c_string(0x2000 + 300), "");
}

TEST(PeImage, Utf8Lossy) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated: one replacement
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(reinterpret_cast<const uint8_t*>(in.data()), in.size()), out);
  }
}

// Random and half-valid files never crash the reader or discovery (the sanitizer build
// turns any out-of-bounds read into a failure).
TEST(PeImage, HostileBytesNeverCrash) {
  std::mt19937 rng(12345);
  const std::vector<uint8_t> valid = sample_image().build();
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> b;
    if (round % 2 == 0) {
      b.resize(rng() % 700);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      if (b.size() >= 2 && round % 4 == 0) b[0] = 'M', b[1] = 'Z';
    } else {
      b = valid;
      const int flips = 1 + static_cast<int>(rng() % 16);
      for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      b.resize(rng() % (b.size() + 1));
    }
    auto r = parse_pe(b);
    if (auto* img = std::get_if<PeImage>(&r)) {
      const auto functions = discover(*img);
      for (const FunctionRange& f : functions) EXPECT_LT(f.entry, f.end);
    } else {
      EXPECT_FALSE(std::get<ParseError>(r).message.empty());
    }
  }
}

}  // namespace
}  // namespace umbra
