// Function discovery on crafted images with a known layout, and on a real MinGW program.
#include "discover/discover.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/pe_builder.h"
#include "support/files.h"
#include "support/process.h"

namespace umbra {
namespace {

using test::kCodeSection;
using test::kDataSection;
using test::kRdataSection;
using test::PeBuilder;
using test::put_u32;

constexpr uint32_t kBase = 0x00400000;
constexpr uint32_t kText = 0x00401000;  // VA of .text in every crafted image

// Writes code at chosen offsets of a section filled with INT3 padding.
struct Code {
  std::vector<uint8_t> bytes;
  explicit Code(size_t size) : bytes(size, 0xCC) {}

  size_t at(size_t off, std::initializer_list<uint8_t> b) {
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(off));
    return off + b.size();
  }
  size_t rel32(size_t off, std::initializer_list<uint8_t> opcode, uint32_t target_va) {
    size_t p = at(off, opcode);
    const uint32_t next = kText + static_cast<uint32_t>(p + 4);
    put_u32(bytes, p, target_va - next);
    return p + 4;
  }
  size_t call(size_t off, uint32_t va) { return rel32(off, {0xE8}, va); }
  size_t jmp(size_t off, uint32_t va) { return rel32(off, {0xE9}, va); }
  size_t je32(size_t off, uint32_t va) { return rel32(off, {0x0F, 0x84}, va); }
  size_t push_imm(size_t off, uint32_t v) {
    at(off, {0x68});
    put_u32(bytes, off + 1, v);
    return off + 5;
  }
};

std::vector<std::pair<uint32_t, uint32_t>> as_pairs(const std::vector<FunctionRange>& fs) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const FunctionRange& f : fs) out.emplace_back(f.entry, f.end);
  return out;
}

PeImage parse_ok(const PeBuilder& pe) {
  auto r = parse_pe(pe.build());
  EXPECT_TRUE(std::holds_alternative<PeImage>(r));
  return std::holds_alternative<PeImage>(r) ? std::move(std::get<PeImage>(r)) : PeImage{};
}

std::set<uint32_t> entries_of(const PeImage& img) {
  std::set<uint32_t> entries;
  for (const FunctionRange& f : discover(img)) entries.insert(f.entry);
  return entries;
}

// The entries found in `code` as .text beside a data section whose aligned dword at
// offset 4 points at `target`, an offset into the code.
std::set<uint32_t> entries_with_pointer_to(const Code& code, size_t target) {
  std::vector<uint8_t> data(8, 0);
  put_u32(data, 4, kText + static_cast<uint32_t>(target));
  PeBuilder pe;
  pe.add_section(".text", 0x1000, code.bytes, kCodeSection);
  pe.add_section(".data", 0x2000, data, kDataSection);
  return entries_of(parse_ok(pe));
}

