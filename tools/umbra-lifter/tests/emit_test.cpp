#include "lifter/emit.h"

#include <gtest/gtest.h>

#include <string_view>

#include <string>
#include <vector>

#include "image_builder.h"
#include "patches/patches.h"
#include "common/text.h"

namespace umbra {
namespace {

using test::kCodeVa;
using test::image_with_code;
using test::put_u32;

// Pads code to size with fill, by default 0x90, a NOP. A longer input would be cut, since resize
// works both ways.
std::vector<uint8_t> bytes_at(std::vector<uint8_t> code, size_t size, uint8_t fill = 0x90) {
  code.resize(size, fill);
  return code;
}

TEST(Emit, IntegerFunctionGolden) {
  // add eax, ebx; cmp eax, 1; sete al; div ecx
  const PeImage image = image_with_code({0x01, 0xd8, 0x83, 0xf8, 0x01, 0x0f, 0x94, 0xc0, 0xf7, 0xf1});
  LiftStats stats;
  const std::string text = emit_function(image, kCodeVa, kCodeVa + 10, {}, stats);
  EXPECT_EQ(text,
            "void sub_00401000(CpuState *c) {\n"
            "    { uint32_t __r = ((uint32_t)(c->eax) + (uint32_t)(c->ebx)); c->eax = (uint32_t)(__r); }\n"
            "    (void)alu_sub32(c, c->eax, 0x00000001u, 0);\n"
            "    w8_lo(&c->eax, (uint8_t)((c->zf) ? 1u : 0u));\n"
            "    { uint32_t __d = (uint32_t)(c->ecx); uint64_t __n = ((uint64_t)c->edx << 32) | c->eax; if ((__n >> 32) "
            "< __d) { c->eax = (uint32_t)(__n / __d); c->edx = (uint32_t)(__n % __d); } else "
            "recomp_divide_error(c, 0x00401008u, (uint32_t)__d); }\n"
            "}\n\n");
  EXPECT_EQ(stats.functions, 1u);
  EXPECT_EQ(stats.instructions, 4u);
  EXPECT_EQ(stats.lifted, 4u);
  EXPECT_EQ(stats.stubs, 0u);
}

TEST(Emit, WithoutFaultCallsADivisionChangesNothingOnAZeroDivisor) {
  // div ecx; int3
  const PeImage image = image_with_code({0xf7, 0xf1, 0xcc});
  LiftStats stats;
  EmitScratch scratch;
  scratch.fault_calls = false;
  std::string text;
  append_function(text, image, kCodeVa, kCodeVa + 3, {}, stats, scratch);
  EXPECT_EQ(text,
            "void sub_00401000(CpuState *c) {\n"
            "    { uint32_t __d = (uint32_t)(c->ecx); if (__d != 0) { uint64_t __n = ((uint64_t)c->edx << 32) | c->eax; "
            "c->eax = (uint32_t)(__n / __d); c->edx = (uint32_t)(__n % __d); } }\n"
            "    /* int3 */\n"
            "}\n\n");
}

TEST(Emit, LiveFlagsChooseTheForms) {
  // cmp eax, ebx; je +0 (to the ret); ret
  const PeImage cmp_je = image_with_code({0x39, 0xd8, 0x74, 0x00, 0xc3});
  // add eax, ebx; call 0x401000; ret
  const PeImage add_call = image_with_code({0x01, 0xd8, 0xe8, 0xf9, 0xff, 0xff, 0xff, 0xc3});
  // add eax, ebx; jmp +1; ret; jb 0x401000; ret
  const PeImage add_jmp_jb = image_with_code({0x01, 0xd8, 0xeb, 0x01, 0xc3, 0x72, 0xf9, 0xc3});
  LiftStats stats;
  EXPECT_NE(emit_function(cmp_je, kCodeVa, kCodeVa + 5, {}, stats)
                .find("    c->zf = (((uint32_t)(c->eax) & 0xFFFFFFFFu) == ((uint32_t)(c->ebx) & 0xFFFFFFFFu));\n"),
            std::string::npos);
  EXPECT_NE(emit_function(add_call, kCodeVa, kCodeVa + 8, {}, stats)
                .find("    { uint32_t __r = ((uint32_t)(c->eax) + (uint32_t)(c->ebx)); c->eax = (uint32_t)(__r); }\n"),
            std::string::npos);
  const std::string jb = emit_function(add_jmp_jb, kCodeVa, kCodeVa + 8, {}, stats);
  EXPECT_NE(jb.find("    { uint32_t __r = alu_add32_nopf(c, c->eax, c->ebx, 0); c->eax = (uint32_t)(__r); }\n"),
            std::string::npos)
      << jb;
  EXPECT_NE(jb.find("L_00401005:;\n"), std::string::npos);
  EXPECT_NE(jb.find("L_00401000:;\n"), std::string::npos);
}

TEST(Emit, UnmappedAndFallThrough) {
  const PeImage image = image_with_code(bytes_at({}, 0x40));
  const AddrSet known = {0x500000, 0x500010, kCodeVa + 0x10, kCodeVa + 0x20, kCodeVa + 0x30};
  LiftStats stats;
  EXPECT_EQ(emit_function(image, 0x500000, 0x500010, known, stats),
            "void sub_00500000(CpuState *c) {\n    sub_00500010(c); return;\n}\n\n");
  EXPECT_EQ(emit_function(image, 0x500000, 0x500020, known, stats), "void sub_00500000(CpuState *c) {\n}\n\n");
  EXPECT_EQ(emit_function(image, 0x1000, 0x500010, known, stats),  // below the image base
            "void sub_00001000(CpuState *c) {\n    sub_00500010(c); return;\n}\n\n");
  EXPECT_EQ(stats.instructions, 0u);
  EXPECT_EQ(stats.functions, 3u);

  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    bool falls_through;
  };
  const Case cases[] = {
      {"ends in call", {0xe8, 0x00, 0x00, 0x00, 0x00}, true},
      {"ends in ret with padding", {0xc3, 0x90, 0xcc, 0xcc}, false},
      {"ends in jmp", {0xeb, 0xfe}, false},
      {"ends in indirect jmp", {0xff, 0xe0, 0x90}, false},
      {"ends in mov", {0x89, 0xd8}, true},
      {"only padding", {0x90, 0xcc}, true},
      {"ends in conditional jump", {0x74, 0xfe}, true},
  };
  for (const Case& k : cases) {
    const PeImage img = image_with_code(bytes_at(k.code, 0x10, 0xcc));
    const std::string text = emit_function(img, kCodeVa, kCodeVa + static_cast<uint32_t>(k.code.size()),
                                           {kCodeVa + static_cast<uint32_t>(k.code.size())}, stats);
    // The fall-through ends the body's code: the function's end, or the block that
    // resumes non-local transfers after it.
    const std::string call = formatf("    sub_%08x(c); return;\n", kCodeVa + static_cast<uint32_t>(k.code.size()));
    const size_t at = text.find(call);
    const auto followed_by = [&](std::string_view next) { return text.compare(at + call.size(), next.size(), next) == 0; };
    const bool found = at != std::string::npos && (followed_by("}\n\n") || followed_by("    return;\n__resume:"));
    EXPECT_EQ(found, k.falls_through) << k.name << "\n" << text;
  }
}

TEST(Emit, JumpTableTargetsAreSortedDistinctAndCapped) {
  // jmp dword ptr [eax*4 + 0x401100]
  std::vector<uint8_t> code = bytes_at({0xff, 0x24, 0x85, 0x00, 0x11, 0x40, 0x00}, 0x40);
  put_u32(code, 0x401100, 0x401020);
  put_u32(code, 0x401104, 0x401010);
  put_u32(code, 0x401108, 0x401020);
  put_u32(code, 0x40110c, 0);
  put_u32(code, 0x401110, 0x401030);  // after the terminator: not part of the table
  const PeImage image = image_with_code(code);
  EXPECT_EQ(jump_table_targets(image, 0x401100, kCodeVa, kCodeVa + 0x40), (std::vector<uint32_t>{0x401010, 0x401020}));
  LiftStats stats;
  const std::string text = emit_function(image, kCodeVa, kCodeVa + 0x40, {}, stats);
  EXPECT_NE(text.find("L_00401010:;\n"), std::string::npos);
  EXPECT_NE(text.find("L_00401020:;\n"), std::string::npos);
  EXPECT_EQ(text.find("L_00401030:;\n"), std::string::npos);

  std::vector<uint8_t> big = bytes_at({}, 0x1000);
  for (uint32_t k = 0; k < 300; ++k) put_u32(big, 0x401800 + 4 * k, kCodeVa + 299 - k);
  const PeImage capped = image_with_code(big);
  const std::vector<uint32_t> targets = jump_table_targets(capped, 0x401800, kCodeVa, kCodeVa + 0x800);
  ASSERT_EQ(targets.size(), 256u);
  EXPECT_EQ(targets.front(), kCodeVa + 44);
  EXPECT_EQ(targets.back(), kCodeVa + 299);

  // A first entry outside the function, a table beyond the file, a table cut by the
  // end of the file, a table address below the image base.
  EXPECT_TRUE(jump_table_targets(image, 0x40110c, kCodeVa, kCodeVa + 0x40).empty());
  EXPECT_TRUE(jump_table_targets(image, 0x480000, kCodeVa, kCodeVa + 0x40).empty());
  EXPECT_TRUE(jump_table_targets(image, 0x1000, kCodeVa, kCodeVa + 0x40).empty());
  std::vector<uint8_t> cut = bytes_at({}, 0x106);
  put_u32(cut, 0x401100, 0x401004);
  cut.resize(0x106);
  EXPECT_EQ(jump_table_targets(image_with_code(cut), 0x401100, kCodeVa, kCodeVa + 0x40),
            (std::vector<uint32_t>{0x401004}));
}

TEST(Emit, StubsForUntranslatableAndUndecodableBytes) {
  // daa; then a truncated two-byte opcode
  const PeImage image = image_with_code({0x27, 0x0f});
  LiftStats stats;
  const std::string text = emit_function(image, kCodeVa, kCodeVa + 2, {}, stats);
  EXPECT_EQ(text.rfind("void sub_00401000(CpuState *c) {\n    recomp_unimplemented(c, 0x00401000u, \"daa\");\n"
                       "    recomp_unimplemented(c, 0x00401001u, \"",
                       0),
            0u)
      << text;
  EXPECT_EQ(stats.stubs, 2u);
  EXPECT_EQ(stats.lifted, 0u);
  EXPECT_EQ(stats.instructions, 2u);
}

TEST(Emit, HandWrittenBodiesReplaceTheWholeFunction) {
  const uint32_t entry = 0x005340f0;
  const auto body = handwritten_body(entry);
  if (!body) GTEST_SKIP() << "no hand-written body table yet";
  // The image holds a single NOP and nothing at the entry address, so the expected text can come
  // from the table alone.
  const PeImage image = image_with_code({0x90});
  LiftStats stats;
  // The end address is a known function, yet no tail call may be added: the body is used exactly
  // as it stands.
  EXPECT_EQ(emit_function(image, entry, entry + 0x1234, {entry + 0x1234}, stats), std::string(*body));
  EXPECT_EQ(stats.functions, 1u);
  EXPECT_EQ(stats.instructions + stats.lifted + stats.stubs, 0u);
}

}  // namespace
}  // namespace umbra