// One .text section holding every kind of function start that discovery knows, and the
// look-alikes that it must reject.
TEST(Discover, CraftedLayoutGivesExactlyTheKnownFunctions) {
  const uint32_t F1 = kText + 0x040;   // call target, also frame prologue after padding
  const uint32_t J1 = kText + 0x050;   // aligned jump target after padding
  const uint32_t F2 = kText + 0x060;   // call target
  const uint32_t J2 = kText + 0x080;   // jump target inside a short conditional branch: no
  const uint32_t B2 = kText + 0x0A0;   // that branch's target: no
  const uint32_t F3 = kText + 0x0C0;   // call target
  const uint32_t D1 = kText + 0x0E0;   // aligned data pointer, after a RET
  const uint32_t D3 = kText + 0x110;   // unaligned data pointer to an aligned address
  const uint32_t D4 = kText + 0x121;   // unaligned data pointer to an unaligned address: no
  const uint32_t F4 = kText + 0x130;   // frame prologue after padding
  const uint32_t D5 = kText + 0x140;   // aligned data pointer into a function body: no
  const uint32_t I1 = kText + 0x160;   // immediate operand
  const uint32_t F5 = kText + 0x170;   // frame prologue after padding
  const uint32_t I2 = kText + 0x180;   // immediate right after a JMP: jump candidate
  const uint32_t R1 = kText + 0x1A0;   // pointer stored in .rsrc only: no
  const uint32_t J3 = kText + 0x4100;  // jump target only under a long conditional branch
  const uint32_t B3 = kText + 0x4200;
  const uint32_t V = kText + 0x4310;   // call target beyond the raw bytes: no range
  const uint32_t kData = kBase + 0x7000;

  Code c(0x4300);
  size_t p = 0;
  p = c.call(p, F1);
  p = c.call(p, F2);
  p = c.call(p, F3);
  p = c.call(p, kData);  // into a data section: nothing
  p = c.call(p, V);
  p = c.push_imm(p, I1);
  p = c.push_imm(p, I2);
  p = c.jmp(p, J1);
  c.at(0x040, {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
  c.at(0x050, {0x56, 0x57, 0x5F, 0x5E, 0xC3});
  p = c.at(0x060, {0x85, 0xC0, 0x74, 0x3C});  // test eax, eax; je B2
  c.jmp(p, J2);
  c.at(0x080, {0x53, 0x56, 0x5E, 0x5B, 0xC3});
  c.at(0x0A0, {0xC3});
  p = c.at(0x0C0, {0x85, 0xC0});
  p = c.je32(p, B3);
  p = c.jmp(p, J3);
  c.at(p, {0xC3});
  c.at(0x0DF, {0xC3});
  c.at(0x0E0, {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
  c.at(0x110, {0x56, 0x57, 0x5F, 0x5E, 0xC3});
  c.at(0x121, {0x56, 0x57, 0x5F, 0x5E, 0xC3});
  c.at(0x130, {0x55, 0x8B, 0xEC, 0x8B, 0xC1, 0x8B, 0xC1, 0x8B, 0xC1, 0x8B, 0xC1, 0x8B, 0xC1,
               0x89, 0xD8, 0x40});
  c.at(0x140, {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
  c.at(0x160, {0x6A, 0x00, 0x58, 0xC3});
  p = c.at(0x170, {0x55, 0x8B, 0xEC, 0x8B, 0xC1, 0x8B, 0xC1, 0x8B, 0xC1, 0x8B, 0xC1});
  ASSERT_EQ(c.jmp(p, kText), 0x180u);
  c.at(0x180, {0x8B, 0xFF, 0xC3});
  c.at(0x1A0, {0x56, 0x57, 0x5F, 0x5E, 0xC3});
  c.at(0x4100, {0x83, 0xEC, 0x10, 0x83, 0xC4, 0x10, 0xC3});
  c.at(0x4200, {0xC3});

  std::vector<uint8_t> rdata(0x60, 0);
  put_u32(rdata, 0x10, D1);
  put_u32(rdata, 0x21, D3);
  put_u32(rdata, 0x31, D4);
  std::vector<uint8_t> data(0x20, 0);
  put_u32(data, 0x08, D5);
  std::vector<uint8_t> rsrc(0x20, 0);
  put_u32(rsrc, 0x10, R1);

  PeBuilder pe;
  pe.entry_rva = 0x1000;
  pe.add_section(".text", 0x1000, c.bytes, kCodeSection, 0x4400);
  pe.add_section(".rdata", 0x6000, rdata, kRdataSection);
  pe.add_section(".data", 0x7000, data, kDataSection);
  pe.add_section(".rsrc", 0x8000, rsrc, kRdataSection);
  const PeImage img = parse_ok(pe);

  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {kText, F1}, {F1, J1}, {J1, F2}, {F2, F3}, {F3, D1}, {D1, D3}, {D3, F4}, {F4, I1},
      {I1, F5},    {F5, I2}, {I2, J3}, {J3, kText + 0x4300},
  };
  EXPECT_EQ(as_pairs(discover(img)), expected);
  (void)J2, (void)B2, (void)D4, (void)D5, (void)R1, (void)B3;
}

// A 16-byte-aligned jump target is vetoed by a conditional branch whose span covers it
// when the span is at most 0x3FFF bytes, and always when it is the branch's own target.
TEST(Discover, ConditionalBranchVetoesJumpCandidates) {
  struct Case {
    size_t branch_at;
    size_t branch_to;
    bool candidate_survives;
  };
  const size_t J = 0x100;
  const std::vector<Case> cases = {
      {0x10, 0x10 + 0x3FFF, false},  // span 0x3FFF covers J
      {0x10, 0x10 + 0x4000, true},   // span 0x4000 is too long to say anything
      {0x4200, J, false},            // J is the branch's own target, however far
      {0x4200, J + 1, true},         // long backward span
      {0x200, J + 0x10, true},       // short span that ends above J
      {0x200, J, false},             // short backward span ending at J
      {0x200, J - 1, false},         // short backward span over J
      {J, J, false},                 // a branch to itself at J
  };
  for (const Case& cs : cases) {
    Code c(0x8000);
    size_t p = c.jmp(0x00, kText + J);  // the entry jumps to J
    (void)p;
    c.je32(cs.branch_at, kText + static_cast<uint32_t>(cs.branch_to));
    if (cs.branch_at != J) c.at(J, {0x83, 0xEC, 0x10, 0xC3});
    PeBuilder pe;
    pe.add_section(".text", 0x1000, c.bytes, kCodeSection);
    EXPECT_EQ(entries_of(parse_ok(pe)).count(kText + J) == 1, cs.candidate_survives)
        << std::hex << cs.branch_at << " -> " << cs.branch_to;
  }
}

// GCC's __CTOR_LIST__ in the code section: all ones, the constructors, a zero word. A
// list without its end, or with an entry that does not decode, adds nothing.
TEST(Discover, ConstructorListsInTheCodeSectionNameTheirFunctions) {
  struct Case {
    bool terminated;
    std::vector<uint8_t> code;  // of the listed function
    bool found;
  };
  const uint8_t push_ebx = 0x53, mov = 0x8B;
  // mov starts no prologue of the table, but the list vouches for it; 0F 04 does not decode.
  const std::vector<Case> cases = {
      {true, {push_ebx, 0x83, 0xEC, 0x08, 0x5B, 0xC3}, true},
      {false, {push_ebx, 0x83, 0xEC, 0x08, 0x5B, 0xC3}, false},
      {true, {mov, 0x45, 0x08, 0xC3}, true},
      {true, {0x0F, 0x04, 0xC3}, false},
  };
  for (const Case& k : cases) {
    Code c(0x400);
    c.at(0x00, {0xC3});
    std::copy(k.code.begin(), k.code.end(), c.bytes.begin() + 0x104);
    put_u32(c.bytes, 0x200, 0xFFFFFFFFu);
    put_u32(c.bytes, 0x204, kText + 0x104);
    put_u32(c.bytes, 0x208, k.terminated ? 0u : 0xCCCCCCCCu);
    PeBuilder pe;
    pe.add_section(".text", 0x1000, c.bytes, kCodeSection);
    EXPECT_EQ(entries_of(parse_ok(pe)).count(kText + 0x104) == 1, k.found)
        << k.terminated << " " << int(k.code[0]);
  }
}

TEST(Discover, SectionEdges) {
  struct Case {
    const char* what;
    std::function<void(PeBuilder&)> build;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  };
  const std::vector<uint8_t> frame = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
  const std::vector<Case> cases = {
      {"nothing lies before address 0: the wrapped top of the address space is no left context",
       [&](PeBuilder& pe) {
         pe.image_base = 0;
         pe.entry_rva = 0x10;
         std::vector<uint8_t> code(0x20, 0xCC);
         std::copy(frame.begin(), frame.end(), code.begin());
         code[0x10] = 0xC3;
         pe.add_section(".text", 0, code, kCodeSection);
         // A zero dword at an odd offset points at the frame at VA 0; the aligned dwords
         // point nowhere.
         pe.add_section(".data", 0x1000, {0xAA, 0, 0, 0, 0, 0xBB, 0xBB, 0xBB}, kDataSection);
         // Padding at the very top of the address space, where 0 - 2 would wrap to.
         std::vector<uint8_t> top(0x100, 0x77);
         top[0xFE] = top[0xFF] = 0x90;
         pe.add_section(".top", 0xFFFFFF00u, top, kDataSection);
       },
       {{0x10, 0x20}}},
      {"entry in a data section gives no range",
       [&](PeBuilder& pe) {
         pe.entry_rva = 0x2000;
         pe.add_section(".text", 0x1000, {0xC3, 0xC3}, kCodeSection);
         pe.add_section(".data", 0x2000, std::vector<uint8_t>(16, 0), kDataSection);
       },
       {}},
      {"a frame prologue at the first offset of a section is no padding find",
       [&](PeBuilder& pe) {
         pe.entry_rva = 0x3000;  // outside every section
         pe.add_section(".text", 0x1000, frame, kCodeSection);
       },
       {}},
      {"the last function ends at VA + min(virtual size, raw size)",
       [&](PeBuilder& pe) { pe.add_section(".text", 0x1000, frame, kCodeSection, 0x3); },
       {{kText, kText + 3}}},
      {"a virtual size beyond the raw bytes does not extend the function",
       [&](PeBuilder& pe) { pe.add_section(".text", 0x1000, frame, kCodeSection, 0x1000); },
       {{kText, kText + 5}}},
      {"the entry in the part covered only by the virtual size",
       [&](PeBuilder& pe) {
         pe.entry_rva = 0x1800;
         pe.add_section(".text", 0x1000, frame, kCodeSection, 0x1000);
       },
       {}},
      {"two code sections: a call crosses into the second, which ends its own function",
       [&](PeBuilder& pe) {
         Code c(0x10);
         c.call(0, kBase + 0x2000);
         pe.add_section(".text", 0x1000, c.bytes, kCodeSection);
         pe.add_section(".text2", 0x2000, frame, kCodeSection);
       },
       {{kText, kText + 0x10}, {kBase + 0x2000, kBase + 0x2005}}},
      {"a section whose bytes lie beyond the file is not swept; its entry keeps a range",
       [&](PeBuilder& pe) {
         Code c(0x20);
         c.call(0, kText + 0x10);
         pe.add_section(".text", 0x1000, {}, kCodeSection, 0x20);
         pe.sections.back().raw_size = 0x20;
         pe.sections.back().raw_offset = 0x100000;
       },
       {{kText, kText + 0x20}}},
  };
  for (const Case& c : cases) {
    PeBuilder pe;
    c.build(pe);
    const PeImage img = parse_ok(pe);
    EXPECT_EQ(as_pairs(discover(img)), c.expected) << c.what;
  }
}

// The start test's left contexts: a RET with an immediate, a jump through a register
// table, and a preceding pointer into code.
TEST(Discover, LeftContextsOfDataPointers) {
  struct Case {
    std::vector<uint8_t> before;  // bytes that end right before the target
    bool found;
  };
  const std::vector<Case> cases = {
      {{0xC2, 0x08, 0x00}, true},  // ret 8
      {{0xC2, 0x08, 0x01}, false},
      {{0xFF, 0x64, 0x24}, true},  // ff /4 with a 0x60..0x67 ModR/M, then one byte
      {{0xFF, 0x00, 0x00}, false},  // ff with another ModR/M
      {{0x90}, true},
      {{0x33, 0xC0}, false},  // xor eax, eax falls through into the target
      {{0x00, 0x10, 0x40, 0x00}, true},  // the dword before it points into code (0x00401000)
      {{0x00, 0x10, 0x50, 0x00}, false},  // ... or does not (0x00501000)
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& cs = cases[i];
    Code c(0x100);
    const size_t target = 0x80;
    // Keep everything before the context as NOPs that fall through (no padding context).
    for (size_t k = 0x10; k < target; ++k) c.bytes[k] = 0x40;  // inc eax
    c.at(0, {0xC3});
    std::copy(cs.before.begin(), cs.before.end(),
              c.bytes.begin() + static_cast<std::ptrdiff_t>(target - cs.before.size()));
    const bool expect = cs.found;
    c.at(target, {0x8B, 0xFF, 0xC3});  // mov edi, edi; ret (valid at an aligned address)
    EXPECT_EQ(entries_with_pointer_to(c, target).count(kText + static_cast<uint32_t>(target)) == 1,
              expect) << "case " << i;
  }
}

// Two code sections adjacent in address space whose bytes lie apart in the file (the
// gap between them is zero padding): every byte of a left context is read at its own
// address, so the bytes before the second section's start come from the first section
// and those after from the second, never from the padding that follows the first in the file.
TEST(Discover, LeftContextAcrossAdjacentSections) {
  struct Case {
    const char* what;
    std::vector<uint8_t> first_tail;  // the last bytes of the first section
    std::vector<uint8_t> second_head;  // the second section's bytes before the target
    bool aligned_pointer;              // found from an aligned (else an unaligned) data dword
    bool found;
  };
  const std::vector<Case> cases = {
      {"ret imm16 whose last byte is not 0", {0xC2}, {0x08, 0x01}, true, false},
      {"ret imm16 whose last byte is 0", {0xC2}, {0x08, 0x00}, true, true},
      {"jmp through a register table", {0xFF}, {0x64, 0x24}, true, true},
      {"ff with another ModR/M", {0xFF}, {0x04, 0x24}, true, false},
      {"padding pair ret, nop", {0xC3}, {0x90}, false, true},
      {"pair ret, inc", {0xC3}, {0x40}, false, false},
  };
  for (const Case& k : cases) {
    const uint32_t first_size = 0x40 - static_cast<uint32_t>(k.second_head.size());
    std::vector<uint8_t> first(first_size, 0x40);  // inc eax: falls through
    first[0] = 0xC3;
    std::copy(k.first_tail.begin(), k.first_tail.end(), first.end() - static_cast<std::ptrdiff_t>(k.first_tail.size()));
    std::vector<uint8_t> second = k.second_head;
    for (const uint8_t b : {0x55, 0x8B, 0xEC, 0x5D, 0xC3}) second.push_back(b);
    const uint32_t target = kText + 0x40;
    std::vector<uint8_t> data(12, 0);
    put_u32(data, k.aligned_pointer ? 4 : 5, target);
    PeBuilder pe;
    pe.add_section(".text", 0x1000, first, kCodeSection);
    pe.add_section(".text2", 0x1000 + first_size, second, kCodeSection);
    pe.add_section(".data", 0x2000, data, kDataSection);
    EXPECT_EQ(entries_of(parse_ok(pe)).count(target) == 1, k.found) << k.what;
  }
}

// The prologue test by first byte, for an unaligned pointer-found address where the
// decode shortcut does not apply.
TEST(Discover, PrologueTableForUnalignedTargets) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool found;
  };
  const std::vector<Case> cases = {
      {{0x55, 0x8B, 0xEC}, true},  {{0x55, 0x89, 0xE5}, false}, {{0x53, 0x8B, 0x5C}, true},
      {{0x53, 0x50, 0x90}, false}, {{0x83, 0xEC, 0x10}, true},  {{0x83, 0xC4, 0x10}, false},
      {{0xC2, 0x04, 0x00}, true},  {{0xE9, 0x00, 0x00}, true},  {{0xFF, 0x25, 0x00}, true},
      {{0xFF, 0x15, 0x00}, false}, {{0x6A, 0x00, 0x58}, true},  {{0x8B, 0xFF, 0xC3}, false},
  };
  for (const Case& cs : cases) {
    Code c(0x100);
    c.at(0, {0xC3});
    const size_t target = 0x85;  // not a multiple of 16
    c.bytes[target - 1] = 0xC3;
    c.at(target, {cs.bytes[0], cs.bytes[1], cs.bytes[2]});
    EXPECT_EQ(entries_with_pointer_to(c, target).count(kText + static_cast<uint32_t>(target)) == 1,
              cs.found)
        << std::hex << int(cs.bytes[0]) << " " << int(cs.bytes[1]);
  }
}

// A real program: every function of the fixture, including the ones reached only through
// pointer tables in data, is a discovered entry, and each range ends by the next symbol.
TEST(Discover, RealProgramFunctionsAreFound) {
  const std::string exe = std::string(UMBRA_TEST_FIXTURE_DIR) + "/dispatch.exe";
  auto r = parse_pe(slurp_bytes(exe));
  ASSERT_TRUE(std::holds_alternative<PeImage>(r));
  const PeImage& img = std::get<PeImage>(r);

  std::map<std::string, uint32_t> symbols;
  const test::ProcessResult nm = test::run_process({UMBRA_TEST_NM, exe});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned addr = 0;
    char type = 0;
    char name[400];
    if (std::sscanf(line.c_str(), "%x %c %399s", &addr, &type, name) == 3 && (type == 't' || type == 'T')) {
      symbols[name] = addr;
    }
  }

  const auto functions = discover(img);
  std::map<uint32_t, uint32_t> ranges;
  for (const FunctionRange& fr : functions) ranges[fr.entry] = fr.end;
  for (const char* name : {"_fx_add", "_fx_sub", "_fx_mul", "_fx_mix", "_main"}) {
    ASSERT_EQ(symbols.count(name), 1u) << name;
    const uint32_t at = symbols[name];
    ASSERT_EQ(ranges.count(at), 1u) << name << " at " << std::hex << at;
    EXPECT_GT(ranges[at], at);
  }
  EXPECT_EQ(ranges.count(img.entry_va), 1u);
  // Each worker ends where the next one starts; the padding belongs to the function before.
  EXPECT_EQ(ranges[symbols["_fx_add"]], symbols["_fx_sub"]);
  EXPECT_EQ(ranges[symbols["_fx_sub"]], symbols["_fx_mul"]);
  EXPECT_EQ(ranges[symbols["_fx_mul"]], symbols["_fx_mix"]);
  EXPECT_LE(ranges[symbols["_fx_mix"]], symbols["_main"]);
  // Ascending, non-empty, not overlapping.
  for (size_t i = 0; i < functions.size(); ++i) {
    EXPECT_LT(functions[i].entry, functions[i].end);
    if (i > 0) {
      EXPECT_LT(functions[i - 1].entry, functions[i].entry);
      EXPECT_LE(functions[i - 1].end, functions[i].entry);
    }
  }
}

}  // namespace
}  // namespace umbra
